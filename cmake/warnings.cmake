# Warnings for the project's own targets: all on, and errors.
function(sumbench_enable_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX /permissive-)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Werror
      -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wcast-align
      -Wnull-dereference -Wdouble-promotion -Wformat -Wformat-security
      -Wundef -Wmissing-declarations)
  endif()
endfunction()

# Code that takes time stamps holds nothing but the stamps: no stack canary
# (which an unoptimised build puts around the registers CPUID fills), whatever
# hardening the build or the environment asks for elsewhere.
function(sumbench_keep_stamps_bare target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -fno-stack-protector)
  endif()
endfunction()

# The program throws nothing and uses nothing of the C++ library: built
# without exceptions, a scope guard's destructor needs no unwinding tables,
# which would link the C++ run-time library into a program that needs only
# the C library.
function(sumbench_without_exceptions target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -fno-exceptions)
  endif()
endfunction()
