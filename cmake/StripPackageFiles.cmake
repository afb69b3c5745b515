# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): strips the gathered files
# as Debian's own packages are stripped. Programs and shared libraries lose their
# symbols and the .comment and .note sections; static libraries their debugging
# information and those sections, with deterministic archive headers.
if(NOT CPACK_PIXELSHEET_STRIP)
  return()
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(count 0)
foreach(file IN LISTS files)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 8 HEX)
  if(magic STREQUAL "213c617263683e0a")  # "!<arch>\n"
    set(args --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives)
  elseif(magic MATCHES "^7f454c46")  # ELF
    set(args --strip-unneeded --remove-section=.comment --remove-section=.note)
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_PIXELSHEET_STRIP}" ${args} "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip ${args} ${file}: ${status}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
message(STATUS "Stripped ${count} programs and libraries for packing")
