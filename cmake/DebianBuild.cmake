# PIXELSHEET_DEB_PACKAGING: build as Debian builds its own packages. The compile
# and link flags are dpkg-buildflags' with every hardening feature (fortified
# functions, stack protector, read-only relocations bound at start-up), added in
# front of the build type's own, so a Release build keeps its -O3; the effects'
# bytes do not depend on any of them. The prefix defaults to /usr, which puts the
# libraries, pkg-config and CMake files in the multiarch library folder
# (lib/x86_64-linux-gnu), where cross builds look for them.
option(PIXELSHEET_DEB_PACKAGING "Build with dpkg-buildflags' hardening flags, for /usr (Debian packages)" OFF)
if(NOT PIXELSHEET_DEB_PACKAGING)
  return()
endif()

find_program(PIXELSHEET_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT PIXELSHEET_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "PIXELSHEET_DEB_PACKAGING needs dpkg-buildflags: install dpkg-dev")
endif()
function(pixelsheet_deb_flags what out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${PIXELSHEET_DPKG_BUILDFLAGS} --get ${what}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${what} failed: ${status}")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
pixelsheet_deb_flags(CXXFLAGS deb_cxxflags)
pixelsheet_deb_flags(CPPFLAGS deb_cppflags)
pixelsheet_deb_flags(LDFLAGS deb_ldflags)
string(APPEND CMAKE_CXX_FLAGS " ${deb_cppflags} ${deb_cxxflags}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${deb_ldflags}")
endforeach()
message(STATUS "Debian build flags: ${deb_cppflags} ${deb_cxxflags} / ${deb_ldflags}")

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install path prefix" FORCE)
endif()
