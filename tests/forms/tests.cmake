# The window layer's tests, in process on Qt's offscreen platform.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

# Qt wants a private run-time folder; one per build tree.
set(PIXELSHEET_XDG_RUNTIME_DIR ${CMAKE_BINARY_DIR}/xdg-runtime)
file(MAKE_DIRECTORY ${PIXELSHEET_XDG_RUNTIME_DIR})
file(CHMOD ${PIXELSHEET_XDG_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Leaks reported inside system libraries (fontconfig, Qt's own caches) are not ours.
set(PIXELSHEET_QT_TEST_ENVIRONMENT
  QT_QPA_PLATFORM=offscreen
  XDG_RUNTIME_DIR=${PIXELSHEET_XDG_RUNTIME_DIR}
  LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0)

add_executable(test_forms ${CMAKE_CURRENT_LIST_DIR}/test_forms.cpp ${CMAKE_CURRENT_LIST_DIR}/QtTestMain.cpp)
target_link_libraries(test_forms PRIVATE pixelsheet_forms Qt6::Test GTest::gtest)
pixelsheet_target_options(test_forms)
gtest_discover_tests(test_forms TEST_PREFIX forms.
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "${PIXELSHEET_QT_TEST_ENVIRONMENT}" TIMEOUT 60)
