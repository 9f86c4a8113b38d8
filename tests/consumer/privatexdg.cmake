# The private XDG tree that a test script runs installed programs in: the consumer's one
# application and its menu configuration, the machine's MIME database (linked,
# read-only), and a home, configuration and cache of its own, below ${WORK_DIR}/xdg.
# Sets xdg to that directory and xdg_env to the `cmake -E env` arguments that point a
# program at it. Expects WORK_DIR and CONSUMER_DIR.
set(xdg ${WORK_DIR}/xdg)
file(COPY ${CONSUMER_DIR}/xdg/data/applications DESTINATION ${xdg}/data)
if(EXISTS /usr/share/mime)
    file(CREATE_LINK /usr/share/mime ${xdg}/data/mime SYMBOLIC)
endif()
file(MAKE_DIRECTORY ${xdg}/home ${xdg}/data-home ${xdg}/config-home ${xdg}/cache-home)
set(xdg_env
    --unset=MOXCADEX --unset=XDG_MENU_PREFIX --unset=XDG_CURRENT_DESKTOP
    --unset=LANGUAGE --unset=LC_ALL --unset=LC_MESSAGES LANG=C
    HOME=${xdg}/home XDG_DATA_HOME=${xdg}/data-home XDG_DATA_DIRS=${xdg}/data
    XDG_CONFIG_HOME=${xdg}/config-home XDG_CONFIG_DIRS=${CONSUMER_DIR}/xdg/config
    XDG_CACHE_HOME=${xdg}/cache-home)
