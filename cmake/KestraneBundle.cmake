# kestrane_bundle(<target> OUTPUT_NAME <name> [SOURCES <files>...] [LIBS <libs>...]
#                 [WHOLE_LIBS <static libs>...] [VST3_BUNDLE <dir>])
#
# Builds one plug-in bundle: a shared library <name>.clap in the current binary folder that
# exports only the entry symbols (clap_entry, get_clap_entry, GetPluginFactory, ModuleEntry,
# ModuleExit). Everything else stays hidden: hidden visibility, a version script and
# --exclude-libs,ALL for the static libraries linked in. The library is linked with
# -z nodelete (threads it started never outlive its code) and --no-undefined.
#
#   LIBS        libraries linked normally (objects are pulled in as referenced)
#   WHOLE_LIBS  static libraries linked whole, for an entry that lives in a library
#   VST3_BUNDLE also copy the library to <dir>/Contents/x86_64-linux/<name>.so after each build
#   REQUIRE_VST3 the export check also requires GetPluginFactory, ModuleEntry and ModuleExit
#
# With tests on, a test <target>_exports (label "integration") fails when the built library
# defines any other dynamic symbol.
#
# The same file, run as a script with -DKESTRANE_BUNDLE_CHECK=<library>, is that test.

set(KESTRANE_BUNDLE_EXPORTS clap_entry get_clap_entry GetPluginFactory ModuleEntry ModuleExit)
# What the check requires (a bundle with VST3 entry points passes REQUIRE_VST3).
if(NOT DEFINED KESTRANE_BUNDLE_REQUIRED)
  set(KESTRANE_BUNDLE_REQUIRED clap_entry)
endif()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KESTRANE_BUNDLE_CHECK)
  cmake_policy(VERSION 3.25)
  if(NOT EXISTS "${KESTRANE_BUNDLE_CHECK}")
    message(FATAL_ERROR "bundle not found: ${KESTRANE_BUNDLE_CHECK}")
  endif()
  execute_process(COMMAND nm -D --defined-only "${KESTRANE_BUNDLE_CHECK}"
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${KESTRANE_BUNDLE_CHECK}: ${_err}")
  endif()
  string(REPLACE "\n" ";" _lines "${_out}")
  set(_found "")
  set(_unexpected "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^[0-9a-fA-F]* *[A-Za-z] +([^ ]+)$")
      set(_symbol "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "@.*$" "" _symbol "${_symbol}")
      if(_symbol IN_LIST KESTRANE_BUNDLE_EXPORTS)
        list(APPEND _found "${_symbol}")
      else()
        list(APPEND _unexpected "${_symbol}")
      endif()
    endif()
  endforeach()
  if(_unexpected)
    list(LENGTH _unexpected _count)
    list(JOIN _unexpected "\n  " _shown)
    message(FATAL_ERROR "${KESTRANE_BUNDLE_CHECK} exports ${_count} symbol(s) besides the entry symbols:\n  ${_shown}")
  endif()
  string(REPLACE "," ";" KESTRANE_BUNDLE_REQUIRED "${KESTRANE_BUNDLE_REQUIRED}")
  foreach(_required IN LISTS KESTRANE_BUNDLE_REQUIRED)
    if(NOT _required IN_LIST _found)
      message(FATAL_ERROR "${KESTRANE_BUNDLE_CHECK} does not export ${_required}")
    endif()
  endforeach()
  list(JOIN _found ", " _shown)
  message(STATUS "exports: ${_shown}")
  return()
endif()

# Cache entries, so that every folder sees them whichever folder included this file first.
set(KESTRANE_BUNDLE_MODULE_FILE "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "")
set(KESTRANE_BUNDLE_EXPORTS "${KESTRANE_BUNDLE_EXPORTS}" CACHE INTERNAL "")
include_guard(GLOBAL)

function(kestrane_bundle target)
  cmake_parse_arguments(B "REQUIRE_VST3" "OUTPUT_NAME;VST3_BUNDLE" "SOURCES;LIBS;WHOLE_LIBS" ${ARGN})
  if(NOT B_OUTPUT_NAME)
    message(FATAL_ERROR "kestrane_bundle(${target}): OUTPUT_NAME is required")
  endif()

  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.map")
  list(JOIN KESTRANE_BUNDLE_EXPORTS "; " _globals)
  file(WRITE "${_script}" "{\n  global: ${_globals};\n  local: *;\n};\n")

  add_library(${target} SHARED ${B_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${B_OUTPUT_NAME}"
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${_script}")
  target_link_libraries(${target} PRIVATE ${B_LIBS})
  foreach(_lib IN LISTS B_WHOLE_LIBS)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_lib}>")
  endforeach()
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${_script}"
    "LINKER:--exclude-libs,ALL"
    "LINKER:-z,nodelete"
    "LINKER:--no-undefined")

  if(B_VST3_BUNDLE)
    set(_dir "${B_VST3_BUNDLE}/Contents/x86_64-linux")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:${target}>" "${_dir}/${B_OUTPUT_NAME}.so"
      VERBATIM)
  endif()

  if(KESTRANE_BUILD_TESTS)
    set(_required clap_entry)
    if(B_REQUIRE_VST3)
      list(APPEND _required GetPluginFactory ModuleEntry ModuleExit)
    endif()
    list(JOIN _required "," _required_arg)
    add_test(NAME ${target}_exports
             COMMAND ${CMAKE_COMMAND} "-DKESTRANE_BUNDLE_CHECK=$<TARGET_FILE:${target}>"
                     "-DKESTRANE_BUNDLE_REQUIRED=${_required_arg}"
                     -P "${KESTRANE_BUNDLE_MODULE_FILE}")
    set_tests_properties(${target}_exports PROPERTIES LABELS "integration" TIMEOUT 60)
  endif()
endfunction()

# kestrane_bundle_install(<target> VENDOR <folder> [VST3_BUNDLE <dir>] [BESIDE <files>...])
#
# `cmake --install` puts the bundle where hosts look for plug-ins:
#   no prefix (the default)   for the user who runs it:
#                             ~/.clap/<vendor>/<name>.clap with the BESIDE files, ~/.vst3/<name>.vst3
#   a prefix (CMAKE_INSTALL_PREFIX when configuring, or `cmake --install ... --prefix <dir>`)
#                             system-wide: <prefix>/lib/clap/<vendor>/..., <prefix>/lib/vst3/<name>.vst3
# CLAP hosts search ~/.clap and /usr/lib/clap recursively, so the vendor folder keeps the library
# and the programs it starts (BESIDE, such as the editor's helper) together. Only a prefix somebody
# gave counts: kestrane_bundle_default_prefix(), called before project(), makes the prefix of a
# tree whose first configuration was given none empty, so CMake's own default (/usr/local) never
# reaches the cache, not even when that configuration fails; a prefix given on the command line,
# /usr/local included, is kept. DESTDIR is honoured. Installed files replace the old ones by a
# rename, never by writing into them, so a host that has the old library loaded keeps running on
# it; a copy that fails (a full disk) leaves the old file and no partial one. Folders are 0755
# whatever the umask.
#
# `cmake -P <build>/kestrane_uninstall.cmake` (or `cmake --build <build> --target uninstall`, the
# same without sudo: a build run as root leaves files in the tree its owner cannot write) removes
# what the installs of the tree put in place (listed in <build>/kestrane_install_record.txt) and
# the folders they made.
set(KESTRANE_BUNDLE_INSTALL_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KestraneBundleInstall.cmake" CACHE INTERNAL "")
set(KESTRANE_BUNDLE_UNINSTALL_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KestraneBundleUninstall.cmake" CACHE INTERNAL "")

# kestrane_bundle_default_prefix(): before project(), in the top-level CMakeLists.txt. With no
# install prefix in the cache (nobody gave one, at this or an earlier configuration), it puts the
# empty prefix there, for the user; project() then leaves it, and no failure later in the
# configuration can leave CMake's default behind (the next configuration cannot tell that
# default from a prefix given on purpose).
macro(kestrane_bundle_default_prefix)
  # After this tree's own project() the default would already be in the cache. (Inside another
  # project, that project's prefix stands.)
  if(PROJECT_NAME AND CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
    message(FATAL_ERROR "kestrane_bundle_default_prefix() must come before project()")
  endif()
  if(NOT DEFINED CACHE{CMAKE_INSTALL_PREFIX})
    set(CMAKE_INSTALL_PREFIX "" CACHE PATH
        "Install prefix: empty installs for the current user (~/.clap, ~/.vst3), else into <prefix>/lib/clap and <prefix>/lib/vst3")
  endif()
  set(KESTRANE_BUNDLE_DEFAULT_PREFIX_DECIDED TRUE)
endmacro()

function(kestrane_bundle_install target)
  cmake_parse_arguments(I "" "VENDOR;VST3_BUNDLE" "BESIDE" ${ARGN})
  if(NOT I_VENDOR)
    message(FATAL_ERROR "kestrane_bundle_install(${target}): VENDOR is required")
  endif()
  if(NOT KESTRANE_BUNDLE_DEFAULT_PREFIX_DECIDED)
    message(FATAL_ERROR "kestrane_bundle_install(${target}): call kestrane_bundle_default_prefix() before project(), "
                        "or a first configuration without a prefix would install system-wide")
  endif()
  set(_record "${CMAKE_BINARY_DIR}/kestrane_install_record.txt")
  set(_files "$<TARGET_FILE:${target}>" ${I_BESIDE})
  install(CODE "
set(KESTRANE_INSTALL_VENDOR [==[${I_VENDOR}]==])
set(KESTRANE_INSTALL_CLAP_FILES [==[${_files}]==])
set(KESTRANE_INSTALL_VST3_BUNDLE [==[${I_VST3_BUNDLE}]==])
set(KESTRANE_INSTALL_RECORD [==[${_record}]==])
set(KESTRANE_INSTALL_BUILD_DIR [==[${CMAKE_BINARY_DIR}]==])
include([==[${KESTRANE_BUNDLE_INSTALL_SCRIPT}]==])
")
  set(_uninstall "${CMAKE_BINARY_DIR}/kestrane_uninstall.cmake")
  file(CONFIGURE OUTPUT "${_uninstall}" CONTENT "# Removes what `cmake --install` of this build folder put in place.
set(KESTRANE_INSTALL_RECORD [==[${_record}]==])
include([==[${KESTRANE_BUNDLE_UNINSTALL_SCRIPT}]==])
")
  if(NOT TARGET uninstall)
    add_custom_target(uninstall
      COMMAND ${CMAKE_COMMAND} -P "${_uninstall}"
      COMMENT "Removing what cmake --install put in place"
      VERBATIM)
  endif()
endfunction()
