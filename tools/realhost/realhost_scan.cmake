# Runs a real host's plug-in scanner on one bundle; see KestraneRealhost.cmake.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/realhost_common.cmake)
realhost_skip_reason(_skip "qtractor_plugin_scan is not installed" "${SCANNER}")
if(_skip)
  message("realhost: skipped: ${_skip}")
  return()
endif()

string(RANDOM LENGTH 12 _tag)
set(_root "${CMAKE_CURRENT_BINARY_DIR}/realhost_scan_${_tag}")
realhost_private_home("${_root}" _env)
set(_input "${_root}/input.txt")
file(WRITE "${_input}" "CLAP:${BUNDLE}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} "${SCANNER}"
  INPUT_FILE "${_input}"
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc
  TIMEOUT 60)
file(REMOVE_RECURSE "${_root}")
message("scanner exit: ${_rc}\nstdout:\n${_out}\nstderr:\n${_err}")

string(REPLACE "\n" ";" _lines "${_out}")
foreach(_line IN LISTS _lines)
  string(FIND "${_line}" "CLAP|${EXPECTED_NAME}|" _at)
  if(_at EQUAL 0)
    message("realhost: the scanner loaded '${EXPECTED_NAME}'")
    return()
  endif()
endforeach()
message(FATAL_ERROR "realhost: the scanner did not report 'CLAP|${EXPECTED_NAME}|' for ${BUNDLE}")
