# Run at install time (see CMakeLists.txt): the files that name the installed program or the
# session's autostart folder, which only the install prefix decides.
set(QUILLBOX_INSTALLED_PROGRAM "${CMAKE_INSTALL_PREFIX}/${bindir}/quillbox")
configure_file("${source_dir}/${app_id}.service.in" "${staging_dir}/${app_id}.service" @ONLY)
file(INSTALL "${staging_dir}/${app_id}.service" DESTINATION "${CMAKE_INSTALL_PREFIX}/${datadir}/dbus-1/services")

# Desktop sessions read autostart entries from /etc/xdg only, also for programs in /usr/local.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(autostart_dir /etc/xdg/autostart)
else()
  set(autostart_dir "${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")
endif()
file(INSTALL "${source_dir}/autostart.desktop" DESTINATION "${autostart_dir}" RENAME "${app_id}.desktop")
