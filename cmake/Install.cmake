# cmake --install puts two things in the prefix, each a component of its own (and a
# Debian package of its own, see Package.cmake):
#   dev   the component's headers, its libraries, a CMake package config (then
#         find_package(PixelSheet CONFIG REQUIRED) gives PixelSheet::PixelSheet and
#         PixelSheet::Effects) and pkg-config files (pixelsheet, pixelsheet-effects);
#   demo  the program in bin/, its pictures in share/pixelsheet-demo/, a desktop
#         entry that starts it there, its AppStream metadata, its icon and its
#         manual page.
include(CMakePackageConfigHelpers)

set(PIXELSHEET_DEMO_PACKAGE pixelsheet-demo)
set(PIXELSHEET_DEV_PACKAGE libpixelsheet-dev)
set(PIXELSHEET_APP_ID org.pixelsheet.Demo)

# ---- dev -------------------------------------------------------------------------

install(TARGETS pixelsheet_effects pixelsheet pixelsheet_graphics pixelsheet_rtl
  EXPORT PixelSheetTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# Every public header is reached as <pixelsheet/...>: each layer keeps its own in
# include/pixelsheet/ of its folder, and they meet in one include/pixelsheet/.
foreach(dir platform/rtl/include platform/graphics/include pixelsheet/include effects/include)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
endforeach()
install(FILES ${PIXELSHEET_GENERATED_INCLUDE_DIR}/pixelsheet/Version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixelsheet COMPONENT dev)

install(EXPORT PixelSheetTargets NAMESPACE PixelSheet::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PixelSheet COMPONENT dev)
configure_package_config_file(cmake/PixelSheetConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PixelSheet)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PixelSheet COMPONENT dev)

# pkg-config: the libraries in link order, the prefix found from where the
# .pc file lies (a package installs under /usr whatever the configure-time prefix).
set(PIXELSHEET_PC_LIBS "")
foreach(lib pixelsheet pixelsheet_graphics pixelsheet_rtl)
  string(APPEND PIXELSHEET_PC_LIBS " -l$<TARGET_FILE_BASE_NAME:${lib}>")
endforeach()
# A static runtime library: the OpenMP runtime it was compiled against, by path.
if(PIXELSHEET_LINKS_OPENMP)
  foreach(lib ${OpenMP_CXX_LIBRARIES})
    string(APPEND PIXELSHEET_PC_LIBS " ${lib}")
  endforeach()
endif()
set(PIXELSHEET_PC_EFFECTS_LIBS " -l$<TARGET_FILE_BASE_NAME:pixelsheet_effects>")
string(STRIP "${PIXELSHEET_PC_LIBS}" PIXELSHEET_PC_LIBS)
string(STRIP "${PIXELSHEET_PC_EFFECTS_LIBS}" PIXELSHEET_PC_EFFECTS_LIBS)
file(RELATIVE_PATH PIXELSHEET_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" PIXELSHEET_PC_TO_PREFIX "${PIXELSHEET_PC_TO_PREFIX}")
foreach(pc pixelsheet pixelsheet-effects)
  configure_file(packaging/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/${pc}.pc.configured @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/${pc}.pc
    INPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/${pc}.pc.configured)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# ---- Copyright and changelog, which every Debian package carries ------------------

find_program(PIXELSHEET_GZIP gzip REQUIRED)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  # -n: no name or time stamp inside, so the file is the same on every build.
  COMMAND ${PIXELSHEET_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(packaging_changelog ALL DEPENDS ${changelog_gz})

set(doc_components dev)
if(PIXELSHEET_BUILD_FORMS)
  list(APPEND doc_components demo)
endif()
foreach(component IN LISTS doc_components)
  string(TOUPPER ${component} upper)
  install(FILES packaging/copyright ${changelog_gz}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PIXELSHEET_${upper}_PACKAGE} COMPONENT ${component})
endforeach()

# ---- demo ------------------------------------------------------------------------

if(PIXELSHEET_BUILD_FORMS)
  set(pictures_dir ${CMAKE_INSTALL_DATADIR}/${PIXELSHEET_DEMO_PACKAGE})
  install(TARGETS pixelsheet-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  install(FILES
    ${CMAKE_BINARY_DIR}/pictures/landscape.bmp ${CMAKE_BINARY_DIR}/pictures/leafs.bmp
    ${CMAKE_BINARY_DIR}/pictures/lens.bmp
    DESTINATION ${pictures_dir} COMPONENT demo)
  foreach(size IN LISTS PIXELSHEET_ICON_SIZES)
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${PIXELSHEET_APP_ID}.png COMPONENT demo)
  endforeach()

  # The desktop entry's Path= and the manual's list of files name the installed
  # pictures' folder, known only at install time (cmake --install --prefix, or the
  # package's /usr): both are written then, before they are copied.
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/packaging/install-time)
  install(CODE "
    set(PIXELSHEET_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    set(PIXELSHEET_GENERATED_DIR \"${generated}\")
    set(PIXELSHEET_APP_ID \"${PIXELSHEET_APP_ID}\")
    set(PIXELSHEET_PICTURES_DIR \"${pictures_dir}\")
    set(PIXELSHEET_GZIP \"${PIXELSHEET_GZIP}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallTimeFiles.cmake\")" COMPONENT demo)
  install(FILES ${generated}/${PIXELSHEET_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT demo)
  # AppStream: what software centres list the program by (validated in the tests).
  install(FILES packaging/${PIXELSHEET_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT demo)
  install(FILES ${generated}/${PIXELSHEET_DEMO_PACKAGE}.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT demo)
endif()
