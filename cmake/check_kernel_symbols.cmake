# Run after the instruction counter's driver is linked: every kernel's symbol
# in the kernel table (which Valgrind finds the kernel by) must be a function
# of the driver, so that a table row whose symbol went stale fails the build
# rather than the count ("valgrind wrote no total").
#   cmake -DDRIVER=... -DNM=... -P check_kernel_symbols.cmake
execute_process(COMMAND ${DRIVER} --describe OUTPUT_VARIABLE description RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DRIVER} --describe failed (${status})")
endif()
execute_process(COMMAND ${NM} -C ${DRIVER} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -C ${DRIVER} failed (${status})")
endif()
string(JSON kernels LENGTH "${description}" kernels)
math(EXPR last "${kernels} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${description}" kernels ${index} name)
  string(JSON symbol GET "${description}" kernels ${index} symbol)
  string(FIND "${symbols}" " ${symbol}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "kernel table: the symbol of kernel '${name}', '${symbol}', is not a "
                        "function of ${DRIVER}: give the row the function's demangled name")
  endif()
endforeach()
