# Installing bubblefish, and its Debian packages.
#
#   cmake --install build --prefix PREFIX     the programs, manual pages and documents
#   cd build && cpack                         one .deb for each component below
#
# Everything goes under the prefix, in the places GNUInstallDirs names; a
# file added later (desktop entries, screen-saver settings) goes in its
# standard place there too.
#
# Every install rule names the component it belongs to, and each component
# is a package of its own, as Debian splits a program's parts:
#   saver    bubblefish            the saver on X11 and Wayland desktops, its
#                                  manual page, the files for xscreensaver,
#                                  MATE and KWin
#   virtual  bubblefish-virtual    the recorder, which needs none of the
#                                  desktop's libraries
#   web      bubblefish-web        the site, when Emscripten built it
# Each package carries its own documentation folder (copyright, changelog
# and the pages about it); none shares a file with another. A rule that
# names no component belongs to the desktop saver.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME saver)
set(BF_COMPONENTS saver virtual)
if(BF_WEB_SITE_DIR)
  list(APPEND BF_COMPONENTS web)
endif()
set(BF_PACKAGE_saver ${PROJECT_NAME})
set(BF_PACKAGE_virtual ${PROJECT_NAME}-virtual)
set(BF_PACKAGE_web ${PROJECT_NAME}-web)

set(BF_CONTACT "the bubblefish authors <bubblefish@example.org>")

install(TARGETS bubblefish RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT saver)
install(TARGETS bubblefish-virtual RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT virtual)

# The manual pages carry the version, and are installed compressed.
set(BF_PACKAGE_FILES "")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man ${CMAKE_CURRENT_BINARY_DIR}/doc)
foreach(page bubblefish.6:saver bubblefish-virtual.1:virtual)
  string(REGEX MATCH "[^:]+$" component ${page})
  string(REGEX MATCH "^[^:]+" page ${page})
  string(REGEX MATCH "[0-9]$" section ${page})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.in)
  set(text ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  configure_file(${source} ${text} @ONLY)
  add_custom_command(
    OUTPUT ${text}.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${text} -DOUT=${text}.gz
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${text} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Gzip.cmake
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND BF_PACKAGE_FILES ${text}.gz)
  install(FILES ${text}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()

# The Debian copyright file, made from LICENSE.
set(BF_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright)
add_custom_command(
  OUTPUT ${BF_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_CURRENT_SOURCE_DIR}/LICENSE -DNAME=${PROJECT_NAME}
          "-DCONTACT=${BF_CONTACT}" -DOUT=${BF_COPYRIGHT}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/DebianCopyright.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/DebianCopyright.cmake
  COMMENT "Making the Debian copyright file from LICENSE"
  VERBATIM)
list(APPEND BF_PACKAGE_FILES ${BF_COPYRIGHT})

# A native package's changelog: one entry, for the version being built, dated
# when the build was configured (SOURCE_DATE_EPOCH, where set, fixes it).
string(TIMESTAMP BF_BUILD_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(BF_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)
file(CONFIGURE OUTPUT ${BF_CHANGELOG} CONTENT
  "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}; what each change did is in the project's history.

 -- ${BF_CONTACT}  ${BF_BUILD_DATE}
")
add_custom_command(
  OUTPUT ${BF_CHANGELOG}.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${BF_CHANGELOG} -DOUT=${BF_CHANGELOG}.gz
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Gzip.cmake
  DEPENDS ${BF_CHANGELOG} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Gzip.cmake
  VERBATIM)
list(APPEND BF_PACKAGE_FILES ${BF_CHANGELOG}.gz)
foreach(component ${BF_COMPONENTS})
  install(FILES ${BF_COPYRIGHT} ${BF_CHANGELOG}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BF_PACKAGE_${component}}
          COMPONENT ${component})
endforeach()

# The documents, in the folders the source tree has them in, so that their
# links still lead from one to the other: README.md and its pages, each in
# the documentation folder of the package it is about (the recorder's and
# the site's pages in theirs, the others with the saver). A page larger than
# 4 KiB is compressed, as Debian's policy asks of what goes in
# /usr/share/doc; which one is, is decided again whenever a page changes.
set(BF_DOC_PAGES_virtual docs/recording.md)
set(BF_DOC_PAGES_web docs/web.md)
file(GLOB BF_DOC_PAGES RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS docs/*.md)
foreach(page README.md ${BF_DOC_PAGES} bench/README.md)
  set(component saver)
  foreach(other virtual web)
    if(page IN_LIST BF_DOC_PAGES_${other})
      set(component ${other})
    endif()
  endforeach()
  if(NOT component IN_LIST BF_COMPONENTS)
    continue()
  endif()
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${BF_PACKAGE_${component}})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  get_filename_component(folder ${page} DIRECTORY)
  file(SIZE ${source} size)
  if(size GREATER 4096)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/doc/${page}.gz)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/doc/${folder})
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${compressed}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Gzip.cmake
      DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Gzip.cmake
      VERBATIM)
    list(APPEND BF_PACKAGE_FILES ${compressed})
    install(FILES ${compressed} DESTINATION ${docdir}/${folder} COMPONENT ${component})
  else()
    install(FILES ${source} DESTINATION ${docdir}/${folder} COMPONENT ${component})
  endif()
endforeach()
add_custom_target(bf_package_files ALL DEPENDS ${BF_PACKAGE_FILES})

# For xscreensaver, where Debian's xscreensaver-data puts its own hacks':
# the settings app's description of the saver, and the desktop entry that
# screen-saver frameworks list.
# The saver in the browser, when Emscripten built it: a static site that any
# file server serves.
if(BF_WEB_SITE_DIR)
  set(BF_WEB_FILES "")
  foreach(name index.html page.js page.css favicon.ico bubblefish.js bubblefish.wasm)
    list(APPEND BF_WEB_FILES ${BF_WEB_SITE_DIR}/${name})
  endforeach()
  install(FILES ${BF_WEB_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/web
          COMPONENT web)
endif()
install(FILES xscreensaver/bubblefish.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config
        COMPONENT saver)
install(FILES xscreensaver/bubblefish.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers COMPONENT saver)
# MATE's screen saver runs the program of a desktop entry only from its own
# folder and xscreensaver's hack folder (libexec/xscreensaver): a link
# there to the program lets it find the entry's `bubblefish -root`.
file(RELATIVE_PATH bf_hack_link "/${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver"
     "/${CMAKE_INSTALL_BINDIR}/bubblefish")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/hack-link)
file(CREATE_LINK ${bf_hack_link} ${CMAKE_CURRENT_BINARY_DIR}/hack-link/bubblefish SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hack-link/bubblefish
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver COMPONENT saver)

# On KDE Plasma the saver copies the screen through KWin's screenshot
# service, which KWin grants to a program that a desktop entry names by its
# real path: the entry for the program where it is installed, written when it
# is installed (the prefix is known only then). It shows in no menu.
# Each install writes its own (installs to other prefixes may run at once).
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/platform/wayland/bubblefish-kwin-screenshot.desktop.in
     bf_kwin_entry)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/platform/wayland/bubblefish-kwin-screenshot.desktop.in)
install(CODE "
  set(BF_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/bubblefish\")
  set(entry \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/bubblefish-kwin-screenshot.desktop\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${entry}\")
  file(CONFIGURE OUTPUT \"\$ENV{DESTDIR}\${entry}\" CONTENT [==[${bf_kwin_entry}]==] @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")"
  COMPONENT saver)

# On GNOME the saver is started on idle by the program's own user service,
# which systemd runs in the graphical session once the user enables it;
# its unit names the program where it is installed.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/platform/wayland/bubblefish-idle.service.in bf_idle_unit)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/platform/wayland/bubblefish-idle.service.in)
install(CODE "
  set(BF_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/bubblefish\")
  set(unit \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/bubblefish-idle.service\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${unit}\")
  file(CONFIGURE OUTPUT \"\$ENV{DESTDIR}\${unit}\" CONTENT [==[${bf_idle_unit}]==] @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")"
  COMPONENT saver)

# The Debian packages: the same install rules under /usr, one package for
# each component, the programs stripped, each package's library
# dependencies found by dpkg-shlibdeps from its own programs only.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BF_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${BF_COMPONENTS})
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BF_CONTACT})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
foreach(component ${BF_COMPONENTS})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${BF_PACKAGE_${component}})
endforeach()

set(BF_DESCRIPTION_SAVER
    "bubblefish snapshots the screen and tints it blue, turns the mouse
cursor into a swimming fish, lets a train of bubbles rise from its mouth,
and redraws random squares of the picture slightly magnified, so that the
whole screen shimmers as if seen through water. It stops when a character
is typed, a system key is released, or the mouse moves with exactly one
button held.")

set(CPACK_DEBIAN_SAVER_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_SAVER_PACKAGE_SUGGESTS "xscreensaver | xautolock | xss-lock | swayidle")
set(CPACK_DEBIAN_SAVER_DESCRIPTION
    "underwater screen saver in the manner of Windows 3.1
${BF_DESCRIPTION_SAVER}

This package runs it on an X11 desktop or a Wayland compositor built on
wlroots, started by hand, as a hack of xscreensaver, or as the program
that xautolock, xss-lock or swayidle runs; it does not lock the screen.")

# MP4 recordings load libavcodec and libavformat when they are asked for, so
# the computed dependencies cannot see them: the recorder recommends the
# versions the build was made against.
set(BF_LIBAV_PACKAGES "")
foreach(library avcodec avformat avutil)
  string(REGEX MATCH "^[0-9]+" major "${LIBAV_lib${library}_VERSION}")
  if(major)
    list(APPEND BF_LIBAV_PACKAGES "lib${library}${major}")
  endif()
endforeach()
list(JOIN BF_LIBAV_PACKAGES ", " BF_LIBAV_RECOMMENDS)
set(CPACK_DEBIAN_VIRTUAL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_VIRTUAL_PACKAGE_RECOMMENDS "${BF_LIBAV_RECOMMENDS}")
set(CPACK_DEBIAN_VIRTUAL_DESCRIPTION
    "underwater screen saver of Windows 3.1, recorded on a virtual display
${BF_DESCRIPTION_SAVER}

This package runs the saver on a deterministic virtual display, with no
desktop and none of its libraries, and records what it shows as an
animated WebP or GIF, an MP4 video or the last frame as a PNG.")

set(CPACK_DEBIAN_WEB_PACKAGE_SECTION web)
set(CPACK_DEBIAN_WEB_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_WEB_DESCRIPTION
    "underwater screen saver of Windows 3.1, as a web page
${BF_DESCRIPTION_SAVER}

This package holds a static web site, in /usr/share/bubblefish/web, that
runs the saver in the browser over one shared frame of the screen. Any
file server serves it; nothing leaves the visitor's machine.")
include(CPack)
