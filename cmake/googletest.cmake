# GoogleTest is built from the source that Debian's googletest package
# installs, with the compiler and flags of the configuration at hand (the
# packaged library exists only for the native 64-bit build). Falls back to an
# installed GoogleTest where that source is missing.
set(SUMBENCH_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
    "GoogleTest source tree (Debian package googletest)")

if(EXISTS "${SUMBENCH_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt")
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
