# Installs the build tree into a scratch prefix, then configures, builds and runs a program
# outside the tree against it (tests/package/outside).
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -DVERSION=... [-DFLAGS=...]
#     -P OutsideProject.cmake
# FLAGS go to the outside project's compiler and linker (the sanitizers of a sanitized tree).
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "OutsideProject.cmake needs -D${var}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
# Nothing of the build tree or the source tree is visible to the outside project: only the
# prefix, through CMAKE_PREFIX_PATH (which pkg-config's search is also given).
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/package/outside" -B "${WORK_DIR}/build"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DMESHFILL_VERSION=${VERSION}"
    "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
foreach(program fill_cube_cmake fill_cube_pkgconfig)
  run("${WORK_DIR}/build/${program}")
endforeach()
