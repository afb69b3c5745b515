# The demonstration window in process (offscreen), and the real program under Xvfb.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_executable(test_window ${CMAKE_CURRENT_LIST_DIR}/test_window.cpp ${CMAKE_CURRENT_LIST_DIR}/../forms/QtTestMain.cpp)
target_link_libraries(test_window PRIVATE pixelsheet_window Qt6::Test GTest::gtest)
pixelsheet_target_options(test_window)
gtest_discover_tests(test_window TEST_PREFIX window.
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${PIXELSHEET_QT_TEST_ENVIRONMENT}" TIMEOUT 120)
