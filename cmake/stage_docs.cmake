# Stages the documentation as the packages install it, in DESTINATION: each
# file larger than 4 kB compressed (gzip -9n), as Debian's policy asks, and
# every relative link between the files rewritten to the name it gets there,
# and so the text of a link that shows its path (LICENSE is the package's
# copyright file).
#
# cmake -DSOURCE_DIR=... -DDESTINATION=... -DFILES="a|b" -P stage_docs.cmake
# FILES are paths below SOURCE_DIR, kept below DESTINATION; docs/NAME.txt at
# the top of docs/ goes to the top.
cmake_minimum_required(VERSION 3.25)

set(COMPRESS_ABOVE_BYTES 4096)
string(REPLACE "|" ";" FILES "${FILES}")
file(REMOVE_RECURSE ${DESTINATION})

# Where each file goes, relative to DESTINATION.
foreach(file IN LISTS FILES)
  if(file MATCHES "^docs/[^/]+[.]txt$")
    get_filename_component(staged ${file} NAME)
  else()
    set(staged ${file})
  endif()
  file(SIZE ${SOURCE_DIR}/${file} size)
  if(size GREATER COMPRESS_ABOVE_BYTES)
    string(APPEND staged ".gz")
  endif()
  set(staged_${file} ${staged})
endforeach()

foreach(file IN LISTS FILES)
  set(staged ${staged_${file}})
  get_filename_component(folder ${DESTINATION}/${staged} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  string(REGEX REPLACE "[.]gz$" "" plain ${DESTINATION}/${staged})
  if(file MATCHES "[.]md$")
    file(READ ${SOURCE_DIR}/${file} text)
    get_filename_component(source_folder ${SOURCE_DIR}/${file} DIRECTORY)
    foreach(other IN LISTS FILES ITEMS LICENSE)
      if(other STREQUAL "LICENSE")
        set(target copyright)
        set(source_path ${SOURCE_DIR}/LICENSE)
      else()
        set(target ${staged_${other}})
        set(source_path ${SOURCE_DIR}/${other})
      endif()
      file(RELATIVE_PATH link ${source_folder} ${source_path})
      get_filename_component(staged_folder ${DESTINATION}/${staged} DIRECTORY)
      file(RELATIVE_PATH new_link ${staged_folder} ${DESTINATION}/${target})
      # A link that shows its own path shows the installed one.
      string(REPLACE "[${link}](${link}" "[${new_link}](${link}" text "${text}")
      string(REPLACE "](${link})" "](${new_link})" text "${text}")
      string(REPLACE "](${link}#" "](${new_link}#" text "${text}")
    endforeach()
    file(WRITE ${plain} "${text}")
  else()
    file(COPY_FILE ${SOURCE_DIR}/${file} ${plain})
  endif()
  if(staged MATCHES "[.]gz$")
    execute_process(COMMAND gzip -9n ${plain} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${plain} failed")
    endif()
  endif()
endforeach()
