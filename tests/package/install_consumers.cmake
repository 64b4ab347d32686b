# Installs the build into a scratch prefix, checks what was installed, and
# builds and runs the consumer against it each way given in WAYS (comma
# separated): find_package, pkg-config, add_subdirectory. Each consumer walks
# the sample archive and extracts one entry, compared with Info-ZIP's.
#   cmake -DBINARY_DIR=... -DSOURCE_DIR=... -DWORK=... -DWAYS=... -DGENERATOR=...
#         -DVERSION=... -DLIBDIR=... -DINCLUDEDIR=... -DBINDIR=... -DWINDOWS=ON|OFF
#         [-DTOOLCHAIN=...] [-DEMULATOR=...] [-DC_COMPILER=...] -P install_consumers.cmake
set(archive ${SOURCE_DIR}/examples/sample.zip)
set(entry docs/readme.txt)
string(REPLACE "/" "\\" entry_walked "${entry}")  # as the walk delivers names
string(REPLACE "," ";" ways "${WAYS}")
set(prefix ${WORK}/prefix)
set(consumer_source ${SOURCE_DIR}/tests/package/consumer)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n  ${ARGN}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/run)

# ------------------------------------------------------------- the install
run("install" ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
set(package ${LIBDIR}/cmake/torvask)
set(expected ${INCLUDEDIR}/torvask.h ${LIBDIR}/pkgconfig/torvask.pc
             ${package}/torvaskConfig.cmake ${package}/torvaskConfigVersion.cmake ${package}/torvaskTargets.cmake)
if(WINDOWS)
  list(APPEND expected ${BINDIR}/torvask.dll ${LIBDIR}/torvask.dll.a ${LIBDIR}/torvask.def)
else()
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  list(APPEND expected ${INCLUDEDIR}/torvask_posix.h ${LIBDIR}/libtorvask.so.${VERSION}
                       ${LIBDIR}/libtorvask.so.${major} ${LIBDIR}/libtorvask.so)
  # The links: the name programs are linked with, and the SONAME they load.
  foreach(link_target libtorvask.so:libtorvask.so.${major} libtorvask.so.${major}:libtorvask.so.${VERSION})
    string(REPLACE ":" ";" link_target "${link_target}")
    list(GET link_target 0 link)
    list(GET link_target 1 target)
    file(READ_SYMLINK ${prefix}/${LIBDIR}/${link} points_to)
    if(NOT points_to STREQUAL target)
      message(FATAL_ERROR "${LIBDIR}/${link} points to '${points_to}', not ${target}")
    endif()
  endforeach()
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
list(FILTER installed EXCLUDE REGEX "^${package}/torvaskTargets-[a-z]+\\.cmake$")  # per build type
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed into ${prefix}:\n  ${installed}\nexpected:\n  ${expected}")
endif()
message(STATUS "installed: ${installed}")

# What Info-ZIP extracts for the entry.
execute_process(COMMAND unzip -p ${archive} ${entry} OUTPUT_FILE ${WORK}/expected RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "unzip -p ${archive} ${entry} failed (${rc})")
endif()
file(COPY ${archive} DESTINATION ${WORK}/run)

# Runs one consumer in the scratch folder with short relative names (names
# passed to the library hold at most 79 characters), and compares its output.
function(run_consumer way program)
  file(REMOVE ${WORK}/run/${way}.out)
  execute_process(COMMAND ${ARGN} ${program} sample.zip ${entry_walked} ${way}.out
                  WORKING_DIRECTORY ${WORK}/run RESULT_VARIABLE rc OUTPUT_VARIABLE run_output ERROR_VARIABLE run_output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${way}: the consumer failed (${rc}):\n${run_output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/run/${way}.out ${WORK}/expected
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${way}: the extracted ${entry} differs from unzip's\n${run_output}")
  endif()
  message(STATUS "${way}: ${program}\n${run_output}")
endfunction()

set(configure_options -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  list(APPEND configure_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

foreach(way IN LISTS ways)
  set(build ${WORK}/${way})
  if(way STREQUAL "find_package")
    # A cross toolchain searches packages only below its own root, so there
    # the package is named directly.
    if(TOOLCHAIN)
      set(find_option -Dtorvask_DIR=${prefix}/${package})
    else()
      set(find_option -DCMAKE_PREFIX_PATH=${prefix})
    endif()
    run("configure (${way})" ${CMAKE_COMMAND} -S ${consumer_source} -B ${build} ${configure_options} ${find_option})
    run("build (${way})" ${CMAKE_COMMAND} --build ${build})
    if(WINDOWS)
      # A Windows program finds the DLL beside itself.
      file(COPY ${prefix}/${BINDIR}/torvask.dll DESTINATION ${build})
      run_consumer(${way} ${build}/consumer.exe ${EMULATOR})
    else()
      run_consumer(${way} ${build}/consumer)
    endif()
  elseif(way STREQUAL "pkg-config")
    set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
    run("pkg-config --modversion" pkg-config --modversion torvask)
    string(STRIP "${run_output}" pc_version)
    if(NOT pc_version STREQUAL VERSION)
      message(FATAL_ERROR "pkg-config gives version ${pc_version}, not ${VERSION}")
    endif()
    run("pkg-config --cflags --libs" pkg-config --cflags --libs torvask)
    separate_arguments(flags UNIX_COMMAND "${run_output}")
    file(MAKE_DIRECTORY ${build})
    run("compile (${way})" ${C_COMPILER} ${consumer_source}/consumer.c ${flags} -o ${build}/consumer)
    run_consumer(${way} ${build}/consumer ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR})
  elseif(way STREQUAL "add_subdirectory")
    run("configure (${way})" ${CMAKE_COMMAND} -S ${consumer_source} -B ${build} ${configure_options}
        -DTORVASK_SOURCE_DIR=${SOURCE_DIR})
    run("build (${way})" ${CMAKE_COMMAND} --build ${build})
    run_consumer(${way} ${build}/consumer)
  else()
    message(FATAL_ERROR "unknown way ${way}")
  endif()
endforeach()
