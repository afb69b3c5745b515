# Run by cmake --install (and by cpack): writes the desktop entry and the manual
# page for the prefix being installed into. DESTDIR is not part of the paths they
# name: it is only where a package's files are gathered.
if(IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  set(prefix "${CMAKE_INSTALL_PREFIX}")
else()
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
endif()
set(PIXELSHEET_PICTURES_PATH "${prefix}/${PIXELSHEET_PICTURES_DIR}")

file(MAKE_DIRECTORY "${PIXELSHEET_GENERATED_DIR}")
configure_file("${PIXELSHEET_SOURCE_DIR}/packaging/${PIXELSHEET_APP_ID}.desktop.in"
  "${PIXELSHEET_GENERATED_DIR}/${PIXELSHEET_APP_ID}.desktop" @ONLY)
configure_file("${PIXELSHEET_SOURCE_DIR}/packaging/pixelsheet-demo.1.in"
  "${PIXELSHEET_GENERATED_DIR}/pixelsheet-demo.1" @ONLY)
execute_process(COMMAND "${PIXELSHEET_GZIP}" -9nf "${PIXELSHEET_GENERATED_DIR}/pixelsheet-demo.1"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not compress the manual page: ${status}")
endif()
