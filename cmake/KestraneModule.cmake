# kestrane_module(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...] [TEST_DEPS <deps>...]
#                 [TEST_LABELS <extra labels>...] [ONE_THREAD_TESTS])
#
# One module = one folder = one library target named after the folder's module:
#   include/<name>/*.hpp  public interface
#   src/*.cpp             implementation (none: an INTERFACE library)
#   tests/*_test.cpp      GoogleTest, one executable <name>_tests, CTest label <name>
#
# ONE_THREAD_TESTS: the test program never starts a second thread, so the ThreadSanitizer build,
# which would find nothing in it, leaves it out. Drop it when a test of the module starts one.
function(kestrane_module name)
  cmake_parse_arguments(M "ONE_THREAD_TESTS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    set_property(GLOBAL APPEND PROPERTY KESTRANE_LIBRARY_TARGETS ${name})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(KESTRANE_BUILD_TESTS)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    if(_tests)
      file(GLOB _test_support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
      add_executable(${name}_tests ${_tests} ${_test_support})
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                                       ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
      kestrane_test_unity(${name}_tests)
      set_property(GLOBAL APPEND PROPERTY KESTRANE_UNIT_TEST_TARGETS ${name}_tests)
      if(M_ONE_THREAD_TESTS)
        set_property(GLOBAL APPEND PROPERTY KESTRANE_ONE_THREAD_TEST_TARGETS ${name}_tests)
      endif()
      kestrane_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 LABELS ${name} ${M_TEST_LABELS} TIMEOUT 300)
    endif()
  endif()
endfunction()

# Test programs and libraries compile their files in batches (one translation unit per batch),
# which parses the heavy headers (the standard library, GoogleTest, JSON, the modules' interfaces)
# and instantiates their templates once per batch instead of once per file. KESTRANE_UNITY=OFF
# compiles every file on its own.
#
# The batch files name their sources by paths relative to themselves, so that a checkout in another
# folder writes the same batches and the compiler cache serves them there too (CMake's own unity
# files hold absolute paths).

# _kestrane_batch_sources(<target> <folder> <name> <kept> <batched>): when <batched> holds two files
# or more, the target's sources become <kept> and batches of <batched>: at most KESTRANE_UNITY_BATCH
# files each, as even as they can be, written as <folder>/<name>_<n>.cpp. GCC is told that a file
# included into a batch is not a header (it would flag every template instantiated with a type
# from a file's anonymous namespace).
function(_kestrane_batch_sources target dir stem kept batched)
  set(_sources ${batched})
  list(LENGTH _sources _count)
  if(_count LESS 2)
    return()
  endif()
  set_target_properties(${target} PROPERTIES SOURCES "${kept}")
  math(EXPR _batch_count "(${_count} + ${KESTRANE_UNITY_BATCH} - 1) / ${KESTRANE_UNITY_BATCH}")
  math(EXPR _per_batch "(${_count} + ${_batch_count} - 1) / ${_batch_count}")
  set(_batches "")
  set(_index 0)
  set(_content "")
  set(_in_batch 0)
  foreach(_source IN LISTS _sources)
    file(RELATIVE_PATH _relative "${dir}" "${_source}")
    string(APPEND _content "#include \"${_relative}\"\n")
    math(EXPR _in_batch "${_in_batch} + 1")
    if(_in_batch EQUAL _per_batch)
      file(CONFIGURE OUTPUT "${dir}/${stem}_${_index}.cpp" CONTENT "${_content}" @ONLY)
      list(APPEND _batches "${dir}/${stem}_${_index}.cpp")
      math(EXPR _index "${_index} + 1")
      set(_content "")
      set(_in_batch 0)
    endif()
  endforeach()
  if(_in_batch GREATER 0)
    file(CONFIGURE OUTPUT "${dir}/${stem}_${_index}.cpp" CONTENT "${_content}" @ONLY)
    list(APPEND _batches "${dir}/${stem}_${_index}.cpp")
  endif()
  target_sources(${target} PRIVATE ${_batches})
  target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
endfunction()

# kestrane_test_unity(<target>): the test program's C++ files in batches.
function(kestrane_test_unity target)
  if(NOT KESTRANE_UNITY)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_source_dir ${target} SOURCE_DIR)
  set(_batched "")
  set(_kept "")
  foreach(_source IN LISTS _sources)
    if(_source MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${_source_dir}" NORMALIZE)
      list(APPEND _batched "${_source}")
    else()
      list(APPEND _kept "${_source}")
    endif()
  endforeach()
  _kestrane_batch_sources(${target} "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches" batch "${_kept}" "${_batched}")
endfunction()

# kestrane_library_unity(): every module library's own C++ files (those in its src/ folder) in
# batches. Called once, after every folder is read, since a module's folder may give one of its
# files options of its own after the library is defined. A file stays on its own when a batch
# would lose what it has of its own or pass it on to the files after it: options, definitions,
# include folders or dependencies of its own, CMake's SKIP_UNITY_BUILD_INCLUSION, a switch of the
# compiler's target instruction set (#pragma GCC target, #pragma clang attribute), or a file
# generated into the build folder.
function(kestrane_library_unity)
  if(NOT KESTRANE_UNITY)
    return()
  endif()
  get_property(_targets GLOBAL PROPERTY KESTRANE_LIBRARY_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_source_dir ${_target} SOURCE_DIR)
    get_target_property(_binary_dir ${_target} BINARY_DIR)
    set(_batched "")
    set(_kept "")
    foreach(_source IN LISTS _sources)
      cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${_source_dir}" NORMALIZE)
      cmake_path(GET _source PARENT_PATH _folder)
      set(_alone FALSE)
      if(NOT _source MATCHES "\\.cpp$" OR NOT _folder STREQUAL "${_source_dir}/src")
        set(_alone TRUE)
      else()
        foreach(_property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES OBJECT_DEPENDS
                          SKIP_UNITY_BUILD_INCLUSION)
          get_source_file_property(_value "${_source}" TARGET_DIRECTORY ${_target} ${_property})
          if(_value)
            set(_alone TRUE)
          endif()
        endforeach()
        file(STRINGS "${_source}" _switches REGEX "^[ \t]*#[ \t]*pragma[ \t]+(GCC[ \t]+target|clang[ \t]+attribute)")
        if(_switches)
          set(_alone TRUE)
        endif()
      endif()
      if(_alone)
        list(APPEND _kept "${_source}")
      else()
        list(APPEND _batched "${_source}")
      endif()
    endforeach()
    _kestrane_batch_sources(${_target} "${_binary_dir}/${_target}_units" unit "${_kept}" "${_batched}")
  endforeach()
endfunction()

# kestrane_test_code_options(): gives every source file of a test (in a tests/ folder, or a batch
# of them) the options of KESTRANE_TEST_CODE_OPTIONS, in every target of the project, unless
# the build is a Debug one. Called once, after every target is defined.
function(kestrane_test_code_options)
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_targets "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_here DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(_below DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _targets ${_here})
    list(APPEND _dirs ${_below})
  endwhile()
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_source_dir ${_target} SOURCE_DIR)
    set(_test_sources "")
    foreach(_source IN LISTS _sources)
      cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${_source_dir}" NORMALIZE)
      if(_source MATCHES "/tests/.*\\.(c|cpp)$" OR _source MATCHES "_batches/batch_[0-9]+\\.cpp$")
        list(APPEND _test_sources "${_source}")
      endif()
    endforeach()
    if(_test_sources)
      foreach(_option IN LISTS KESTRANE_TEST_CODE_OPTIONS)
        set_property(SOURCE ${_test_sources} TARGET_DIRECTORY ${_target} APPEND PROPERTY COMPILE_OPTIONS
                     "$<$<NOT:$<CONFIG:Debug>>:${_option}>")
      endforeach()
    endif()
  endforeach()
endfunction()

# kestrane_discover_tests(<target> [DISCOVERY_TIMEOUT <s>] [LABELS <label>...] [TIMEOUT <s>]
#                         [PROCESSORS <n>] [RUN_SERIAL] [ENVIRONMENT <VAR=value>...])
#
# The GoogleTest program's tests, listed when ctest runs, each run in the build folder with these
# properties. A test's name in CTest is its GoogleTest name, a parametrised one with the case name
# its suite gives (every INSTANTIATE_TEST_SUITE_P names its cases): the printed parameter that
# CTest would otherwise put in its place shows a struct's bytes, pointers among them, so the
# name would change from build to build. They are set by a script of ours that runs after the listing: gtest_discover_tests
# of CMake 3.25 passes its PROPERTIES on as one flat list, so a second label was taken for a
# property name and every property after it (TIMEOUT, RUN_SERIAL) was lost.
function(kestrane_discover_tests target)
  cmake_parse_arguments(D "RUN_SERIAL" "DISCOVERY_TIMEOUT;TIMEOUT;PROCESSORS" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT D_DISCOVERY_TIMEOUT)
    set(D_DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${D_DISCOVERY_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} TEST_LIST ${target}_TESTS NO_PRETTY_VALUES)
  set(_properties "")
  foreach(_property LABELS ENVIRONMENT)
    if(D_${_property})
      string(REPLACE "\\" "\\\\" _value "${D_${_property}}")
      string(REPLACE "\"" "\\\"" _value "${_value}")
      string(REPLACE "$" "\\$" _value "${_value}")
      string(APPEND _properties " ${_property} \"${_value}\"")
    endif()
  endforeach()
  foreach(_property TIMEOUT PROCESSORS)
    if(D_${_property})
      string(APPEND _properties " ${_property} ${D_${_property}}")
    endif()
  endforeach()
  if(D_RUN_SERIAL)
    string(APPEND _properties " RUN_SERIAL TRUE")
  endif()
  if(_properties)
    set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_test_properties.cmake")
    file(CONFIGURE OUTPUT "${_script}" CONTENT
      "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${_properties})\nendif()\n" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
  endif()
endfunction()

# kestrane_build_paths(<target> <NAME>=<path>...)
#
# Defines each NAME for <target> as a string literal: <path> (a path or a generator expression
# such as $<TARGET_FILE:x>) relative to the build folder. A test program that uses them runs in the
# build folder (its tests are discovered with WORKING_DIRECTORY ${CMAKE_BINARY_DIR}; by hand, run
# it from there). The compilation then holds no folder of this checkout, so the compiler cache
# serves the same compilation to a checkout in any other folder.
function(kestrane_build_paths target)
  foreach(_entry IN LISTS ARGN)
    string(FIND "${_entry}" "=" _eq)
    string(SUBSTRING "${_entry}" 0 ${_eq} _name)
    math(EXPR _from "${_eq} + 1")
    string(SUBSTRING "${_entry}" ${_from} -1 _path)
    target_compile_definitions(${target} PRIVATE
      "${_name}=\"./$<PATH:RELATIVE_PATH,${_path},${CMAKE_BINARY_DIR}>\"")
  endforeach()
endfunction()

# kestrane_benchmark(<name> SOURCES <files>... DEPS <libs>...)
function(kestrane_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(KESTRANE_BUILD_BENCHMARKS)
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  endif()
endfunction()
