# The Linux package: the program, its menu entry, its icon in every size of the
# ICO (decoded from it at build time) and the Debian documents, as a .deb by CPack.
find_program(ICOTOOL icotool REQUIRED)
set(ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(ICON_SIZES 16 32 48 64 128 256)
set(ICON_PNGS)
foreach(size IN LISTS ICON_SIZES)
  list(APPEND ICON_PNGS ${ICON_DIR}/${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${ICON_PNGS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -DICOTOOL=${ICOTOOL} -DICO=${CMAKE_SOURCE_DIR}/assets/receiver.ico
          -DOUT=${ICON_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/extract_icons.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/receiver.ico ${CMAKE_SOURCE_DIR}/cmake/extract_icons.cmake
  VERBATIM)
# The Debian changelog of a native package: one entry for this version.
set(CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
string(TIMESTAMP now "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/changelog
  "vantor-receiver (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
  " -- vantor-receiver maintainers <maintainers@vantor-receiver.invalid>  ${now}\n")
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/changelog)
add_custom_target(package_icons ALL DEPENDS ${ICON_PNGS})
# The manual pages, English and Russian, and the AppStream metadata, with this
# version in them; manual pages go compressed, as Debian wants them.
set(APPSTREAM_ID invalid.vantor_receiver.VantorReceiver)
set(VERSION ${PROJECT_VERSION})
foreach(lang en ru)
  if(lang STREQUAL "ru")
    set(src ${CMAKE_SOURCE_DIR}/packaging/linux/vantor-receiver.ru.1)
  else()
    set(src ${CMAKE_SOURCE_DIR}/packaging/linux/vantor-receiver.1)
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man/${lang})
  configure_file(${src} ${CMAKE_BINARY_DIR}/man/${lang}/vantor-receiver.1 @ONLY)
  execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${lang}/vantor-receiver.1)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/vantor-receiver.metainfo.xml
               ${CMAKE_BINARY_DIR}/${APPSTREAM_ID}.metainfo.xml @ONLY)

include(GNUInstallDirs)
install(TARGETS vantor-receiver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/vantor-receiver.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/${APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_BINARY_DIR}/man/en/vantor-receiver.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/man/ru/vantor-receiver.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
foreach(size IN LISTS ICON_SIZES)
  install(FILES ${ICON_DIR}/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vantor-receiver.png)
endforeach()
# The copyright file: this project and the works built into the program, with
# their licences as Debian's packages of them state them.
set(COPYRIGHT ${CMAKE_BINARY_DIR}/copyright)
add_custom_command(OUTPUT ${COPYRIGHT}
  COMMAND ${DEBIAN_PYTHON} ${CMAKE_SOURCE_DIR}/packaging/notices.py deb ${COPYRIGHT}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/notices.py ${CMAKE_SOURCE_DIR}/LICENSE VERBATIM)
add_custom_target(package_copyright ALL DEPENDS ${COPYRIGHT})
install(FILES ${COPYRIGHT} ${CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantor-receiver)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor-receiver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vantor-receiver maintainers <maintainers@vantor-receiver.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "types the codes a phone scans into the focused window")
set(CPACK_PACKAGE_DESCRIPTION
  "A phone running a code-scanner app connects over TCP port 38300 and sends
UTF-8 text lines; each line is typed into the window that has the keyboard
focus, followed by Enter. Works in X11 and XWayland windows, in native
Wayland windows on wlroots compositors (sway and others) and, through the
RemoteDesktop portal, on GNOME and KDE Plasma.")
set(CPACK_PACKAGE_CONTACT "maintainers@vantor-receiver.invalid")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
