# The demonstration window (a library, so tests can build the window) and the
# program that shows it.
add_library(pixelsheet_window STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/testPixelSheet.cpp ${CMAKE_CURRENT_SOURCE_DIR}/testPixelSheet.h)
target_include_directories(pixelsheet_window PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pixelsheet_window PUBLIC pixelsheet pixelsheet_forms pixelsheet_effects)
pixelsheet_target_options(pixelsheet_window)

add_executable(pixelsheet-demo ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(pixelsheet-demo PRIVATE pixelsheet_window)
pixelsheet_target_options(pixelsheet-demo)
