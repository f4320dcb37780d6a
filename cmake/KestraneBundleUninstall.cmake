# The uninstall step of a plug-in bundle: `cmake -P <build>/kestrane_uninstall.cmake`, which sets
# KESTRANE_INSTALL_RECORD and includes this file (the environment variable of that name replaces
# it, for tests); the build folder's `uninstall` target runs the same.
#
# Removes every file that the installs of this build tree put in place (KestraneBundleInstall.cmake
# lists them in the record, whichever prefix or user each install had), with the partial copy an
# install that stopped half-way may have left beside one (".<name>.installing"), then the folders
# they made and the bundle's own folders (the vendor folder, <name>.vst3 and the folders in it), the
# deepest first, each only when nothing else is left in it, not even an empty folder: a host's
# scanner never meets an empty <name>.vst3, and a folder that holds something of someone else's
# stays with it. The record is emptied.

cmake_minimum_required(VERSION 3.25)
if(DEFINED ENV{KESTRANE_INSTALL_RECORD})
  set(KESTRANE_INSTALL_RECORD "$ENV{KESTRANE_INSTALL_RECORD}")
endif()
if(NOT KESTRANE_INSTALL_RECORD)
  message(STATUS "Kestrane uninstall: nothing was installed from this build tree")
  return()
endif()
# EXISTS is false for a file this user may not read: that is not "nothing was installed".
if(NOT EXISTS "${KESTRANE_INSTALL_RECORD}")
  execute_process(COMMAND test -e "${KESTRANE_INSTALL_RECORD}" RESULT_VARIABLE _kestrane_missing)
  if(_kestrane_missing EQUAL 0)
    message(FATAL_ERROR "Kestrane uninstall: nothing removed. The record of what was installed from this build "
                        "folder cannot be read by this user:\n  ${KESTRANE_INSTALL_RECORD}\n"
                        "Run the uninstall step as the user who installed (sudo).")
  endif()
  message(STATUS "Kestrane uninstall: nothing was installed from this build tree")
  return()
endif()

file(STRINGS "${KESTRANE_INSTALL_RECORD}" _kestrane_lines)
set(_kestrane_folders "")
set(_kestrane_failed "")
foreach(_kestrane_line IN LISTS _kestrane_lines)
  if(_kestrane_line MATCHES "^file (.+)$")
    set(_kestrane_file "${CMAKE_MATCH_1}")
    get_filename_component(_kestrane_folder "${_kestrane_file}" DIRECTORY)
    get_filename_component(_kestrane_name "${_kestrane_file}" NAME)
    foreach(_kestrane_path IN ITEMS "${_kestrane_file}" "${_kestrane_folder}/.${_kestrane_name}.installing")
      if(EXISTS "${_kestrane_path}" OR IS_SYMLINK "${_kestrane_path}")
        message(STATUS "Removing: ${_kestrane_path}")
        file(REMOVE "${_kestrane_path}")
        if(EXISTS "${_kestrane_path}")
          list(APPEND _kestrane_failed "${_kestrane_path}")
        endif()
      endif()
    endforeach()
  elseif(_kestrane_line MATCHES "^folder (.+)$")
    list(APPEND _kestrane_folders "${CMAKE_MATCH_1}")
  endif()
endforeach()

# The deepest first: a longer path is never above a shorter one. rmdir removes a folder only
# when it is empty, hidden entries and folders counted; nothing here removes a folder with what is
# in it (a glob would find nothing in a folder whose name holds '[', and take it for empty).
list(REMOVE_DUPLICATES _kestrane_folders)
list(SORT _kestrane_folders ORDER DESCENDING)
set(ENV{LC_ALL} C)
foreach(_kestrane_folder IN LISTS _kestrane_folders)
  if(IS_DIRECTORY "${_kestrane_folder}" AND NOT IS_SYMLINK "${_kestrane_folder}")
    execute_process(COMMAND rmdir -- "${_kestrane_folder}" RESULT_VARIABLE _kestrane_status
                    ERROR_VARIABLE _kestrane_error ERROR_STRIP_TRAILING_WHITESPACE)
    if(_kestrane_status EQUAL 0)
      message(STATUS "Removing: ${_kestrane_folder}")
    elseif(NOT _kestrane_error MATCHES "not empty|File exists")
      list(APPEND _kestrane_failed "${_kestrane_folder} (${_kestrane_error})")
    endif()
  endif()
endforeach()

if(_kestrane_failed)
  list(JOIN _kestrane_failed "\n  " _kestrane_shown)
  message(FATAL_ERROR "Kestrane uninstall: could not remove (run it as the user who installed them):\n  ${_kestrane_shown}")
endif()
file(REMOVE "${KESTRANE_INSTALL_RECORD}")
