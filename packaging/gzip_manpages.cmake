# Run by CPack between staging the installed files and making the Debian
# package: compresses the manual pages as Debian packages ship them
# (gzip -9n: no name or time stamp, so that the package is the same from
# build to build). `cmake --install` itself leaves the pages as they are.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
list(FILTER pages INCLUDE REGEX "/share/man/man1/[^/]*\\.1$")
if(NOT pages)
  message(FATAL_ERROR "no manual pages under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
find_program(GZIP gzip REQUIRED)
foreach(page IN LISTS pages)
  execute_process(COMMAND "${GZIP}" -9nf "${page}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${rc}")
  endif()
endforeach()
