# Debian packages: cpack -G DEB in a release build directory writes one package per
# install component (Install.cmake):
#   pixelsheet-demo     the program, its pictures, desktop entry, icon and manual;
#                       its run-time dependencies found by dpkg-shlibdeps;
#   libpixelsheet-dev   headers, static libraries, CMake config, pkg-config files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixelsheet)
set(CPACK_PACKAGE_VENDOR "PixelSheet developers")
set(CPACK_PACKAGE_CONTACT "PixelSheet developers <pixelsheet@example.org>")
# Packages install under /usr whatever CMAKE_INSTALL_PREFIX was.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# And then as Debian strips its own (what lintian asks for): cmake/StripPackageFiles.cmake.
set(CPACK_PIXELSHEET_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/StripPackageFiles.cmake")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dev)
if(PIXELSHEET_BUILD_FORMS)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE pixelsheet)  # the name in packaging/changelog
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of each description is its synopsis; CPack would otherwise put one
# shared summary in front of both.
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME ${PIXELSHEET_DEMO_PACKAGE})
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_DEMO_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEMO_DESCRIPTION
"demonstration window of a pixel-addressable 24-bit bitmap
One window shows a landscape picture and drives five effects on it, each
computed one pixel at a time through the bitmap's own accessors: a live
cross-fade to a leaf picture and a live tint (two sliders), a blur, a lens
light flare at a random place, and random-colour noise on a 1 ms timer.
The three pictures come with the program.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PIXELSHEET_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
"24-bit bitmap with constant-time pixel access (development files)
TPixelSheet is a 24-bit colour bitmap whose pixels are read and written one
at a time, by column and row, in constant time, straight in the bitmap's own
bottom-up storage. It loads and saves BMP files of every common depth.
This package holds the C++20 headers, the static libraries of the bitmap,
its graphics layer, its run-time library and the effects, a CMake package
configuration (find_package(PixelSheet)) and pkg-config files (pixelsheet,
pixelsheet-effects).")

include(CPack)
