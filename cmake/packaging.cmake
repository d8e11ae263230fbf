# Install rules and packages: a .deb on Linux (amd64 or i386), a .zip on
# Windows (win32 or win64). `cmake --build BUILD --target package` (or `cpack`
# in the build folder) writes the package there.
include(GNUInstallDirs)

# The package's architecture, from the build's own word size (a -m32 build on
# an amd64 machine makes an i386 package).
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SUMBENCH_PACKAGE_ARCHITECTURE win32)
elseif(WIN32)
  set(SUMBENCH_PACKAGE_ARCHITECTURE win64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SUMBENCH_PACKAGE_ARCHITECTURE i386)
else()
  set(SUMBENCH_PACKAGE_ARCHITECTURE amd64)
endif()

set(SUMBENCH_DOCS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/reading-the-figures.txt)

if(WIN32)
  # Everything side by side at the top of the archive, text as .txt.
  install(TARGETS sumbench RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/reading-the-figures.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_SYSTEM_NAME ${SUMBENCH_PACKAGE_ARCHITECTURE})
else()
  install(TARGETS sumbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(tool sumbench-crosscheck sumbench-one-call)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  # The scripts, named for the program they belong to.
  foreach(script count-instructions repeat-runs plot-crosscheck)
    install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/${script}
            DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME sumbench-${script})
  endforeach()
  install(FILES ${SUMBENCH_DOCS} ${PROJECT_SOURCE_DIR}/docs/crosscheck.svg
                ${PROJECT_SOURCE_DIR}/docs/crosscheck-amd-epyc-vm.json
                ${PROJECT_SOURCE_DIR}/docs/instructions-gcc12.json
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # Manual pages are installed compressed, as Debian does.
  set(SUMBENCH_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/sumbench.1.gz)
  add_custom_command(OUTPUT ${SUMBENCH_MANUAL}
                     COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/sumbench.1 > ${SUMBENCH_MANUAL}
                     DEPENDS ${PROJECT_SOURCE_DIR}/docs/sumbench.1
                     COMMENT "Compressing the manual page")
  add_custom_target(sumbench_manual ALL DEPENDS ${SUMBENCH_MANUAL})
  install(FILES ${SUMBENCH_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The scripts need Python, and count-instructions Valgrind; the program
  # needs neither.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, valgrind")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SUMBENCH_PACKAGE_ARCHITECTURE})
endif()

set(CPACK_PACKAGE_NAME sumbench)
set(CPACK_PACKAGE_VENDOR "sumbench developers")
set(CPACK_PACKAGE_CONTACT "sumbench developers <sumbench@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "cycle micro-benchmark of two ways to sum the multiples of 3 or 5")
set(CPACK_PACKAGE_DESCRIPTION
    "sumbench prints a table of two routines' sums of the integers below n that are divisible \
by 3 or 5 (a loop over blocks of fifteen, and a closed formula), then times one call of each \
at n = 0 and n = 99 in time-stamp-counter ticks: CPUID-serialised RDTSC, the minimum of 1001 \
samples less the minimum of 1001 empty samples, at high priority.")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
