# Debian packages, built by CPack's DEB generator (`make package` runs scripts/package):
# `tavik` (the desktop program with its menu entry, icons, file types, AppStream data
# and man page) and, once its target exists, `tavik-cloud` (the service with its systemd
# unit and system user). Dependencies come from dpkg-shlibdeps. The icons and man pages
# are made here from their one source each.
find_program(RSVG_CONVERT rsvg-convert)
find_program(SCDOC scdoc)
find_program(GZIP gzip)
if(NOT RSVG_CONVERT OR NOT SCDOC OR NOT GZIP)
  message(STATUS "Debian packages: rsvg-convert, scdoc or gzip missing; no packaging")
  return()
endif()

set(pkg_src ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
set(TAVIK_ICON_SIZES 16 24 32 48 64 128 256 512)
set(pkg_files)

# Icons: PNG renderings of the one SVG.
foreach(size ${TAVIK_ICON_SIZES})
  set(png ${pkg_out}/icons/${size}/tavik.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/icons/${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${pkg_src}/tavik/tavik.svg
    DEPENDS ${pkg_src}/tavik/tavik.svg
    COMMENT "Rendering the ${size}px icon")
  list(APPEND pkg_files ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
endforeach()

# Compressed the way Debian wants (-n: no name or time stamp, so builds repeat). The
# commands go through the shell (no VERBATIM) for their pipes and redirections.
function(tavik_gzip_man scd section out_var)
  get_filename_component(name ${scd} NAME_WE)
  set(gz ${pkg_out}/man/${name}.${section}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_out}/man
    COMMAND ${SCDOC} < ${scd} | ${GZIP} -9n > ${gz}
    DEPENDS ${scd}
    COMMENT "Generating the ${name}(${section}) man page")
  set(${out_var} ${gz} PARENT_SCOPE)
endfunction()

function(tavik_gzip_file src out)
  add_custom_command(OUTPUT ${out}
    COMMAND ${GZIP} -9nc ${src} > ${out}
    DEPENDS ${src})
endfunction()

tavik_gzip_man(${pkg_src}/tavik/tavik.1.scd 1 tavik_man)
tavik_gzip_file(${pkg_src}/tavik/changelog ${pkg_out}/changelog.gz)
list(APPEND pkg_files ${tavik_man} ${pkg_out}/changelog.gz)

install(TARGETS tavik RUNTIME DESTINATION bin COMPONENT desktop)
install(FILES ${pkg_src}/tavik/org.tavik.Tavik.desktop DESTINATION share/applications COMPONENT desktop)
install(FILES ${pkg_src}/tavik/org.tavik.Tavik.metainfo.xml DESTINATION share/metainfo COMPONENT desktop)
install(FILES ${pkg_src}/tavik/tavik-mime.xml DESTINATION share/mime/packages RENAME tavik.xml COMPONENT desktop)
install(FILES ${pkg_src}/tavik/tavik.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT desktop)
install(FILES ${tavik_man} DESTINATION share/man/man1 COMPONENT desktop)
install(FILES ${pkg_src}/tavik/copyright ${pkg_out}/changelog.gz DESTINATION share/doc/tavik COMPONENT desktop)

set(components desktop)
if(TARGET tavik-cloud AND NOT EXISTS ${pkg_src}/tavik-cloud/tavik-cloud.service)
  message(WARNING "Debian packages: packaging/tavik-cloud/tavik-cloud.service is missing; no tavik-cloud package")
elseif(TARGET tavik-cloud)
  tavik_gzip_man(${pkg_src}/tavik-cloud/tavik-cloud.8.scd 8 cloud_man)
  list(APPEND pkg_files ${cloud_man})
  install(TARGETS tavik-cloud RUNTIME DESTINATION bin COMPONENT cloud)
  install(FILES ${cloud_man} DESTINATION share/man/man8 COMPONENT cloud)
  install(FILES ${pkg_src}/tavik/copyright ${pkg_out}/changelog.gz DESTINATION share/doc/tavik-cloud COMPONENT cloud)
  # Debian 12 keeps systemd units under /lib (its usr-merge is done by symlinks).
  # The tree's unit names a hand-installed binary under /usr/local; the package's is in /usr/bin.
  file(READ ${pkg_src}/tavik-cloud/tavik-cloud.service unit)
  string(REPLACE "/usr/local/bin/tavik-cloud" "/usr/bin/tavik-cloud" unit "${unit}")
  file(WRITE ${pkg_out}/tavik-cloud.service "${unit}")
  install(FILES ${pkg_out}/tavik-cloud.service DESTINATION /lib/systemd/system COMPONENT cloud)
  install(DIRECTORY DESTINATION /etc/tavik-cloud COMPONENT cloud)
  list(APPEND components cloud)
endif()

add_custom_target(packaging_files ALL DEPENDS ${pkg_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "tavik developers <packages@tavik.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME tavik)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "mind maps kept as files in a folder of your own
tavik is a mind-map editor for students, teachers and note-takers. You pick
a folder, the vault, and tavik keeps your maps in it as .tavi files, with
attachments, version history, a trash, full-text search, backlinks, share
packages and skins. The same program serves a browser on the loopback
interface (tavik serve) and runs an MCP server (tavik mcp).")
# The file manager's associations, the menu and the icons are refreshed by the triggers
# of shared-mime-info, desktop-file-utils and the icon cache; no maintainer scripts.

set(CPACK_DEBIAN_CLOUD_PACKAGE_NAME tavik-cloud)
set(CPACK_DEBIAN_CLOUD_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_CLOUD_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CLOUD_DESCRIPTION "self-hostable cloud service for tavik
tavik-cloud keeps accounts, vault backups and meeting rooms for the tavik
mind-map editor and relays its cloud AI and web search. It runs as the
system user tavik-cloud under systemd, with its data in /var/lib/tavik-cloud
and its configuration in /etc/tavik-cloud.")
set(CPACK_DEBIAN_CLOUD_PACKAGE_CONTROL_EXTRA
  ${pkg_src}/tavik-cloud/postinst ${pkg_src}/tavik-cloud/prerm ${pkg_src}/tavik-cloud/postrm)
set(CPACK_DEBIAN_CLOUD_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# The packages as a user's system meets them (tests/package/package_test.py).
find_program(LINTIAN lintian)
if(LINTIAN)
  add_test(NAME debian_packages
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/package/package_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_packages PROPERTIES TIMEOUT 1200)
endif()
