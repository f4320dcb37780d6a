# Shared start of the real-host test scripts: says why the test is to be skipped (it is not
# to run here, or a host program is missing), and fails when the bundle is missing.
#
#     include(${CMAKE_CURRENT_LIST_DIR}/realhost_common.cmake)
#     realhost_skip_reason(_skip "qtractor_plugin_scan is not installed" "${SCANNER}")
#     if(_skip)
#       message("realhost: skipped: ${_skip}")
#       return()
#     endif()
function(realhost_skip_reason out missing_message)
  set(${out} "" PARENT_SCOPE)
  if(SKIP_REASON)
    set(${out} "${SKIP_REASON}" PARENT_SCOPE)
    return()
  endif()
  math(EXPR _last "${ARGC} - 1")
  foreach(_i RANGE 2 ${_last})
    if(NOT ARGV${_i} OR NOT EXISTS "${ARGV${_i}}")
      set(${out} "${missing_message} (scripts/setup.sh installs it)" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(NOT EXISTS "${BUNDLE}")
    message(FATAL_ERROR "realhost: bundle not found: ${BUNDLE}")
  endif()
endfunction()

# realhost_private_home(<root> <out_env>): a home with its own configuration, cache and state
# folders below <root>, so that neither the host nor the plug-in it loads writes into the
# user's; <out_env> is the environment (VAR=value list) that points there.
function(realhost_private_home root out_env)
  file(MAKE_DIRECTORY "${root}/home" "${root}/cache" "${root}/config" "${root}/state")
  set(${out_env} "HOME=${root}/home" "XDG_CACHE_HOME=${root}/cache" "XDG_CONFIG_HOME=${root}/config"
                 "XDG_STATE_HOME=${root}/state" PARENT_SCOPE)
endfunction()
