# kestrane_realhost_scan_test(<test name> <bundle target> <expected plug-in name>)
#
# Registers a test (label "realhost") that hands the built bundle to a real CLAP host's
# plug-in scanner: Debian's qtractor ships qtractor_plugin_scan, which reads "CLAP:<path>"
# lines on standard input and prints "CLAP|<name>|..." for every plug-in it could load,
# initialise and query. The scanner always exits with 0, so the test requires that line.
# Without the scanner installed (scripts/setup.sh installs it), and under the thread
# sanitizer, the test is skipped.

include_guard(GLOBAL)
set(KESTRANE_REALHOST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/realhost_scan.cmake" CACHE INTERNAL "")
find_program(KESTRANE_QTRACTOR_SCAN qtractor_plugin_scan
  PATHS /usr/lib/x86_64-linux-gnu/qtractor /usr/lib/qtractor /usr/local/lib/qtractor
  NO_DEFAULT_PATH)

# A sanitized bundle needs its sanitizer runtime loaded first in the (uninstrumented) host.
set(KESTRANE_REALHOST_ENV "QT_QPA_PLATFORM=offscreen")
if(KESTRANE_SANITIZE)
  set(_runtime "")
  if("address" IN_LIST KESTRANE_SANITIZE)
    set(_runtime libasan.so)
    # Leaks of the third-party host are not ours to report.
    list(APPEND KESTRANE_REALHOST_ENV "ASAN_OPTIONS=detect_leaks=0")
  elseif("thread" IN_LIST KESTRANE_SANITIZE)
    # The scanner hangs at exit with the thread sanitizer's runtime preloaded; and an
    # uninstrumented host shows the sanitizer nothing worth the wait.
    set(KESTRANE_REALHOST_SKIP "not run under the thread sanitizer")
  endif()
  if(_runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND KESTRANE_REALHOST_ENV "LD_PRELOAD=${_path}")
  endif()
endif()

set(KESTRANE_REALHOST_ENV "${KESTRANE_REALHOST_ENV}" CACHE INTERNAL "")
set(KESTRANE_REALHOST_SKIP "${KESTRANE_REALHOST_SKIP}" CACHE INTERNAL "")

function(kestrane_realhost_scan_test name bundle_target expected_name)
  if(NOT KESTRANE_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      "-DSCANNER=${KESTRANE_QTRACTOR_SCAN}"
      "-DBUNDLE=$<TARGET_FILE:${bundle_target}>"
      "-DEXPECTED_NAME=${expected_name}"
      "-DSKIP_REASON=${KESTRANE_REALHOST_SKIP}"
      -P "${KESTRANE_REALHOST_SCRIPT}")
  set_tests_properties(${name} PROPERTIES
    LABELS "realhost"
    TIMEOUT 120
    SKIP_REGULAR_EXPRESSION "realhost: skipped"
    # The scanner is a Qt program; it needs no display with the offscreen platform.
    ENVIRONMENT "${KESTRANE_REALHOST_ENV}")
endfunction()

# kestrane_realhost_vst3_scan_test(<test name> <bundle target> <VST3 bundle folder>
#                                  <name> <vendor> <category>)
#
# Registers a test (label "realhost") that hands the built VST3 bundle to Debian's Ardour
# VST3 scanner (ardour-vst3-scanner, in Ardour's own library folder). The scanner prints
# "Found Plugin: <name>" and the cache entry (name, vendor, category, bus counts) for a
# plug-in it could load and instantiate; it exits with 0 either way, so the test reads them.
set(KESTRANE_ARDOUR_SCAN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ardour_vst3_scan.cmake" CACHE INTERNAL "")
file(GLOB _ardour_scanners /usr/lib/ardour*/ardour-vst3-scanner /usr/lib/x86_64-linux-gnu/ardour*/ardour-vst3-scanner)
set(KESTRANE_ARDOUR_VST3_SCANNER "" CACHE INTERNAL "")
if(_ardour_scanners)
  list(GET _ardour_scanners 0 _scanner)
  set(KESTRANE_ARDOUR_VST3_SCANNER "${_scanner}" CACHE INTERNAL "")
endif()

function(kestrane_realhost_vst3_scan_test name bundle_target bundle_dir expected_name vendor category)
  if(NOT KESTRANE_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      "-DSCANNER=${KESTRANE_ARDOUR_VST3_SCANNER}"
      "-DBUNDLE=${bundle_dir}"
      "-DEXPECTED_NAME=${expected_name}"
      "-DEXPECTED_VENDOR=${vendor}"
      "-DEXPECTED_CATEGORY=${category}"
      "-DSKIP_REASON=${KESTRANE_REALHOST_SKIP}"
      -P "${KESTRANE_ARDOUR_SCAN_SCRIPT}")
  set_tests_properties(${name} PROPERTIES
    LABELS "realhost"
    TIMEOUT 120
    SKIP_REGULAR_EXPRESSION "realhost: skipped"
    ENVIRONMENT "${KESTRANE_REALHOST_ENV}")
endfunction()
