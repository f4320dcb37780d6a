# Runs Ardour's VST3 scanner on one bundle; see KestraneRealhost.cmake.
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/realhost_common.cmake)
realhost_skip_reason(_skip "ardour-vst3-scanner is not installed" "${SCANNER}")
if(_skip)
  message("realhost: skipped: ${_skip}")
  return()
endif()

# The scanner writes its cache below XDG_CACHE_HOME: give it folders of its own.
string(RANDOM LENGTH 12 _tag)
set(_root "${CMAKE_CURRENT_BINARY_DIR}/ardour_scan_${_tag}")
realhost_private_home("${_root}" _env)
get_filename_component(_libdir "${SCANNER}" DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} "LD_LIBRARY_PATH=${_libdir}"
                        "${SCANNER}" -v -f "${BUNDLE}"
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc
  TIMEOUT 60)
file(REMOVE_RECURSE "${_root}")
message("scanner exit: ${_rc}\nstdout:\n${_out}\nstderr:\n${_err}")

# The scanner exits with 0 even when it refuses a plug-in: judge by what it printed.
set(_all "${_out}\n${_err}")
set(_expect
  "Found Plugin: ${EXPECTED_NAME}"
  "name=\"${EXPECTED_NAME}\""
  "vendor=\"${EXPECTED_VENDOR}\""
  "category=\"${EXPECTED_CATEGORY}\""
  "n_inputs=\"2\""
  "n_outputs=\"2\"")
foreach(_text IN LISTS _expect)
  string(FIND "${_all}" "${_text}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "realhost: Ardour's VST3 scanner did not report '${_text}' for ${BUNDLE}")
  endif()
endforeach()
message("realhost: Ardour's VST3 scanner listed '${EXPECTED_NAME}'")
