# Where `cmake --install` puts each piece. The viewer finds its reader page in the assets folder
# beside its own executable (after resolving symbolic links), so the executable and the page
# share a private folder and the command on PATH is a relative symbolic link to it.
include(GNUInstallDirs)

# The man pages and the metainfo carry the project's version.
set(tarnleaf_configured ${PROJECT_BINARY_DIR}/configured)
configure_file(${PROJECT_SOURCE_DIR}/man/tarnleaf.1 ${tarnleaf_configured}/tarnleaf.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/tarnleaf-console.1 ${tarnleaf_configured}/tarnleaf-inspect.1
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/viewer/resources/io.github.kestrelbay.Tarnleaf.metainfo.xml
               ${tarnleaf_configured}/io.github.kestrelbay.Tarnleaf.metainfo.xml @ONLY)
set(TARNLEAF_INSTALL_PRIVATE_DIR "lib/tarnleaf" CACHE STRING
    "Folder, relative to the prefix, for the viewer executable and its reader page")

install(TARGETS tarnleaf-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The built-in pugixml is linked into both programs, and its licence asks for its notice to go
# with them.
if(NOT TARNLEAF_SYSTEM_PUGIXML)
  install(FILES ${PROJECT_SOURCE_DIR}/third_party/pugixml/LICENSE.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME pugixml-LICENSE.md)
endif()
# The console program's page, installed under the program's own name.
install(FILES ${tarnleaf_configured}/tarnleaf-inspect.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TARGET tarnleaf)
  install(TARGETS tarnleaf RUNTIME DESTINATION ${TARNLEAF_INSTALL_PRIVATE_DIR})
  file(RELATIVE_PATH tarnleaf_link_target "/prefix/${CMAKE_INSTALL_BINDIR}"
       "/prefix/${TARNLEAF_INSTALL_PRIVATE_DIR}/tarnleaf")
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarnleaf\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${tarnleaf_link_target}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ${tarnleaf_link_target}\")")

  if(TARGET reader_assets)
    # Only what the viewer may serve; a bundle folder of an older build can hold CMake files.
    install(DIRECTORY ${CMAKE_BINARY_DIR}/assets/
            DESTINATION ${TARNLEAF_INSTALL_PRIVATE_DIR}/assets
            FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.js" PATTERN "*.mjs"
                           PATTERN "*.json" PATTERN "*.woff2" PATTERN "*.woff" PATTERN "*.ttf"
                           PATTERN "*.svg" PATTERN "*.png"
                           PATTERN "CMakeFiles" EXCLUDE)
  else()
    message(WARNING "The reader page is not bundled, so an installed viewer would show nothing")
  endif()

  set(resources ${PROJECT_SOURCE_DIR}/viewer/resources)
  install(FILES ${resources}/tarnleaf.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${resources}/tarnleaf.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${tarnleaf_configured}/io.github.kestrelbay.Tarnleaf.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${tarnleaf_configured}/tarnleaf.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
