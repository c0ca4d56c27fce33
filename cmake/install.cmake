# --- install: the usual file system layout, and the Debian package ---------------
# /usr/bin/ravelin and /usr/bin/ravelin-signal; the files the console ships beside
# itself under /usr/lib/ravelin (the console finds them from its own folder,
# ../lib/ravelin, and so takes its application folder from the user's data folder);
# the desktop entry, icons, AppStream metadata, manual pages and the signalling
# server's systemd unit (not enabled by the package).
include(GNUInstallDirs)
set(RAVELIN_APP_ID com.brackwell.ravelin)
# `cmake --install` and CPack install what is built; they never build it themselves.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS ravelin ravelin-signal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS lib/registra.sh DESTINATION ${CMAKE_INSTALL_LIBDIR}/ravelin/lib)

install(FILES packaging/${RAVELIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(packaging/${RAVELIN_APP_ID}.metainfo.xml ${CMAKE_CURRENT_BINARY_DIR}/packaging/${RAVELIN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${RAVELIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES packaging/icons/${RAVELIN_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size 16 24 32 48 64 128 256)
  install(FILES packaging/icons/${RAVELIN_APP_ID}-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${RAVELIN_APP_ID}.png)
endforeach()
install(FILES packaging/ravelin-signal.service DESTINATION lib/systemd/system)
# Lets the operator at the station's seat read jog/shuttle controllers, levers,
# keypads and MIDI controllers (never a keyboard or a mouse).
install(FILES scripts/70-ravelin-controllers.rules DESTINATION lib/udev/rules.d)

# Manual pages and the package's documents, compressed as Debian keeps them.
find_program(GZIP gzip REQUIRED)
set(_compressed "")
foreach(_doc ravelin.1 ravelin-signal.1 changelog)
  configure_file(packaging/${_doc} ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_doc} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_doc}.gz
    COMMAND ${GZIP} -9nfk ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_doc}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_doc} VERBATIM)
  list(APPEND _compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging/${_doc}.gz)
endforeach()
add_custom_target(ravelin_docs ALL DEPENDS ${_compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/ravelin.1.gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/ravelin-signal.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: `sh scripts/package.sh` makes build/ravelin_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ravelin)
set(CPACK_PACKAGE_VENDOR Brackwell)
set(CPACK_PACKAGE_CONTACT "RAVELIN support <suporte@brackwell.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "instant-replay console for live sports production")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION "RAVELIN records up to four cameras into a recording project, logs marks
with a tag, a stage, the match clock, cue points and a thumbnail per
camera, replays any mark from any camera in slow motion, builds playlists,
and switches the program output (live cameras, replay, playlist,
background) to its outputs.

The package also holds ravelin-signal, the signalling server and viewer
page for the console's WebRTC output, with a systemd service that is
installed disabled.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brackwell.example/ravelin")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared libraries do not name: the GStreamer elements the engine makes by
# name, the Qt plug-ins for the display and for SQLite.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-libav, gstreamer1.0-nice, qt6-qpa-plugins, libqt6sql6-sqlite")
# The display's video sink, and Qt SQL's driver for the stations' shared event log.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-x, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
