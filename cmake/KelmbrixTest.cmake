# kelmbrix_test(name [LINUX] [WITHOUT_DISCOVERY] SOURCES file... [LIBRARIES library...]
#               [DEFINITIONS definition...] [RUNS program...] [TIMEOUT seconds])
# A GoogleTest program of the suite, its tests registered with ctest one by
# one. RUNS names the built programs that its tests run: each is built first
# and handed to the tests as KELMBRIX_BINARY or KELMPACK_BINARY. LINUX builds it
# only on Linux; WITHOUT_DISCOVERY leaves its registration to the caller.
function(kelmbrix_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "LINUX;WITHOUT_DISCOVERY" "TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS;RUNS")
  if(test_LINUX AND NOT LINUX)
    return()
  endif()
  add_executable(${name} ${test_SOURCES})
  target_link_libraries(${name} PRIVATE ${test_LIBRARIES} GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${test_DEFINITIONS})
  foreach(program IN LISTS test_RUNS)
    string(TOUPPER ${program} variable)
    target_compile_definitions(${name} PRIVATE ${variable}_BINARY="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  if(test_WITHOUT_DISCOVERY)
    return()
  endif()
  if(test_TIMEOUT)
    gtest_discover_tests(${name} PROPERTIES TIMEOUT ${test_TIMEOUT})
  else()
    gtest_discover_tests(${name})
  endif()
endfunction()
