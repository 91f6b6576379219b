# Installs the build BUILD into the scratch prefix PREFIX and checks that
# every program of PROGRAMS is in bin/ and its manual page in share/man/man1/,
# and the README in share/doc/quorvex/.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(missing "")
if(NOT EXISTS "${PREFIX}/share/doc/quorvex/README.md")
  list(APPEND missing "share/doc/quorvex/README.md")
endif()
foreach(p IN LISTS PROGRAMS)
  foreach(f "bin/${p}" "share/man/man1/${p}.1")
    if(NOT EXISTS "${PREFIX}/${f}")
      list(APPEND missing "${f}")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()
