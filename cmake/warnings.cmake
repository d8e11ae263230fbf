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
