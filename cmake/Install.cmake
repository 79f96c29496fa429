# What `cmake --install` puts under the prefix (GNU install directories) and the Debian package
# that CPack builds from it (`cpack -G DEB` in the build folder): the program, its desktop entry,
# its icon in the hicolor theme (the SVG and PNGs rendered from it at build time) and its
# AppStream metainfo. Tests and benchmarks install nothing.
include(GNUInstallDirs)

set(VANTREL_APP_ID "app.vantrel.desktop")
set(VANTREL_HOMEPAGE "https://vantrel.app" CACHE STRING "Home page named by the AppStream metainfo")
set(VANTREL_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX licence of the program (AppStream metainfo)")
set(VANTREL_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/data/desktop)
set(VANTREL_ICON_SIZES 48 128 256)

# The PNG icons, rendered from the SVG.
find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is needed to render the program's icons (Debian package librsvg2-bin; "
                      "bash scripts/install-deps.sh installs it)")
endif()
set(vantrel_icon_svg ${VANTREL_DESKTOP_DIR}/${VANTREL_APP_ID}.svg)
set(vantrel_icon_pngs "")
foreach(size ${VANTREL_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VANTREL_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio --format=png
            --output=${png} ${vantrel_icon_svg}
    DEPENDS ${vantrel_icon_svg}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND vantrel_icon_pngs ${png})
endforeach()
add_custom_target(vantrel-icons ALL DEPENDS ${vantrel_icon_pngs})

configure_file(${VANTREL_DESKTOP_DIR}/${VANTREL_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${VANTREL_APP_ID}.metainfo.xml @ONLY)

# Runs first: a prefix that cannot be written stops the install before anything is copied, with
# a message that names it (as root, write bits alone never refuse, so the folder is tried).
install(CODE [[
  set(vantrel_target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  set(vantrel_probe "${vantrel_target}/.vantrel-install-probe")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E make_directory "${vantrel_target}"
                  RESULT_VARIABLE vantrel_made OUTPUT_QUIET ERROR_QUIET)
  if(vantrel_made EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E touch "${vantrel_probe}"
                    RESULT_VARIABLE vantrel_made OUTPUT_QUIET ERROR_QUIET)
    file(REMOVE "${vantrel_probe}")
  endif()
  if(NOT vantrel_made EQUAL 0)
    message(FATAL_ERROR "Cannot install Vantrel into \"${vantrel_target}\": the folder cannot be "
                        "created or written. Choose a prefix you may write to (cmake --install BUILD "
                        "--prefix DIR) or run the install with the rights for this one.")
  endif()
]])

install(TARGETS vantrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VANTREL_DESKTOP_DIR}/${VANTREL_APP_ID} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${vantrel_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${VANTREL_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VANTREL_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/${VANTREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. Its runtime dependencies are what dpkg-shlibdeps finds the program linked
# against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_CONTACT "The Vantrel developers <developers@vantrel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal World of Tanks statistics from your own replays")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel builds a personal statistics database from the battle replays that World of Tanks\n"
    "writes, the results of its companion game-client mod and the game installation, and shows\n"
    "the pages to study it: overview, battles, tanks, maps and heat maps, sessions and platoons.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VANTREL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
