# GoogleTest. A native 64-bit build without sanitizers uses the ready-built
# library of Debian's libgtest-dev; elsewhere (i386, MinGW, sanitizers, which
# need GoogleTest built with the same target and instrumentation) it is built
# from the source that Debian's googletest package installs.
set(SUMBENCH_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
    "GoogleTest source tree (Debian package googletest)")

if(NOT CMAKE_CROSSCOMPILING AND NOT SUMBENCH_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_package(GTest CONFIG QUIET)
endif()

if(GTest_FOUND)
  message(STATUS "GoogleTest: the installed library (${GTest_DIR})")
elseif(EXISTS "${SUMBENCH_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt")
  message(STATUS "GoogleTest: built from ${SUMBENCH_GOOGLETEST_SOURCE}")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${SUMBENCH_GOOGLETEST_SOURCE}/googletest"
                   "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports a false -Wrestrict inside GoogleTest's own gtest.cc.
    target_compile_options(gtest PRIVATE -Wno-restrict)
  endif()
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
