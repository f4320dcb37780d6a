# The install step of a plug-in bundle, run by `cmake --install` (see kestrane_bundle_install in
# KestraneBundle.cmake) with
#   KESTRANE_INSTALL_VENDOR      the vendor folder below the CLAP folder
#   KESTRANE_INSTALL_CLAP_FILES  the library, then the files that go beside it
#   KESTRANE_INSTALL_VST3_BUNDLE the built <name>.vst3 folder (empty: none)
#   KESTRANE_INSTALL_RECORD      the file that lists what every install of this tree put where
#                                (the environment variable of that name replaces it, for tests)
#   KESTRANE_INSTALL_BUILD_DIR   the build folder, where cmake --install writes install_manifest.txt
# and CMAKE_INSTALL_PREFIX: empty for the user who runs it, else the system-wide prefix.
#
# Folders are made 0755 whatever the umask, so that every user's host can load a system-wide
# install. The record gains the files installed and the folders that are the bundle's own (the
# vendor folder, <name>.vst3 and the folders in it) or that this install made; the uninstall
# step (KestraneBundleUninstall.cmake) removes them again. The record is written again after each
# of them, so that an install that stops half-way (a full disk, a folder it may not write) still
# leaves a record of everything it put in place. It is readable by everyone (0644) whatever the
# umask, so that an install as the tree's owner after one with sudo keeps the lines of both.

# cmake_install.cmake runs with the policies of old CMake versions, under which include() gives
# this file no policy scope of its own (CMP0011): a policy set here reaches the including script.
# So the policies are set only while the commands below are defined, which keep them, and the
# install itself is the call at the end: however it ends (a failure included), nothing of the
# policy stack is left changed.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(_kestrane_write_record)
  if(NOT KESTRANE_INSTALL_RECORD)
    return()
  endif()
  # Replaced, not written into, so that an install as another user (sudo) and one as the tree's
  # owner can follow one another; a stale .new of another user is removed first.
  set(_new "${KESTRANE_INSTALL_RECORD}.new")
  list(JOIN _kestrane_recorded "\n" _lines)
  file(REMOVE "${_new}")
  file(WRITE "${_new}" "${_lines}\n")
  file(CHMOD "${_new}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(RENAME "${_new}" "${KESTRANE_INSTALL_RECORD}")
endfunction()

macro(_kestrane_record kind path)
  if(NOT "${kind} ${path}" IN_LIST _kestrane_recorded)
    list(APPEND _kestrane_recorded "${kind} ${path}")
    _kestrane_write_record()
  endif()
endmacro()

function(_kestrane_open_to_all folder)
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
endfunction()

# Makes `folder` (DESTDIR in front) and the missing folders above it, each 0755, and records the
# ones it made; `own` (the bundle's own folders) is made 0755 and recorded even when it was there.
macro(_kestrane_make_folder folder own)
  set(_kestrane_missing "")
  set(_kestrane_at "$ENV{DESTDIR}${folder}")
  while(NOT IS_DIRECTORY "${_kestrane_at}" AND NOT _kestrane_at STREQUAL "")
    list(PREPEND _kestrane_missing "${_kestrane_at}")
    get_filename_component(_kestrane_at "${_kestrane_at}" DIRECTORY)
  endwhile()
  foreach(_kestrane_made IN LISTS _kestrane_missing)
    file(MAKE_DIRECTORY "${_kestrane_made}")
    _kestrane_record(folder "${_kestrane_made}")
    _kestrane_open_to_all("${_kestrane_made}")
  endforeach()
  if(${own})
    _kestrane_record(folder "$ENV{DESTDIR}${folder}")
    _kestrane_open_to_all("$ENV{DESTDIR}${folder}")
  endif()
endmacro()

# Copies `source` to `destination` (DESTDIR in front) as a new file with the modes of a program
# and renames it over whatever is there: a library a running host has mapped keeps its old file.
# A copy that fails (a full disk) is removed again and the old file stays as it was.
macro(_kestrane_install_file source destination)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "Kestrane install: ${source} is not built")
  endif()
  set(_kestrane_target "$ENV{DESTDIR}${destination}")
  get_filename_component(_kestrane_folder "${_kestrane_target}" DIRECTORY)
  get_filename_component(_kestrane_name "${_kestrane_target}" NAME)
  message(STATUS "Installing: ${_kestrane_target}")
  set(_kestrane_new "${_kestrane_folder}/.${_kestrane_name}.installing")
  file(REMOVE "${_kestrane_new}")
  file(COPY_FILE "${source}" "${_kestrane_new}" RESULT _kestrane_failure)
  if(_kestrane_failure)
    file(REMOVE "${_kestrane_new}")
    message(FATAL_ERROR "Kestrane install: cannot install ${_kestrane_target}: ${_kestrane_failure}")
  endif()
  file(CHMOD "${_kestrane_new}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                           WORLD_READ WORLD_EXECUTE)
  # Recorded before it is in place, so that no stop between here and the record leaves it out.
  _kestrane_record(file "${_kestrane_target}")
  file(RENAME "${_kestrane_new}" "${_kestrane_target}" RESULT _kestrane_failure)
  if(_kestrane_failure)
    file(REMOVE "${_kestrane_new}")
    message(FATAL_ERROR "Kestrane install: cannot install ${_kestrane_target}: ${_kestrane_failure}")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_kestrane_target}")
endmacro()

function(_kestrane_install)
  if(CMAKE_INSTALL_PREFIX STREQUAL "")
    if(NOT "$ENV{HOME}" MATCHES "^/")
      message(FATAL_ERROR "Kestrane install: HOME is not an absolute path. Set it to install for this user, "
                          "or give a prefix (cmake --install <build> --prefix /usr) to install system-wide.")
    endif()
    set(_kestrane_clap_root "$ENV{HOME}/.clap")
    set(_kestrane_vst3_dir "$ENV{HOME}/.vst3")
  else()
    set(_kestrane_clap_root "${CMAKE_INSTALL_PREFIX}/lib/clap")
    set(_kestrane_vst3_dir "${CMAKE_INSTALL_PREFIX}/lib/vst3")
  endif()
  set(_kestrane_clap_dir "${_kestrane_clap_root}/${KESTRANE_INSTALL_VENDOR}")
  if(DEFINED ENV{KESTRANE_INSTALL_RECORD})
    set(KESTRANE_INSTALL_RECORD "$ENV{KESTRANE_INSTALL_RECORD}")
  endif()

  # The record of the earlier installs, before anything is installed. EXISTS is false for a file
  # this user may not read, so that alone would take a record made by another user (an install with
  # sudo under umask 077) for none, and the new record would drop that install's lines: the
  # uninstall step would never remove what it put in place.
  set(_kestrane_recorded "")
  if(KESTRANE_INSTALL_RECORD)
    if(EXISTS "${KESTRANE_INSTALL_RECORD}")
      file(STRINGS "${KESTRANE_INSTALL_RECORD}" _kestrane_recorded)
    else()
      execute_process(COMMAND test -e "${KESTRANE_INSTALL_RECORD}" RESULT_VARIABLE _kestrane_missing)
      if(_kestrane_missing EQUAL 0)
        message(FATAL_ERROR "Kestrane install: nothing installed. The record of this build folder's earlier installs "
                            "cannot be read by this user:\n  ${KESTRANE_INSTALL_RECORD}\n"
                            "Another user (sudo) installed from this build folder. Install as that user, or make the "
                            "record readable first (sudo chmod a+r <record>), so that the uninstall step still knows "
                            "what that install put in place.")
      endif()
    endif()
  endif()

  # Written once before anything is installed: a build folder this user may not write stops the
  # install before it has put anything in place, and a record left 0600 by an older install
  # becomes readable.
  _kestrane_write_record()
  # CMake writes its manifest into the build folder after the install; one an install with sudo
  # left there (root's) would fail this user's install at its very end. It holds only the last
  # install's files, so it goes, and CMake writes this user's.
  if(KESTRANE_INSTALL_BUILD_DIR)
    set(_kestrane_manifest "${KESTRANE_INSTALL_BUILD_DIR}/install_manifest.txt")
    execute_process(COMMAND test -e "${_kestrane_manifest}" -a ! -w "${_kestrane_manifest}"
                    RESULT_VARIABLE _kestrane_not_writable)
    if(_kestrane_not_writable EQUAL 0)
      file(REMOVE "${_kestrane_manifest}")
    endif()
  endif()

  _kestrane_make_folder("${_kestrane_clap_dir}" TRUE)
  foreach(_kestrane_file IN LISTS KESTRANE_INSTALL_CLAP_FILES)
    get_filename_component(_kestrane_file_name "${_kestrane_file}" NAME)
    _kestrane_install_file("${_kestrane_file}" "${_kestrane_clap_dir}/${_kestrane_file_name}")
  endforeach()

  if(KESTRANE_INSTALL_VST3_BUNDLE)
    get_filename_component(_kestrane_bundle_name "${KESTRANE_INSTALL_VST3_BUNDLE}" NAME)
    file(GLOB_RECURSE _kestrane_vst3_files LIST_DIRECTORIES false RELATIVE "${KESTRANE_INSTALL_VST3_BUNDLE}"
         "${KESTRANE_INSTALL_VST3_BUNDLE}/*")
    if(NOT _kestrane_vst3_files)
      message(FATAL_ERROR "Kestrane install: ${KESTRANE_INSTALL_VST3_BUNDLE} is empty; build the bundle first")
    endif()
    _kestrane_make_folder("${_kestrane_vst3_dir}/${_kestrane_bundle_name}" TRUE)
    foreach(_kestrane_file IN LISTS _kestrane_vst3_files)
      # Every folder inside the bundle is the bundle's own.
      get_filename_component(_kestrane_inner "${_kestrane_file}" DIRECTORY)
      set(_kestrane_path "${_kestrane_vst3_dir}/${_kestrane_bundle_name}")
      string(REPLACE "/" ";" _kestrane_parts "${_kestrane_inner}")
      foreach(_kestrane_part IN LISTS _kestrane_parts)
        set(_kestrane_path "${_kestrane_path}/${_kestrane_part}")
        _kestrane_make_folder("${_kestrane_path}" TRUE)
      endforeach()
      _kestrane_install_file("${KESTRANE_INSTALL_VST3_BUNDLE}/${_kestrane_file}"
                             "${_kestrane_vst3_dir}/${_kestrane_bundle_name}/${_kestrane_file}")
    endforeach()
  endif()

  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)
_kestrane_install()
