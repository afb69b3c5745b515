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

# The real program under a private Xvfb for a minute of noise, sweeps and clicks
# (about 70 s with start-up and the exit leak check): only meaningful with the
# sanitizers. Memcheck cannot run a sanitizer build, so the start-up and close
# path goes through it in the plain build (about 15 s).
if(PIXELSHEET_SANITIZE)
  add_test(NAME window.long_run
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/long-run.sh $<TARGET_FILE:pixelsheet-demo> ${CMAKE_BINARY_DIR}/pictures 60)
  set_tests_properties(window.long_run PROPERTIES TIMEOUT 180 LABELS "window;long")
else()
  add_test(NAME window.valgrind
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/valgrind-start-close.sh $<TARGET_FILE:pixelsheet-demo> ${CMAKE_BINARY_DIR}/pictures)
  set_tests_properties(window.valgrind PROPERTIES TIMEOUT 120 LABELS "window;valgrind")
endif()
