# Installation in the XDG layout (programs, desktop entries, the icon theme, AppStream metadata) and
# the Debian package made from it by CPack.
include(GNUInstallDirs)

install(TARGETS nalvor nalvor-practice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
  ${CMAKE_SOURCE_DIR}/data/applications/${NALVOR_IDENTIFIER}.desktop
  ${CMAKE_SOURCE_DIR}/data/applications/${NALVOR_IDENTIFIER}.practice.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The release entry takes the project's version and release date.
set(metainfo ${CMAKE_BINARY_DIR}/metainfo/${NALVOR_IDENTIFIER}.metainfo.xml)
configure_file(${CMAKE_SOURCE_DIR}/data/metainfo/${NALVOR_IDENTIFIER}.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon theme: the drawing itself, and raster sizes for desktops that do not scale SVG.
set(icon_svg ${CMAKE_SOURCE_DIR}/data/icons/${NALVOR_IDENTIFIER}.svg)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(theme_icons)
foreach(size 16 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/theme-icons/${size}x${size}/${NALVOR_IDENTIFIER}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/theme-icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
    DEPENDS ${icon_svg})
  list(APPEND theme_icons ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(theme_icons ALL DEPENDS ${theme_icons})

# Only a production build may become a package: a test build talks to a loopback broker, trusts a
# test certificate or accepts WebDriver, none of which may reach a trader's machine.
if(NOT NALVOR_BROKER_HOST STREQUAL "api.derivws.com" OR NOT NALVOR_BROKER_PORT STREQUAL "443"
   OR NALVOR_EXTRA_TRUST_ANCHOR OR NALVOR_AUTOMATION OR NOT NALVOR_TIME_SCALE STREQUAL "1"
   OR NALVOR_SANITIZE OR NALVOR_FUZZ)
  message(STATUS "Not a production build: no package target")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nalvor)
set(CPACK_PACKAGE_VENDOR "${NALVOR_PRODUCT_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Trading terminal and automatic trader for Deriv options")
set(CPACK_PACKAGE_DESCRIPTION
  "Nalvor Software connects a Deriv account, shows the balance, a live tick chart and the recent \
trades, and buys short volatility-index contracts by hand or with an automatic trader under a risk \
manager. Nalvor Software Practice is the same terminal against a simulated market built in.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NALVOR_PRODUCT_NAME} <packages@nalvor.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link come from dpkg-shlibdeps (libnotify and libcanberra among them).
# What no library dependency names: the secret store needs a Secret Service at run time, and the
# alerts' sounds are named in the freedesktop sound theme; without either the terminal still trades.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, sound-theme-freedesktop")
include(CPack)
