# kestrane_realhost_scan_test(<test name> <bundle target> <expected plug-in name>)
#
# Registers a test (label "realhost") that hands the built bundle to a real CLAP host's
# plug-in scanner: Debian's qtractor ships qtractor_plugin_scan, which reads "CLAP:<path>"
# lines on standard input and prints "CLAP|<name>|..." for every plug-in it could load,
# initialise and query. The scanner always exits with 0, so the test requires that line.
# Without the scanner installed (scripts/setup.sh installs it) the test is skipped.

include_guard(GLOBAL)
set(KESTRANE_REALHOST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/realhost_scan.cmake")
find_program(KESTRANE_QTRACTOR_SCAN qtractor_plugin_scan
  PATHS /usr/lib/x86_64-linux-gnu/qtractor /usr/lib/qtractor /usr/local/lib/qtractor
  NO_DEFAULT_PATH)

function(kestrane_realhost_scan_test name bundle_target expected_name)
  if(NOT KESTRANE_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      "-DSCANNER=${KESTRANE_QTRACTOR_SCAN}"
      "-DBUNDLE=$<TARGET_FILE:${bundle_target}>"
      "-DEXPECTED_NAME=${expected_name}"
      -P "${KESTRANE_REALHOST_SCRIPT}")
  set_tests_properties(${name} PROPERTIES
    LABELS "realhost"
    TIMEOUT 120
    SKIP_REGULAR_EXPRESSION "realhost: scanner not installed"
    # The scanner is a Qt program; it needs no display with the offscreen platform.
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
