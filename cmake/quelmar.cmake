# quelmar_library(NAME ...) builds the sources under src/ into a static library with include/ as
# its public headers, and tests/*.cpp into NAME_tests, registered by quelmar_discover_tests (TIMING
# is passed on to it).
function(quelmar_library name)
  cmake_parse_arguments(Q "" "" "LINK;TEST_LINK;TIMING" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    message(STATUS "${name}: no sources yet")
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${Q_LINK})
  quelmar_tests(${name}_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests LINK ${name} ${Q_TEST_LINK}
    TIMING ${Q_TIMING})
endfunction()

function(quelmar_tests name dir)
  cmake_parse_arguments(Q "" "" "LINK;TIMING" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_include_directories(${name} PRIVATE ${dir})
  target_link_libraries(${name} PRIVATE ${Q_LINK} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QUELMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  quelmar_discover_tests(${name} TIMING ${Q_TIMING})
endfunction()

# quelmar_discover_tests(TARGET [TIMING FILTER...]) makes each GoogleTest case of TARGET one CTest
# case labelled TARGET (a run can pick one executable's tests with ctest -L).
#
# TIMING names, as GoogleTest filters (Suite.Test, wildcards allowed), the tests whose verdict
# depends on timing on a loaded machine: an answer within so many milliseconds, a sleep that lets
# another thread get somewhere first. They are labelled `timing` as well, and scripts/run-tests
# runs a failed one once more to tell a starved moment from a fault, naming its first failure
# all the same. No other test is ever run twice, so a test belongs here only when a correct
# program can fail it for want of processor time.
function(quelmar_discover_tests target)
  cmake_parse_arguments(Q "" "" "TIMING" ${ARGN})
  if(NOT Q_TIMING)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${target})
    return()
  endif()
  list(JOIN Q_TIMING ":" timing)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${timing}"
    TEST_LIST ${target}_untimed PROPERTIES TIMEOUT 300 LABELS ${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${timing}"
    TEST_LIST ${target}_timing PROPERTIES TIMEOUT 300 LABELS ${target})
  # The cases are known only once the executable is built, and a list cannot pass through
  # gtest_discover_tests' PROPERTIES: CTest gives them their second label after it has read them.
  set(labels ${CMAKE_CURRENT_BINARY_DIR}/${target}_timing_labels.cmake)
  file(CONFIGURE OUTPUT ${labels} CONTENT [[
if(@target@_timing)
  set_tests_properties(${@target@_timing} PROPERTIES LABELS "@target@;timing")
endif()
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
endfunction()
