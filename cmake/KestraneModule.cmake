# kestrane_module(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...] [TEST_DEPS <deps>...]
#                 [TEST_LABELS <extra labels>...])
#
# One module = one folder = one library target named after the folder's module:
#   include/<name>/*.hpp  public interface
#   src/*.cpp             implementation (none: an INTERFACE library)
#   tests/*_test.cpp      GoogleTest, one executable <name>_tests, CTest label <name>
function(kestrane_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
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
      gtest_discover_tests(${name}_tests
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${name};${M_TEST_LABELS}" TIMEOUT 300)
    endif()
  endif()
endfunction()

# Test programs compile their files in batches (one translation unit per batch), which parses the
# heavy headers (GoogleTest, the modules' interfaces) and instantiates their templates once per batch
# instead of once per file. KESTRANE_UNITY_TESTS=OFF compiles every test file on its own.
function(kestrane_test_unity target)
  if(KESTRANE_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTRANE_UNITY_TESTS_BATCH})
    # g++ takes a file included into the batch for a header, so it would flag every template
    # instantiated with a type from a test's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# kestrane_benchmark(<name> SOURCES <files>... DEPS <libs>...)
function(kestrane_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(KESTRANE_BUILD_BENCHMARKS)
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
  endif()
endfunction()
