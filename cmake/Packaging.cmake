# Installation to /usr and the Debian package (cpack -G DEB, see scripts/package.sh):
# the program, its desktop entry, icons, AppStream metainfo, manual page and the
# Debian copyright and changelog.
include(GNUInstallDirs)

# `cmake --install` and cpack need the program only, not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(ZORVIK_DATA_DIR ${CMAKE_SOURCE_DIR}/data)
set(ZORVIK_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)

# The manual page and changelog go compressed, without a time stamp in the gzip header.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${ZORVIK_DATA_DIR}/zorvik.1 ${ZORVIK_DATA_DIR}/changelog)
file(MAKE_DIRECTORY ${ZORVIK_PACKAGING_DIR})
find_program(ZORVIK_GZIP gzip REQUIRED)
foreach(name zorvik.1 changelog)
    execute_process(COMMAND ${ZORVIK_GZIP} -9nc ${ZORVIK_DATA_DIR}/${name}
                    OUTPUT_FILE ${ZORVIK_PACKAGING_DIR}/${name}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Relocations read-only once loaded, as Debian builds its packages.
target_link_options(zorvik PRIVATE LINKER:-z,relro,-z,now)

install(TARGETS zorvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZORVIK_DATA_DIR}/zorvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZORVIK_DATA_DIR}/io.github.zorvik.Zorvik.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZORVIK_DATA_DIR}/icons/zorvik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${ZORVIK_DATA_DIR}/icons/hicolor/${size}x${size}/apps/zorvik.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${ZORVIK_PACKAGING_DIR}/zorvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZORVIK_DATA_DIR}/copyright ${ZORVIK_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zorvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Zorvik developers")
set(CPACK_PACKAGE_CONTACT "The Zorvik developers <zorvik@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download manager and media toolbox")
set(CPACK_PACKAGE_DESCRIPTION
    "Zorvik drives aria2 for HTTP, FTP, BitTorrent and magnet downloads, yt-dlp for\n"
    "video pages and FFmpeg for inspecting and converting media, in one window with\n"
    "a Chinese user interface. It is the handler of .torrent files and magnet links.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/zorvik/zorvik")
# Libraries come from dpkg-shlibdeps; the programs it supervises and the plugins it
# loads are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "aria2, yt-dlp, ffmpeg, p7zip-full, xdg-utils, libqt6svg6")
# qt6-gtk-platformtheme: on GTK desktops the pickers are the desktop's own file chooser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n, qt6-gtk-platformtheme")
include(CPack)
