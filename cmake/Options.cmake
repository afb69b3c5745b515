# Warnings, instruction-set baseline and sanitizers. Applied per target through a
# function rather than an interface library, so the installed libraries carry no
# link dependency on a build-only target.
set(PIXELSHEET_COMPILE_FLAGS -Wall -Wextra -Wshadow -Wold-style-cast)
if(PIXELSHEET_WERROR)
  list(APPEND PIXELSHEET_COMPILE_FLAGS -Werror)
endif()

# The x86-64-v2 baseline (SSE3 to SSE4.2, POPCNT), which the build then asks of
# its processor: the effects' SSE4.1 kernels are compiled for it rather than in
# target regions, so they need no run-time check (effects/CMakeLists.txt builds the
# vector kernels only with it), and the graphics layer's portable row vectors
# become SSSE3 byte shuffles and SSE4.1 32-bit multiplies. A compiler without it
# gets SSE3, whose fisttp truncates the reference loops' long double without
# reloading the x87 control word at every conversion.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-march=x86-64-v2 PIXELSHEET_HAVE_V2)
  if(PIXELSHEET_HAVE_V2)
    list(APPEND PIXELSHEET_COMPILE_FLAGS -march=x86-64-v2)
  else()
    list(APPEND PIXELSHEET_COMPILE_FLAGS -msse3)
  endif()
endif()

set(PIXELSHEET_LINK_FLAGS "")
if(PIXELSHEET_SANITIZE)
  list(APPEND PIXELSHEET_COMPILE_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  list(APPEND PIXELSHEET_LINK_FLAGS -fsanitize=address,undefined)
endif()

function(pixelsheet_target_options target)
  target_compile_options(${target} PRIVATE ${PIXELSHEET_COMPILE_FLAGS})
  if(PIXELSHEET_LINK_FLAGS)
    target_link_options(${target} PRIVATE ${PIXELSHEET_LINK_FLAGS})
  endif()
endfunction()

# The install folders, which the libraries' include paths name as well.
include(GNUInstallDirs)

# Generated public headers (<pixelsheet/Version.h>), installed with the others.
set(PIXELSHEET_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/generated/include)

# An installed library: what its headers need travels with it (C++20), and a
# shared build names its ABI by the major version (libpixelsheet.so.1).
function(pixelsheet_library_options target)
  pixelsheet_target_options(${target})
  # Silent conversions in the libraries' own code are where a pixel's byte would
  # wrap; every narrowing there is written out.
  target_compile_options(${target} PRIVATE -Wconversion)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
