# Installs the built library into a temporary prefix, then configures, builds and runs
# the outside consumer against it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed")
endif()
set(flags "")
if(SANITIZE)
    set(flags "-fsanitize=address,undefined")
endif()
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
# The consumer runs in a private XDG tree: its one application and menu, the machine's
# MIME database (linked, read-only), and its own home, configuration and cache.
set(xdg ${WORK_DIR}/xdg)
file(COPY ${CONSUMER_DIR}/xdg/data/applications DESTINATION ${xdg}/data)
if(EXISTS /usr/share/mime)
    file(CREATE_LINK /usr/share/mime ${xdg}/data/mime SYMBOLIC)
endif()
file(MAKE_DIRECTORY ${xdg}/home ${xdg}/data-home ${xdg}/config-home ${xdg}/cache-home)
execute_process(COMMAND ${CMAKE_COMMAND} -E env
    --unset=MOXCADEX --unset=XDG_MENU_PREFIX --unset=XDG_CURRENT_DESKTOP
    --unset=LANGUAGE --unset=LC_ALL --unset=LC_MESSAGES LANG=C
    HOME=${xdg}/home XDG_DATA_HOME=${xdg}/data-home XDG_DATA_DIRS=${xdg}/data
    XDG_CONFIG_HOME=${xdg}/config-home XDG_CONFIG_DIRS=${CONSUMER_DIR}/xdg/config
    XDG_CACHE_HOME=${xdg}/cache-home
    PATH=${CONSUMER_DIR}/bin DBUS_SESSION_BUS_ADDRESS=unix:path=${xdg}/no-bus
    ${WORK_DIR}/build/consumer
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "consumer run failed: ${out}${err}")
endif()
message(STATUS "${out}")
