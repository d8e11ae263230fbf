# What configuring found for each companion, said at its end and kept in
# BUILD/bench/companions.json, so that a script's note of a missing view
# gives the true reason: left out when configured (and why), or not built yet.

# `why` is empty where the companion is configured, else why it is left out.
function(sumbench_note_companion name why)
  set_property(GLOBAL APPEND PROPERTY SUMBENCH_COMPANION_NAMES ${name})
  set_property(GLOBAL PROPERTY SUMBENCH_COMPANION_WHY_${name} "${why}")
endfunction()

# Called once everything is configured.
function(sumbench_write_companion_notes file)
  get_property(names GLOBAL PROPERTY SUMBENCH_COMPANION_NAMES)
  set(json "{\n")
  set(separator "")
  foreach(name IN LISTS names)
    get_property(why GLOBAL PROPERTY SUMBENCH_COMPANION_WHY_${name})
    if(why STREQUAL "")
      message(STATUS "sumbench: ${name}: configured")
      string(APPEND json "${separator}  \"${name}\": {\"configured\": true}")
    else()
      message(STATUS "sumbench: ${name}: left out: ${why}")
      string(REPLACE "\\" "\\\\" escaped "${why}")
      string(REPLACE "\"" "\\\"" escaped "${escaped}")
      string(APPEND json "${separator}  \"${name}\": {\"configured\": false, \"why\": \"${escaped}\"}")
    endif()
    set(separator ",\n")
  endforeach()
  string(APPEND json "\n}\n")
  file(WRITE ${file} "${json}")
  if(NOT WIN32)
    # Looked for at run time; said here so that a missing one shows early.
    find_program(SUMBENCH_VALGRIND valgrind)
    if(SUMBENCH_VALGRIND)
      message(STATUS "sumbench: valgrind (instruction counts): ${SUMBENCH_VALGRIND}")
    else()
      message(STATUS "sumbench: valgrind (instruction counts): not found: apt-get install valgrind")
    endif()
  endif()
endfunction()
