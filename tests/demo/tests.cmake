# The demonstration window in process (offscreen), and the real program under Xvfb.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_executable(test_window ${CMAKE_CURRENT_LIST_DIR}/test_window.cpp ${CMAKE_CURRENT_LIST_DIR}/../forms/QtTestMain.cpp)
target_link_libraries(test_window PRIVATE pixelsheet_window Qt6::Test GTest::gtest)
pixelsheet_target_options(test_window)
gtest_discover_tests(test_window TEST_PREFIX window.
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${PIXELSHEET_QT_TEST_ENVIRONMENT}" TIMEOUT 120)

# The real program under a private Xvfb, on the generated pictures (the
# pictures target is part of the default build).
add_test(NAME window.xvfb_smoke
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-smoke.sh $<TARGET_FILE:pixelsheet-demo>
          ${CMAKE_BINARY_DIR}/pictures ${CMAKE_CURRENT_BINARY_DIR}/xvfb-smoke.png)
set_tests_properties(window.xvfb_smoke PROPERTIES TIMEOUT 60
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../forms/lsan.supp:print_suppressions=0")
