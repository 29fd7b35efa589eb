# project_gtest(name source... LIBS lib...): one GoogleTest program, registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(project_gtest name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_fakes GTest::gtest GTest::gtest_main GTest::gmock)
    listferry_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endfunction()
