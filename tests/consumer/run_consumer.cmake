# Installs the built library into a temporary prefix, then builds an outside program
# against it and runs it. MODE=cmake builds the consumer of this directory with
# find_package(); MODE=pkgconfig compiles the example of the README with the flags
# `pkg-config --cflags --libs MoxService` gives, as the README shows.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed")
endif()
set(flags "")
if(SANITIZE)
    set(flags "-fsanitize=address,undefined")
endif()

if(MODE STREQUAL "pkgconfig")
    # The first C++ block of the README is the example.
    file(READ ${SOURCE_DIR}/README.md readme)
    string(FIND "${readme}" "```cpp\n" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "README.md has no C++ example")
    endif()
    math(EXPR start "${start} + 7")
    string(SUBSTRING "${readme}" ${start} -1 example)
    string(FIND "${example}" "```" end)
    string(SUBSTRING "${example}" 0 ${end} example)
    file(WRITE ${WORK_DIR}/example.cpp "${example}")

    file(GLOB pc_files ${prefix}/*/pkgconfig/MoxService.pc ${prefix}/*/*/pkgconfig/MoxService.pc)
    list(LENGTH pc_files pc_count)
    if(NOT pc_count EQUAL 1)
        message(FATAL_ERROR "expected one MoxService.pc below ${prefix}, found: ${pc_files}")
    endif()
    get_filename_component(pc_dir ${pc_files} DIRECTORY)
    find_program(PKG_CONFIG pkg-config)
    if(NOT PKG_CONFIG)
        message(FATAL_ERROR "pkg-config is not installed (package pkg-config)")
    endif()
    set(ENV{PKG_CONFIG_PATH} ${pc_dir})
    execute_process(COMMAND ${PKG_CONFIG} --variable=prefix MoxService
        OUTPUT_VARIABLE pc_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT pc_prefix STREQUAL prefix)
        message(FATAL_ERROR "MoxService.pc names the prefix \"${pc_prefix}\", installed to ${prefix}")
    endif()
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs MoxService
        OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config --cflags --libs MoxService failed: ${err}")
    endif()
    separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
    execute_process(COMMAND ${CXX} -std=c++17 ${flags} -o ${WORK_DIR}/example ${WORK_DIR}/example.cpp ${pc_flags}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "the README's example does not compile with the pkg-config flags ${pc_flags}:\n${out}${err}")
    endif()
    set(program ${WORK_DIR}/example ${WORK_DIR}/xdg/home/notes.txt)
    # Not in the linker's default path, as for any prefix of the user's own.
    get_filename_component(libdir ${pc_dir} DIRECTORY)
    set(run_env LD_LIBRARY_PATH=${libdir})
else()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_FLAGS=${flags}
        -DCMAKE_EXE_LINKER_FLAGS=${flags}
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "consumer configure failed")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "consumer build failed")
    endif()
    set(program ${WORK_DIR}/build/consumer)
    set(run_env)
endif()

# The program runs in a private XDG tree: its one application and menu, the machine's
# MIME database (linked, read-only), and its own home, configuration and cache.
include(${CONSUMER_DIR}/privatexdg.cmake)
file(WRITE ${xdg}/home/notes.txt "notes\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${xdg_env} ${run_env}
    PATH=${CONSUMER_DIR}/bin DBUS_SESSION_BUS_ADDRESS=unix:path=${xdg}/no-bus
    ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${program} failed: ${out}${err}")
endif()
if(MODE STREQUAL "pkgconfig")
    # The example checks nothing itself; its answers are those of the consumer's checks.
    set(expected "Example Viewer: example-viewer %U\nopens text/plain: Example Viewer (org.example.Viewer.desktop)\npreferred: Example Viewer\nExample Viewer\nstarted process PID\nExample Viewer would run: example-viewer file://${WORK_DIR}/xdg/home/notes.txt https://example.org/\n")
    # A process id differs from run to run.
    string(REGEX REPLACE "started process [1-9][0-9]*\n" "started process PID\n" answered "${out}")
    if(NOT answered STREQUAL expected)
        message(FATAL_ERROR "the README's example answered\n${out}${err}\ninstead of\n${expected}")
    endif()
endif()
message(STATUS "${out}")
