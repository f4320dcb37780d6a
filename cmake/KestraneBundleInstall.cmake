# The install step of a plug-in bundle, run by `cmake --install` (see kestrane_bundle_install in
# KestraneBundle.cmake) with
#   KESTRANE_INSTALL_VENDOR      the vendor folder below the CLAP folder
#   KESTRANE_INSTALL_CLAP_FILES  the library, then the files that go beside it
#   KESTRANE_INSTALL_VST3_BUNDLE the built <name>.vst3 folder (empty: none)
# and CMAKE_INSTALL_PREFIX: empty for the user who runs it, else the system-wide prefix.

if(CMAKE_INSTALL_PREFIX STREQUAL "")
  if(NOT "$ENV{HOME}" MATCHES "^/")
    message(FATAL_ERROR "Kestrane install: HOME is not an absolute path. Set it to install for this user, "
                        "or give a prefix (cmake --install <build> --prefix /usr) to install system-wide.")
  endif()
  set(_kestrane_clap_dir "$ENV{HOME}/.clap/${KESTRANE_INSTALL_VENDOR}")
  set(_kestrane_vst3_dir "$ENV{HOME}/.vst3")
else()
  set(_kestrane_clap_dir "${CMAKE_INSTALL_PREFIX}/lib/clap/${KESTRANE_INSTALL_VENDOR}")
  set(_kestrane_vst3_dir "${CMAKE_INSTALL_PREFIX}/lib/vst3")
endif()

# Copies `source` to `destination` (DESTDIR in front) as a new file with the modes of a program
# and renames it over whatever is there: a library a running host has mapped keeps its old file.
function(_kestrane_install_file source destination)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "Kestrane install: ${source} is not built")
  endif()
  set(_target "$ENV{DESTDIR}${destination}")
  get_filename_component(_folder "${_target}" DIRECTORY)
  get_filename_component(_name "${_target}" NAME)
  message(STATUS "Installing: ${_target}")
  file(MAKE_DIRECTORY "${_folder}")
  set(_new "${_folder}/.${_name}.installing")
  file(REMOVE "${_new}")
  file(COPY_FILE "${source}" "${_new}")
  file(CHMOD "${_new}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  file(RENAME "${_new}" "${_target}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_target}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

foreach(_kestrane_file IN LISTS KESTRANE_INSTALL_CLAP_FILES)
  get_filename_component(_kestrane_name "${_kestrane_file}" NAME)
  _kestrane_install_file("${_kestrane_file}" "${_kestrane_clap_dir}/${_kestrane_name}")
endforeach()

if(KESTRANE_INSTALL_VST3_BUNDLE)
  get_filename_component(_kestrane_bundle_name "${KESTRANE_INSTALL_VST3_BUNDLE}" NAME)
  file(GLOB_RECURSE _kestrane_vst3_files LIST_DIRECTORIES false RELATIVE "${KESTRANE_INSTALL_VST3_BUNDLE}"
       "${KESTRANE_INSTALL_VST3_BUNDLE}/*")
  if(NOT _kestrane_vst3_files)
    message(FATAL_ERROR "Kestrane install: ${KESTRANE_INSTALL_VST3_BUNDLE} is empty; build the bundle first")
  endif()
  foreach(_kestrane_file IN LISTS _kestrane_vst3_files)
    _kestrane_install_file("${KESTRANE_INSTALL_VST3_BUNDLE}/${_kestrane_file}"
                           "${_kestrane_vst3_dir}/${_kestrane_bundle_name}/${_kestrane_file}")
  endforeach()
endif()
