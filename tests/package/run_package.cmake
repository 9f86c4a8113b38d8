# Makes the Debian packages of the build directory with `cpack -G DEB`, checks their
# dependencies and contents, extracts them into a temporary root and runs the tools
# from there, against the extracted library, in a private XDG tree.
# Expects BUILD_DIR, WORK_DIR, CONSUMER_DIR (its XDG fixture), LIBDIR, VERSION.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command} failed (${rc}):\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

function(require text pattern what)
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "${what}:\n${text}")
    endif()
endfunction()

run(cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR})
file(REMOVE_RECURSE ${WORK_DIR}/_CPack_Packages)
file(GLOB runtime ${WORK_DIR}/moxservice_${VERSION}_*.deb)
file(GLOB development ${WORK_DIR}/moxservice-dev_${VERSION}_*.deb)
if(NOT runtime OR NOT development)
    file(GLOB made ${WORK_DIR}/*)
    message(FATAL_ERROR "cpack made ${made} instead of moxservice_${VERSION} and moxservice-dev_${VERSION}")
endif()

# Dependencies: the Qt runtime packages the binaries link to (found by dpkg-shlibdeps);
# the development files need the library of the same version and Qt's own.
run(dpkg-deb --field ${runtime} Depends)
require("${out}" "(^|, )libqt6core6( |,|$)" "moxservice does not depend on libqt6core6")
require("${out}" "(^|, )libqt6xml6( |,|$)" "moxservice does not depend on libqt6xml6")
run(dpkg-deb --field ${development} Depends)
require("${out}" "(^|, )moxservice \\(= ${VERSION}\\)" "moxservice-dev does not depend on moxservice ${VERSION}")
require("${out}" "(^|, )qt6-base-dev( |,|$)" "moxservice-dev does not depend on qt6-base-dev")

# Contents: every installed file in its package, nothing outside /usr. The completion
# lies where this machine's bash-completion looks.
set(completions usr/share/bash-completion/completions)
execute_process(COMMAND pkg-config --variable=completionsdir bash-completion
    OUTPUT_VARIABLE looked OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0 AND looked MATCHES "^/usr/(.+)$")
    set(completions usr/${CMAKE_MATCH_1})
endif()
set(runtime_files
    usr/bin/moxapps usr/bin/moxbuildcadex6 usr/${LIBDIR}/libMoxService.so.${major} usr/${LIBDIR}/libMoxService.so.${VERSION}
    usr/share/man/man1/moxapps.1 usr/share/man/man1/moxbuildcadex6.1
    ${completions}/moxapps ${completions}/moxbuildcadex6)
set(development_files
    usr/include/MoxService/moxservice.h usr/include/MoxService/moxapplicationtrader.h usr/${LIBDIR}/libMoxService.so
    usr/${LIBDIR}/cmake/MoxService/MoxServiceConfig.cmake usr/${LIBDIR}/cmake/MoxService/MoxServiceTargets.cmake
    usr/${LIBDIR}/pkgconfig/MoxService.pc)
foreach(package runtime development)
    run(dpkg-deb --contents ${${package}})
    set(listing "${out}")
    foreach(file ${${package}_files})
        require("${listing}" " \\./${file}( |\n)" "${${package}} lacks ${file}")
    endforeach()
    string(REGEX MATCHALL " \\./[^ \n]*" paths "${listing}")
    foreach(path ${paths})
        if(NOT path MATCHES "^ \\./(usr/.*)?$" OR path MATCHES "^ \\./usr/local/")
            message(FATAL_ERROR "${${package}} holds${path}, outside /usr")
        endif()
    endforeach()
    run(dpkg-deb -x ${${package}} ${WORK_DIR}/root)
endforeach()

set(root ${WORK_DIR}/root)
file(READ ${root}/usr/${LIBDIR}/pkgconfig/MoxService.pc pc)
require("${pc}" "(^|\n)prefix=/usr\n" "MoxService.pc does not name the prefix /usr")
# No path of the build directory is left in the binaries.
foreach(binary usr/bin/moxapps usr/bin/moxbuildcadex6 usr/${LIBDIR}/libMoxService.so.${VERSION})
    run(readelf --dynamic ${root}/${binary})
    string(FIND "${out}" "${BUILD_DIR}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${binary} names the build directory:\n${out}")
    endif()
endforeach()

# The tools run from the extracted copy, on its library, in a private XDG tree with one
# application and the machine's MIME database.
include(${CONSUMER_DIR}/privatexdg.cmake)
set(env ${CMAKE_COMMAND} -E env ${xdg_env} LD_LIBRARY_PATH=${root}/usr/${LIBDIR})
run(${env} ldd ${root}/usr/bin/moxapps)
require("${out}" "libMoxService\\.so\\.${major} => ${root}/usr/${LIBDIR}/libMoxService\\.so\\.${major}" "moxapps does not load the extracted library")
run(${env} ${root}/usr/bin/moxbuildcadex6)
require("${out}" ": 1 applications, " "moxbuildcadex6 built no database of one application")
run(${env} ${root}/usr/bin/moxapps --json status)
require("${out}" "\"applications\": 1,.*\"fresh\": true,.*\"version\": 1" "moxapps does not find the database just built")
run(${env} ${root}/usr/bin/moxapps show org.example.Viewer)
require("${out}" "Exec: +example-viewer %U" "moxapps does not show the one application")
file(REMOVE_RECURSE ${root} ${xdg})
message(STATUS "packages: ${runtime} ${development}")
