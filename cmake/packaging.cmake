# Install rules and packages. On Linux two .deb packages (amd64 or i386):
# `sumbench`, the program alone, which needs nothing but the C library, and
# `sumbench-tools`, the companions (the latency view, the cross-check, which
# needs Google Benchmark, the instruction counter, the repeated runs, the plot
# and the report). On
# Windows a .zip (win32 or win64) with the program and its text files.
# `cmake --build BUILD --target package` (or `cpack` in the build folder)
# writes the packages there.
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

# Where reports go; the README names it.
set(SUMBENCH_CONTACT "sumbench developers <sumbench-reports@lists.sumbench.org>")
# Binaries are stripped in every package; the build folder keeps its symbols.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Everything side by side in the archive's one folder (sumbench-VERSION-win64/,
  # as zips have it, so that unpacking fills no folder with loose files):
  # text for Windows readers, with CR LF line ends.
  install(TARGETS sumbench RUNTIME DESTINATION . COMPONENT program)
  # The latency view gives figures to trust where the program's own cannot.
  if(TARGET sumbench-latency)
    install(TARGETS sumbench-latency RUNTIME DESTINATION . COMPONENT program)
  endif()
  foreach(text IN ITEMS docs/windows-readme.txt:README.txt
                        docs/reading-the-figures.txt:reading-the-figures.txt
                        LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 name)
    configure_file(${PROJECT_SOURCE_DIR}/${source} ${CMAKE_CURRENT_BINARY_DIR}/windows/${name}
                   @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/${name} DESTINATION . COMPONENT program)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_SYSTEM_NAME ${SUMBENCH_PACKAGE_ARCHITECTURE})
else()
  set(SUMBENCH_TOOLS_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/sumbench)
  set(SUMBENCH_TOOLS_DATADIR ${CMAKE_INSTALL_DATADIR}/sumbench)
  set(SUMBENCH_TOOLS_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sumbench-tools)
  set(SUMBENCH_MANUAL_PAGES sumbench)

  install(TARGETS sumbench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # The README, the pages it links and the measured report, staged as
  # installed: compressed where larger than 4 kB, with the links between them
  # rewritten to the names they get.
  set(report_folder docs/report-amd-epyc-vm)
  set(SUMBENCH_DOC_FILES README.md docs/measuring.md docs/behaviour.md docs/building.md
                         docs/development.md docs/reading-the-figures.txt
                         ${report_folder}/report.md ${report_folder}/report.svg
                         ${report_folder}/report.json docs/latency-five-runs-amd-epyc-vm.json)
  foreach(view machine program latency crosscheck instructions)
    list(APPEND SUMBENCH_DOC_FILES ${report_folder}/raw/${view}.json)
  endforeach()
  list(TRANSFORM SUMBENCH_DOC_FILES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE doc_sources)
  set(staged_docs ${CMAKE_CURRENT_BINARY_DIR}/installed-docs)
  string(REPLACE ";" "|" doc_files "${SUMBENCH_DOC_FILES}")
  add_custom_command(OUTPUT ${staged_docs}.stamp
                     COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                             -DDESTINATION=${staged_docs} -DFILES=${doc_files}
                             -P ${PROJECT_SOURCE_DIR}/cmake/stage_docs.cmake
                     COMMAND ${CMAKE_COMMAND} -E touch ${staged_docs}.stamp
                     DEPENDS ${doc_sources} ${PROJECT_SOURCE_DIR}/LICENSE
                             ${PROJECT_SOURCE_DIR}/cmake/stage_docs.cmake
                     COMMENT "Staging the documentation as installed" VERBATIM)
  add_custom_target(sumbench_docs ALL DEPENDS ${staged_docs}.stamp)
  install(DIRECTORY ${staged_docs}/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

  # The companions. The internal driver lives in libexec, where the
  # installed instruction counter finds it.
  foreach(tool IN ITEMS sumbench-crosscheck sumbench-latency)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
      list(APPEND SUMBENCH_MANUAL_PAGES ${tool})
    endif()
  endforeach()
  if(TARGET sumbench-one-call)
    install(TARGETS sumbench-one-call RUNTIME DESTINATION ${SUMBENCH_TOOLS_LIBEXECDIR}
            COMPONENT tools)
  endif()
  foreach(script count-instructions repeat-runs plot-crosscheck report)
    install(PROGRAMS scripts/${script} DESTINATION ${CMAKE_INSTALL_BINDIR}
            RENAME sumbench-${script} COMPONENT tools)
    list(APPEND SUMBENCH_MANUAL_PAGES sumbench-${script})
    # Installed for the system (the packages), a script runs the python3 the
    # package depends on, not whichever one comes first on PATH.
    install(CODE "
      if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sumbench-${script}\")
        file(READ \"\${installed}\" text)
        string(REGEX REPLACE \"^#![^\\n]*\" \"#!/usr/bin/python3\" text \"\${text}\")
        file(WRITE \"\${installed}\" \"\${text}\")
      endif()" COMPONENT tools)
  endforeach()
  # The scripts' package, in a folder of its own, with the project's version
  # filled in.
  file(GLOB SUMBENCH_PYTHON_MODULES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/sumbench/*.py)
  list(FILTER SUMBENCH_PYTHON_MODULES EXCLUDE REGEX "/version[.]py$")
  configure_file(scripts/sumbench/version.py ${CMAKE_CURRENT_BINARY_DIR}/installed/version.py
                 @ONLY)
  install(FILES ${SUMBENCH_PYTHON_MODULES} ${CMAKE_CURRENT_BINARY_DIR}/installed/version.py
          DESTINATION ${SUMBENCH_TOOLS_DATADIR}/sumbench COMPONENT tools)
  # The layouts of the JSONs the scripts read, which they check at run time
  # (contract.py), beside the package: PREFIX/share/sumbench/schemas/.
  file(GLOB SUMBENCH_SCHEMAS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/schemas/*.schema.json)
  install(FILES ${SUMBENCH_SCHEMAS} DESTINATION ${SUMBENCH_TOOLS_DATADIR}/schemas
          COMPONENT tools)

  # Each package's copyright (the licence in Debian's machine-readable form)
  # and changelog, as Debian has them for a native package.
  set(SUMBENCH_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${SUMBENCH_CHANGELOG}
                     COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog >
                             ${SUMBENCH_CHANGELOG}
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
                     COMMENT "Compressing the changelog")
  add_custom_target(sumbench_changelog ALL DEPENDS ${SUMBENCH_CHANGELOG})
  foreach(component_docdir IN ITEMS program:${CMAKE_INSTALL_DOCDIR}
                                    tools:${SUMBENCH_TOOLS_DOCDIR})
    string(REPLACE ":" ";" component_docdir "${component_docdir}")
    list(GET component_docdir 0 component)
    list(GET component_docdir 1 docdir)
    install(FILES packaging/copyright ${SUMBENCH_CHANGELOG} DESTINATION ${docdir}
            COMPONENT ${component})
  endforeach()

  # Manual pages, installed compressed as Debian has them.
  foreach(page IN LISTS SUMBENCH_MANUAL_PAGES)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                       COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page}.1 > ${compressed}
                       DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}.1
                       COMMENT "Compressing the manual page ${page}(1)")
    list(APPEND SUMBENCH_COMPRESSED_PAGES ${compressed})
    if(page STREQUAL "sumbench")
      set(component program)
    else()
      set(component tools)
    endif()
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    # The pages name the files of a system install (/usr); installed under
    # another prefix, a page names where its files went instead.
    install(CODE "
      if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(READ \"${PROJECT_SOURCE_DIR}/docs/man/${page}.1\" text)
        string(REPLACE \"/usr/share/doc/sumbench/\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/\" text \"\${text}\")
        string(REPLACE \"/usr/libexec/sumbench/\" \"\${CMAKE_INSTALL_PREFIX}/${SUMBENCH_TOOLS_LIBEXECDIR}/\" text \"\${text}\")
        set(page \"${CMAKE_CURRENT_BINARY_DIR}/man/prefixed/${page}.1\")
        file(WRITE \"\${page}\" \"\${text}\")
        file(ARCHIVE_CREATE OUTPUT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/${page}.1.gz\"
             PATHS \"\${page}\" FORMAT raw COMPRESSION GZip)
      endif()" COMPONENT ${component})
  endforeach()
  add_custom_target(sumbench_manual ALL DEPENDS ${SUMBENCH_COMPRESSED_PAGES})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL program tools)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SUMBENCH_PACKAGE_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUMBENCH_CONTACT}")
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME sumbench)
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
      "cycle micro-benchmark of two ways to sum the multiples of 3 or 5
sumbench prints a table of two routines' sums of the integers below n that
are divisible by 3 or 5 (a loop over blocks of fifteen, and a closed
formula), then times one call of each at n = 0 and n = 99 in
time-stamp-counter ticks: CPUID-serialised RDTSC, the minimum of 1001
samples less the minimum of 1001 empty samples, at high priority.")
  # The companions need Python, and the instruction counter Valgrind; the
  # libraries they link (Google Benchmark) come from dpkg-shlibdeps.
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME sumbench-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "sumbench (= ${PROJECT_VERSION}), python3")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "valgrind")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
      "companions of sumbench: latency view, cross-check, counts, report
The companions of the sumbench micro-benchmark: a latency view that times
single calls below the counter's step with a 95% interval and a calibration
of known cost, a Google Benchmark cross-check of the same routines, exact
instruction counts of one call under Valgrind with a fitted cost model,
repeated runs of the program with the spread of each figure, a plot of the
results, and a report that runs every view in one sitting and puts them
side by side.")
endif()

set(CPACK_PACKAGE_NAME sumbench)
set(CPACK_PACKAGE_VENDOR "sumbench developers")
set(CPACK_PACKAGE_CONTACT "${SUMBENCH_CONTACT}")
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "cycle micro-benchmark of two ways to sum the multiples of 3 or 5")
else()
  # Each .deb's synopsis is the first line of its own description: no common
  # summary is put before it.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_SOURCE_IGNORE_FILES "/build/;/\\\\.git/")
include(CPack)
