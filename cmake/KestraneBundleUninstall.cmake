# The uninstall step of a plug-in bundle: `cmake -P <build>/kestrane_uninstall.cmake`, which sets
# KESTRANE_INSTALL_RECORD and includes this file (the environment variable of that name replaces
# it, for tests); the build folder's `uninstall` target runs the same.
#
# Removes every file that the installs of this build tree put in place (KestraneBundleInstall.cmake
# lists them in the record, whichever prefix or user each install had), then the folders they
# made and the bundle's own folders (the vendor folder, <name>.vst3 and the folders in it), the
# deepest first, each only when nothing else is left in it: a host's scanner never meets an empty
# <name>.vst3, and a folder that holds something of someone else's stays. The record is emptied.

cmake_minimum_required(VERSION 3.25)
if(DEFINED ENV{KESTRANE_INSTALL_RECORD})
  set(KESTRANE_INSTALL_RECORD "$ENV{KESTRANE_INSTALL_RECORD}")
endif()
if(NOT KESTRANE_INSTALL_RECORD OR NOT EXISTS "${KESTRANE_INSTALL_RECORD}")
  message(STATUS "Kestrane uninstall: nothing was installed from this build tree")
  return()
endif()

file(STRINGS "${KESTRANE_INSTALL_RECORD}" _kestrane_lines)
set(_kestrane_folders "")
set(_kestrane_failed "")
foreach(_kestrane_line IN LISTS _kestrane_lines)
  if(_kestrane_line MATCHES "^file (.+)$")
    set(_kestrane_file "${CMAKE_MATCH_1}")
    if(EXISTS "${_kestrane_file}" OR IS_SYMLINK "${_kestrane_file}")
      message(STATUS "Removing: ${_kestrane_file}")
      file(REMOVE "${_kestrane_file}")
      if(EXISTS "${_kestrane_file}")
        list(APPEND _kestrane_failed "${_kestrane_file}")
      endif()
    endif()
  elseif(_kestrane_line MATCHES "^folder (.+)$")
    list(APPEND _kestrane_folders "${CMAKE_MATCH_1}")
  endif()
endforeach()

# The deepest first: a longer path is never above a shorter one.
list(REMOVE_DUPLICATES _kestrane_folders)
list(SORT _kestrane_folders ORDER DESCENDING)
foreach(_kestrane_folder IN LISTS _kestrane_folders)
  if(IS_DIRECTORY "${_kestrane_folder}" AND NOT IS_SYMLINK "${_kestrane_folder}")
    file(GLOB _kestrane_left LIST_DIRECTORIES true "${_kestrane_folder}/*")
    if(NOT _kestrane_left)
      message(STATUS "Removing: ${_kestrane_folder}")
      file(REMOVE_RECURSE "${_kestrane_folder}")
    endif()
  endif()
endforeach()

if(_kestrane_failed)
  list(JOIN _kestrane_failed "\n  " _kestrane_shown)
  message(FATAL_ERROR "Kestrane uninstall: could not remove (run it as the user who installed them):\n  ${_kestrane_shown}")
endif()
file(REMOVE "${KESTRANE_INSTALL_RECORD}")
