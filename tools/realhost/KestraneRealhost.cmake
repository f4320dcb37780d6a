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
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(_runtime libclang_rt.asan-x86_64.so)
    else()
      set(_runtime libasan.so)
    endif()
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

# Ardour's programs hang in the TLS library's exit handler (a locale lock) when a sanitizer
# runtime is preloaded into them, so their tests run in the plain builds only.
set(KESTRANE_ARDOUR_SKIP "${KESTRANE_REALHOST_SKIP}" CACHE INTERNAL "")
if(KESTRANE_SANITIZE)
  set(KESTRANE_ARDOUR_SKIP "Ardour's programs hang at exit with a sanitizer runtime preloaded" CACHE INTERNAL "")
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
      "-DSKIP_REASON=${KESTRANE_ARDOUR_SKIP}"
      -P "${KESTRANE_ARDOUR_SCAN_SCRIPT}")
  set_tests_properties(${name} PROPERTIES
    LABELS "realhost"
    TIMEOUT 120
    SKIP_REGULAR_EXPRESSION "realhost: skipped"
    ENVIRONMENT "${KESTRANE_REALHOST_ENV}")
endfunction()

# kestrane_realhost_ardour_session_test(<test name> <VST3 bundle folder> <plug-in name>
#     SETUP <"Label=value,..."> CHANGE <"Label=value,..."> MIN_DROP <hundredths of a dB>)
#
# Registers a test (label "realhost") that runs a headless Ardour session (ardour7-lua on its
# dummy backend): the backend's fixed 1 kHz sine feeds a track with the plug-in, SETUP is applied
# and the track's peak read while the transport rolls, then CHANGE; the peak must fall by at least
# MIN_DROP; the session is saved, reopened, and must give the same parameter values and peak. A
# crashed Ardour is never run again: its core says whose crash it was (a frame of Kestrane's on
# the crashing thread fails).
set(KESTRANE_ARDOUR_SESSION_DRIVER "${CMAKE_CURRENT_LIST_DIR}/ardour_session.cmake" CACHE INTERNAL "")
set(KESTRANE_ARDOUR_SESSION_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ardour_session.lua" CACHE INTERNAL "")
set(KESTRANE_REALHOST_DESKTOP "${CMAKE_CURRENT_LIST_DIR}/realhost_desktop.py" CACHE INTERNAL "")
find_program(KESTRANE_ARDOUR_LUA NAMES ardour7-lua ardour8-lua)

function(kestrane_realhost_ardour_session_test name bundle_dir plugin)
  cmake_parse_arguments(S "" "SETUP;CHANGE;MIN_DROP" "" ${ARGN})
  if(NOT KESTRANE_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      "-DLUA_HOST=${KESTRANE_ARDOUR_LUA}"
      "-DSCANNER=${KESTRANE_ARDOUR_VST3_SCANNER}"
      "-DSCRIPT=${KESTRANE_ARDOUR_SESSION_SCRIPT}"
      "-DBUNDLE=${bundle_dir}"
      "-DPLUGIN=${plugin}"
      "-DSETUP=${S_SETUP}"
      "-DCHANGE=${S_CHANGE}"
      "-DMIN_DROP_CENTIBEL=${S_MIN_DROP}"
      "-DSKIP_REASON=${KESTRANE_ARDOUR_SKIP}"
      "-DPYTHON=${KESTRANE_SYSTEM_PYTHON}"
      "-DDESKTOP=${KESTRANE_REALHOST_DESKTOP}"
      -P "${KESTRANE_ARDOUR_SESSION_DRIVER}")
  set_tests_properties(${name} PROPERTIES
    LABELS "realhost"
    TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "realhost: skipped"
    ENVIRONMENT "${KESTRANE_REALHOST_ENV}")
endfunction()

# kestrane_realhost_qtractor_editor_test(<test name> <bundle target>)
#
# Registers a test (labels "realhost" and "gui") that opens the bundle's editor in a real
# qtractor as a user does (qtractor_editor.py: a private Xvfb, D-Bus session and accessibility
# bus, a dummy JACK server, a session holding the plug-in, the mixer's plug-in context menu,
# Edit), requires the editor's page loaded within 60 s and qtractor running 20 s after Edit,
# quits it with the editor open and judges Kestrane by what it owns (its instances ended
# normally, its helper and web processes gone, no frame of its own on the stack of a crashing
# qtractor). Also
# <test name>_control: the same qtractor without any plug-in, which shows qtractor's own crash
# at quit where it happens. Not under the sanitizers (the window tests run in the developer
# build only).
set(KESTRANE_QTRACTOR_EDITOR_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/qtractor_editor.py" CACHE INTERNAL "")
find_program(KESTRANE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)

function(kestrane_realhost_qtractor_editor_test name bundle_target)
  if(NOT KESTRANE_BUILD_TESTS OR NOT KESTRANE_WINDOW_TESTS)
    return()
  endif()
  foreach(_test ${name} ${name}_control)
    if(KESTRANE_SYSTEM_PYTHON)
      set(_extra --screenshot "${CMAKE_CURRENT_BINARY_DIR}/${_test}.png")
      if(_test STREQUAL "${name}_control")
        set(_extra --control)
      endif()
      add_test(NAME ${_test}
        COMMAND ${KESTRANE_SYSTEM_PYTHON} -B "${KESTRANE_QTRACTOR_EDITOR_SCRIPT}"
          --bundle "$<TARGET_FILE_DIR:${bundle_target}>"
          --work "${CMAKE_CURRENT_BINARY_DIR}/${_test}_work"
          ${_extra})
    else()
      add_test(NAME ${_test} COMMAND ${CMAKE_COMMAND} -E echo
        "realhost: skipped: /usr/bin/python3 is not installed (scripts/setup.sh installs it)")
    endif()
    set_tests_properties(${_test} PROPERTIES
      LABELS "realhost;gui"
      TIMEOUT 180
      SKIP_REGULAR_EXPRESSION "realhost: skipped")
  endforeach()
endfunction()

# kestrane_realhost_ardour_editor_test(<test name> <VST3 bundle folder>)
#
# Registers a test (labels "realhost" and "gui") that uses Kestrane's editors in a real Ardour
# with its GUI as a user does (ardour_editor.py: a private Xvfb with openbox and D-Bus, a session
# written by the test with Kestrane.vst3 on two tracks and both editors open, driven with
# xdotool): both pages load; after a click on a knob and after a typed value Space starts the
# transport and Ctrl+S saves; a killed web process and a killed helper show the stopped notice in
# both windows and the pages come back when the windows are opened again; Ardour quits with
# both editors open and leaves nothing behind. Its screenshots stay in <test name>_work. Not
# under the sanitizers (Ardour hangs at exit with a sanitizer runtime preloaded).
set(KESTRANE_ARDOUR_EDITOR_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ardour_editor.py" CACHE INTERNAL "")

function(kestrane_realhost_ardour_editor_test name bundle_dir)
  if(NOT KESTRANE_BUILD_TESTS OR NOT KESTRANE_WINDOW_TESTS)
    return()
  endif()
  if(KESTRANE_ARDOUR_SKIP)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "realhost: skipped: ${KESTRANE_ARDOUR_SKIP}")
  elseif(NOT KESTRANE_SYSTEM_PYTHON)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
      "realhost: skipped: /usr/bin/python3 is not installed (scripts/setup.sh installs it)")
  else()
    add_test(NAME ${name}
      COMMAND ${KESTRANE_SYSTEM_PYTHON} -B "${KESTRANE_ARDOUR_EDITOR_SCRIPT}"
        --bundle "${bundle_dir}"
        --work "${CMAKE_CURRENT_BINARY_DIR}/${name}_work")
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "realhost;gui"
    TIMEOUT 600
    SKIP_REGULAR_EXPRESSION "realhost: skipped")
endfunction()
