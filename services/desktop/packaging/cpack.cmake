# Two Debian packages from one build, one for each install component:
#   kavra-desktop         the terminal program (component "program");
#   kavra-desktop-window  the window module (component "window"), which
#                         needs the program of exactly the same version.
# Library dependencies come from dpkg-shlibdeps. Run in a Release build
# configured with -DCMAKE_INSTALL_PREFIX=/usr: the program looks for the
# module at the path fixed by that prefix.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavra-desktop)
set(CPACK_PACKAGE_VENDOR Kavra)
set(CPACK_PACKAGE_CONTACT "Kavra <destek@kavra.app>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program)
if(KAVRA_WINDOW)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kavra.app)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kavra-desktop)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "keeps local folders synced with Kavra\n\
Kavra is a cloud service for company accounting data. This program keeps\n\
folders on this computer connected to it: it scans each connected folder at\n\
a fixed interval and uploads the files that the server asks for, never\n\
changing or deleting anything in the folder.\n\
.\n\
This package holds the terminal program (connect, run, once, status,\n\
remove), its manual page, bash completion and a systemd user unit that runs\n\
it in the background on machines without a desktop. The window is in\n\
kavra-desktop-window.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS kavra-desktop-window)
# The system service's user is made when the package is configured.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kavra-desktop-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_WINDOW_DEPENDS program)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "window for the Kavra folder sync program\n\
Kavra is a cloud service for company accounting data; kavra-desktop keeps\n\
local folders synced with it.\n\
.\n\
This package holds the desktop window of kavra-desktop (GTK and WebKitGTK),\n\
its desktop entry, icons and AppStream metadata. The program loads it only\n\
when the window is opened.")

include(CPack)
