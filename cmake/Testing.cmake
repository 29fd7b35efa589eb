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

# project_qttest(name source... LIBS lib...): one QtTest program of the window, on the offscreen
# platform, registered with CTest. REQUIRES: find_package(Qt6 ... Test) in the calling folder.
function(project_qttest name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} listferry_gui test_fakes Qt6::Test)
    listferry_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 180)
endfunction()
