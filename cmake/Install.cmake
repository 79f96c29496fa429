# What `cmake --install` puts under the prefix (GNU install directories) and the Debian package
# that CPack builds from it (`cpack -G DEB` in the build folder): the program (stripped), its
# desktop entry, its icon in the hicolor theme (the SVG and PNGs rendered from it at build time),
# its AppStream metainfo, its manual page, and its copyright notices and changelog. The program's
# target builds every file that is installed, so that installing works right after building it.
# Tests and benchmarks install nothing.
include(GNUInstallDirs)

set(VANTREL_APP_ID "app.vantrel.desktop")
set(VANTREL_LICENSE "GPL-3.0-or-later")
set(VANTREL_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/data/desktop)
set(VANTREL_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/data/package)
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

# The package's documents: the copyright notices (the program's and those of every part bundled
# into it, the interface's npm packages read from its lockfile and installed folder), and the
# changelog and manual page, compressed as Debian keeps them (gzip -9n: no name, no time).
find_program(VANTREL_GZIP gzip REQUIRED)
set(vantrel_doc ${CMAKE_BINARY_DIR}/doc)
configure_file(${VANTREL_PACKAGE_DIR}/changelog.in ${vantrel_doc}/changelog @ONLY)
configure_file(${VANTREL_PACKAGE_DIR}/vantrel.1 ${vantrel_doc}/vantrel.1 @ONLY)
foreach(doc changelog vantrel.1)
  add_custom_command(
    OUTPUT ${vantrel_doc}/${doc}.gz
    COMMAND ${VANTREL_GZIP} -9nkf ${vantrel_doc}/${doc}
    DEPENDS ${vantrel_doc}/${doc}
    COMMENT "Compressing ${doc}"
    VERBATIM)
endforeach()
set(vantrel_ui ${CMAKE_SOURCE_DIR}/ui)
if(TARGET vantrel_ui_modules)
  # The lockfile's packages are read from the folder npm ci fills for the window's build.
  add_custom_command(
    OUTPUT ${vantrel_doc}/copyright
    COMMAND ${VANTREL_NODE} ${CMAKE_SOURCE_DIR}/cmake/copyright.mjs --lock ${vantrel_ui}/package-lock.json
            --modules ${vantrel_ui}/node_modules --head ${VANTREL_PACKAGE_DIR}/copyright.head
            --out ${vantrel_doc}/copyright
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/copyright.mjs ${VANTREL_PACKAGE_DIR}/copyright.head
            ${vantrel_ui}/package-lock.json ${vantrel_ui}/node_modules/.package-lock.json
    COMMENT "Writing the copyright notices"
    VERBATIM)
else()
  # A build without the window bundles no interface: the program's notices alone.
  set(NPM_BUILD_TOOLS "none (this build has no window)")
  configure_file(${VANTREL_PACKAGE_DIR}/copyright.head ${vantrel_doc}/copyright @ONLY)
endif()
add_custom_target(vantrel-docs ALL
  DEPENDS ${vantrel_doc}/copyright ${vantrel_doc}/changelog.gz ${vantrel_doc}/vantrel.1.gz)
if(TARGET vantrel_ui_modules)
  add_dependencies(vantrel-docs vantrel_ui_modules)
endif()
add_dependencies(vantrel vantrel-icons vantrel-docs)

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
# The build keeps its debug information (for a debugger on build/app/vantrel); the installed copy
# is stripped of it, as Debian ships programs.
install(CODE "set(vantrel_strip \"${CMAKE_STRIP}\")")
install(CODE [[
  set(vantrel_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/vantrel")
  if(vantrel_strip AND EXISTS "${vantrel_bin}")
    execute_process(COMMAND "${vantrel_strip}" --strip-unneeded --remove-section=.comment
                            --remove-section=.note "${vantrel_bin}" RESULT_VARIABLE vantrel_stripped)
    if(NOT vantrel_stripped EQUAL 0)
      message(FATAL_ERROR "Cannot strip the installed program ${vantrel_bin}")
    endif()
  endif()
]])
install(FILES ${VANTREL_DESKTOP_DIR}/${VANTREL_APP_ID} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${vantrel_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${VANTREL_ICON_SIZES})
  install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${VANTREL_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/${VANTREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${vantrel_doc}/vantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vantrel_doc}/copyright ${vantrel_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)

# The Debian package. Its runtime dependencies are what dpkg-shlibdeps finds the program linked
# against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantrel developers")
set(CPACK_PACKAGE_CONTACT "The Vantrel developers <developers@vantrel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal World of Tanks statistics from your own replays")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel builds a personal statistics database from the battle replays that\n"
    "World of Tanks writes, the results of its companion game-client mod and the\n"
    "game installation, and shows the pages to study it: overview, battles, tanks,\n"
    "maps and heat maps, sessions and platoons.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
