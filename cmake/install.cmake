# Where `cmake --install` puts the program for a Linux desktop: the executable in bin/,
# the menu entry in share/applications and the icon in the hicolor theme. Destinations are
# relative, so the prefix and DESTDIR are honoured.
include(GNUInstallDirs)

install(TARGETS lunabell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/ui/res/lunabell.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The program's icon: scalable, for any size the desktop draws it at, and as PNGs at the
# sizes it asks for most (the pixel art at 16 and 32, renderings of the scalable one above).
install(FILES ${CMAKE_SOURCE_DIR}/ui/res/icons/hicolor/scalable/apps/lunabell.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(LB_ICON_SIZES 16 32 48 64 128 256)
foreach(size IN LISTS LB_ICON_SIZES)
  install(FILES ${CMAKE_SOURCE_DIR}/ui/res/icons/hicolor/${size}x${size}/apps/lunabell.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
