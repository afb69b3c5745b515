# Effects of the demonstration window, compared byte for byte with the plain loops.
add_executable(test_effects ${CMAKE_CURRENT_LIST_DIR}/test_effects.cpp)
target_link_libraries(test_effects PRIVATE pixelsheet_effects GTest::gtest_main)
pixelsheet_target_options(test_effects)
gtest_discover_tests(test_effects)
