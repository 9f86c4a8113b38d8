# Debian packages from the install rules: `cpack -G DEB` in a build directory makes
#   moxservice      the library, the tools, their manual pages and bash completion;
#   moxservice-dev  the headers, the library's link name, the CMake and pkg-config files.
# The runtime package depends on what dpkg-shlibdeps finds the binaries linked to (the
# Qt 6 Core and Xml runtime packages among them), the development package on the runtime
# package of the same version and on Qt's development files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moxservice)
set(CPACK_PACKAGE_VENDOR MoxService)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "registry of the applications installed on a desktop")
if(NOT CPACK_PACKAGE_CONTACT)
    set(CPACK_PACKAGE_CONTACT "MoxService developers <moxservice@example.org>")
endif()
# The install step runs with the prefix /usr and writes below a staging DESTDIR, so the
# files that name the prefix (the pkg-config file) name /usr. Configured with
# -DCMAKE_INSTALL_PREFIX=/usr, the library goes to the multiarch directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME moxservice)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Later releases of the same major version keep the library's interface.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "registry of the applications installed on a desktop
 MoxService reads the desktop entry files, the shared MIME database, the
 association files and the menu files of a desktop into one memory-mapped
 database, and answers programs from it: applications by name, the
 applications for a MIME type and the preferred one, the application menu.
 .
 This package holds the library and the tools moxapps and moxbuildcadex6.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME moxservice-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "moxservice (= ${PROJECT_VERSION}), qt6-base-dev (>= ${MOX_QT_MIN_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "registry of the applications installed on a desktop (development files)
 The headers of the MoxService library, its CMake package and its pkg-config
 file.")

include(CPack)
