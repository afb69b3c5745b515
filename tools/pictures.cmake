# The three demonstration pictures are drawn by a small generator instead of being
# kept in the tree, so they are reproducible and carry no licence of their own.
add_library(pixelsheet_pictures STATIC ${CMAKE_CURRENT_LIST_DIR}/Pictures.cpp)
target_include_directories(pixelsheet_pictures PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pixelsheet_pictures PUBLIC pixelsheet_graphics)
pixelsheet_target_options(pixelsheet_pictures)

add_executable(makepictures ${CMAKE_CURRENT_LIST_DIR}/makepictures.cpp)
target_link_libraries(makepictures PRIVATE pixelsheet_pictures)
pixelsheet_target_options(makepictures)

# The program and its tests find the pictures in ${CMAKE_BINARY_DIR}/pictures.
set(PIXELSHEET_PICTURES_DIR ${CMAKE_BINARY_DIR}/pictures)
set(PIXELSHEET_PICTURE_FILES
  ${PIXELSHEET_PICTURES_DIR}/landscape.bmp
  ${PIXELSHEET_PICTURES_DIR}/leafs.bmp
  ${PIXELSHEET_PICTURES_DIR}/lens.bmp)
add_custom_command(OUTPUT ${PIXELSHEET_PICTURE_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PIXELSHEET_PICTURES_DIR}
  COMMAND makepictures ${PIXELSHEET_PICTURES_DIR}
  DEPENDS makepictures
  COMMENT "Drawing the demonstration pictures"
  VERBATIM)
add_custom_target(pictures ALL DEPENDS ${PIXELSHEET_PICTURE_FILES})

if(PIXELSHEET_BUILD_TESTS)
  # tests/ is added after tools/, so look GoogleTest up here as well, and switch
  # testing on for this directory (enable_testing only reaches directories made
  # after it).
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(test_makepictures ${CMAKE_CURRENT_LIST_DIR}/test_makepictures.cpp)
  target_link_libraries(test_makepictures PRIVATE pixelsheet_pictures GTest::gtest_main)
  pixelsheet_target_options(test_makepictures)
  gtest_discover_tests(test_makepictures TEST_PREFIX tools.)

  add_test(NAME tools.makepictures
    COMMAND makepictures ${CMAKE_CURRENT_BINARY_DIR}/makepictures-test)
  # A folder below a regular file cannot be made: the tool must fail, not pass.
  add_test(NAME tools.makepictures.unwritable
    COMMAND makepictures $<TARGET_FILE:makepictures>/sub)
  set_tests_properties(tools.makepictures.unwritable PROPERTIES WILL_FAIL TRUE)
endif()
