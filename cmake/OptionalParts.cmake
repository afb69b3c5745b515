# pixelsheet_optional_part(PART PACKAGE DEBIAN_PACKAGE DESCRIPTION)
# Decides whether PIXELSHEET_BUILD_<PART> (AUTO, ON or OFF) builds its part, and
# sets PIXELSHEET_WITH_<PART>. AUTO looks for the CMake package and, where it is
# missing, leaves the part out with one line naming the Debian package and the
# option; ON makes a missing package an error, so a build that asked for the part
# can never pass without it.
function(pixelsheet_optional_part part package debian description)
  set(option PIXELSHEET_BUILD_${part})
  string(TOUPPER "${${option}}" value)
  # A cross build, or one given GoogleTest's sources, builds GoogleTest itself
  # (tests/CMakeLists.txt): there is nothing to look for.
  if(part STREQUAL "TESTS" AND (CMAKE_CROSSCOMPILING OR PIXELSHEET_GTEST_SOURCE_DIR)
     AND NOT value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(with ON)
  elseif(value STREQUAL "AUTO")
    find_package(${package} QUIET)
    if(${package}_FOUND)
      set(with ON)
    else()
      message(STATUS "Leaving out ${description}: ${package} not found "
                     "(Debian package ${debian}; -D${option}=OFF silences this)")
      set(with OFF)
    endif()
  elseif(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    find_package(${package})
    if(NOT ${package}_FOUND)
      message(FATAL_ERROR "${option} is ON but ${package} was not found: install ${debian}, "
                          "or configure with -D${option}=OFF")
    endif()
    set(with ON)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(with OFF)
  else()
    message(FATAL_ERROR "${option} is '${${option}}': AUTO, ON or OFF")
  endif()
  set(PIXELSHEET_WITH_${part} ${with} PARENT_SCOPE)
endfunction()
