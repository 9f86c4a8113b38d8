# Run by the install step: writes MoxService.pc for the prefix being installed to and
# installs it. The prefix is only known now: `cmake --install --prefix` and packaging
# choose it after configuring. Expects MOX_PC_TEMPLATE, MOX_PC_WORK_DIR, MOX_PC_LIBDIR,
# MOX_PC_INCLUDEDIR, PROJECT_VERSION and MOX_QT_MIN_VERSION. Not a function: the file
# it installs must reach the install manifest of the caller's scope.
set(MOX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(mox_pc_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${MOX_PC_${mox_pc_dir}}")
        set(MOX_PC_${mox_pc_dir}_VALUE "${MOX_PC_${mox_pc_dir}}")
        set(MOX_PC_${mox_pc_dir}_PATH "${MOX_PC_${mox_pc_dir}}")
    else()
        set(MOX_PC_${mox_pc_dir}_VALUE "\${prefix}/${MOX_PC_${mox_pc_dir}}")
        set(MOX_PC_${mox_pc_dir}_PATH "${MOX_PC_PREFIX}/${MOX_PC_${mox_pc_dir}}")
    endif()
endforeach()
# Installs to other prefixes may run at the same time: each writes its own copy.
string(MD5 mox_pc_key "$ENV{DESTDIR}${MOX_PC_PREFIX}")
set(mox_pc_generated "${MOX_PC_WORK_DIR}/${mox_pc_key}/MoxService.pc")
configure_file("${MOX_PC_TEMPLATE}" "${mox_pc_generated}" @ONLY)
file(INSTALL DESTINATION "${MOX_PC_LIBDIR_PATH}/pkgconfig" TYPE FILE FILES "${mox_pc_generated}")
