# Installation and the Debian package (bash scripts/package): both programs in bin, their menu
# entries, the icon in the sizes the program has, the AppStream metainfo, the copyright file and
# the changelog.  Linux only; the Windows build makes its zip in scripts/windows.
include(GNUInstallDirs)

install(TARGETS TempVelmora OrvexaNetAddrSetter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(_packaging ${CMAKE_SOURCE_DIR}/packaging/linux)
install(FILES ${_packaging}/tempvelmora.desktop ${_packaging}/orvexanetaddrsetter.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/example.orvexa.TempVelmora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48)
  install(FILES ${CMAKE_SOURCE_DIR}/src/ui/AppIcon${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME tempvelmora.png)
endforeach()
# Debian wants the changelog of a package without an upstream source as changelog.gz,
# compressed without a time stamp.
set(_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9 -n -c ${_packaging}/changelog OUTPUT_FILE ${_changelog} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${_packaging}/copyright ${_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tempvelmora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tempvelmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvexa)
set(CPACK_PACKAGE_CONTACT "Orvexa <support@orvexa.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not seen in the binaries: the window system's platform plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELMORA_VENDOR_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "process water accounting at a drilling site")
set(CPACK_PACKAGE_DESCRIPTION "TempVelmora polls one or two flow meters on a serial LIN bus
every second, keeps the volumes per day, well and well group, shows
them in a small window with a tray icon and sends them as XML over
TCP to a telemetry receiver.  OrvexaNetAddrSetter, the service tool,
finds the meters on the bus and writes a new bus address into one.")
include(CPack)
