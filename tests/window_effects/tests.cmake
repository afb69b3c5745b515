# The effects driven through the window's controls, and the window started on
# hostile pictures, in process on the offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_executable(test_window_effects
  ${CMAKE_CURRENT_LIST_DIR}/test_window_effects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_window_hostile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../forms/QtTestMain.cpp)
target_link_libraries(test_window_effects PRIVATE pixelsheet_window Qt6::Test GTest::gtest)
target_compile_definitions(test_window_effects PRIVATE
  PIXELSHEET_HOSTILE_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus")
pixelsheet_target_options(test_window_effects)
gtest_discover_tests(test_window_effects TEST_PREFIX window_effects.
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${PIXELSHEET_QT_TEST_ENVIRONMENT}" TIMEOUT 300)
