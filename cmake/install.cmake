# Where `cmake --install` puts the program for a Linux desktop: the executable in bin/, its
# sound module in lib/lunabell/ (GNUInstallDirs' libdir), the menu entry in
# share/applications and the icon in the hicolor theme. Destinations are relative, so the
# prefix and DESTDIR are honoured.
include(GNUInstallDirs)

install(TARGETS lunabell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The sound stack, which the program opens from <bindir>/../<libdir>/lunabell when it first
# plays (cmake/soundmodule.cmake).
install(TARGETS lunabell_sound LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lunabell)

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

# Debian 12's systemd (252) lets a user's timer wake the machine only when the user
# manager holds CAP_WAKE_ALARM. This drop-in for user@.service grants it to every user's
# manager; off by default, since it lets any user's timers wake the machine.
option(LUNABELL_INSTALL_WAKE_DROPIN
  "Install a user@.service drop-in giving user managers CAP_WAKE_ALARM, so that the alarm can wake the machine" OFF)
if(LUNABELL_INSTALL_WAKE_DROPIN)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/lunabell-wake-alarm.conf
    DESTINATION lib/systemd/system/user@.service.d)
endif()
