# cmake --install puts the component's headers, its libraries and a package config
# in the prefix: find_package(PixelSheet CONFIG REQUIRED) then gives
# PixelSheet::PixelSheet and PixelSheet::Effects.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS pixelsheet_effects pixelsheet pixelsheet_graphics pixelsheet_rtl
  EXPORT PixelSheetTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES pixelsheet/PixelSheet.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixelsheet)
install(FILES effects/Effects.h effects/EffectKernels.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixelsheet/effects)
install(FILES
  platform/graphics/Types.h platform/graphics/Streams.h platform/graphics/Dib.h
  platform/graphics/Bmp.h platform/graphics/Graphics.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixelsheet/graphics)
install(FILES platform/rtl/Rtl.h platform/rtl/Exception.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixelsheet/rtl)

install(EXPORT PixelSheetTargets NAMESPACE PixelSheet::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PixelSheet)
configure_package_config_file(cmake/PixelSheetConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PixelSheet)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/PixelSheetConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/PixelSheet)
