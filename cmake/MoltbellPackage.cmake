# Installation (cmake --install, GNUInstallDirs) and the Debian package
# (cpack -G DEB from the build tree).
#
#   <bindir>/moltbell
#   <libdir>/moltbell/moltbell-sound.so         loaded at the first sound
#   <datadir>/moltbell/Default/, [Language]/    the skin and the translations
#   <datadir>/applications, metainfo, icons/hicolor, <mandir>/man1

if(NOT MOLTBELL_GUI)
  return()
endif()

# The packaged program is built with the distribution's hardening flags, the
# ones a Debian package build gets from dpkg-buildflags with hardening=+all:
# the stack protector, _FORTIFY_SOURCE, full RELRO with BIND_NOW (PIE is the
# compiler's default on Debian). They reach the program, the sound module and
# every library of ours linked into them, in this same build tree, so that the
# package costs no second build. The build type keeps the choice of the
# optimisation and the debug information (-O, -g), and the debug information
# keeps its real source paths (the package's binaries are stripped); glibc's
# fortified calls need an optimised build, so a Debug build goes without them.
# The sanitizer and fuzzing builds, never packaged, get none of it.
option(MOLTBELL_HARDENING "Build the packaged program with the hardening flags of dpkg-buildflags" ON)
if(MOLTBELL_HARDENING AND NOT MOLTBELL_SANITIZE AND NOT MOLTBELL_FUZZ)
  find_program(MOLTBELL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  function(moltbell_dpkg_buildflags name out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${MOLTBELL_DPKG_BUILDFLAGS} --get ${name}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.?|g[0-9]?|ffile-prefix-map=.*|fdebug-prefix-map=.*|fmacro-prefix-map=.*)$")
    list(TRANSFORM flags REPLACE "^(-D_FORTIFY_SOURCE.*)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  moltbell_dpkg_buildflags(CPPFLAGS hardening_cppflags)
  moltbell_dpkg_buildflags(CXXFLAGS hardening_cxxflags)
  moltbell_dpkg_buildflags(LDFLAGS hardening_ldflags)

  # The libraries of ours the packaged binaries link, found through their links.
  set(packaged moltbell moltbell_sound)
  set(pending ${packaged})
  while(pending)
    list(POP_FRONT pending target)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(TARGET ${link} AND NOT link IN_LIST packaged)
        get_target_property(imported ${link} IMPORTED)
        if(NOT imported)
          list(APPEND packaged ${link})
          list(APPEND pending ${link})
        endif()
      endif()
    endforeach()
  endwhile()
  foreach(target IN LISTS packaged)
    target_compile_options(${target} PRIVATE ${hardening_cppflags} ${hardening_cxxflags})
  endforeach()
  target_link_options(moltbell PRIVATE ${hardening_ldflags})
  target_link_options(moltbell_sound PRIVATE ${hardening_ldflags})
endif()

set(MOLTBELL_APP_ID org.moltbell.Moltbell)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

# Debian wants manual pages compressed.
set(man_page ${CMAKE_BINARY_DIR}/packaging/moltbell.1.gz)
add_custom_command(OUTPUT ${man_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9nc '${packaging}/moltbell.1' > '${man_page}'"
  DEPENDS ${packaging}/moltbell.1
  COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(moltbell_man ALL DEPENDS ${man_page})

file(GLOB language_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/languages/*.ini)

install(TARGETS moltbell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS moltbell_sound LIBRARY DESTINATION ${MOLTBELL_INSTALL_MODULEDIR})
install(DIRECTORY ${MOLTBELL_DEFAULT_SKIN_DIR} DESTINATION ${MOLTBELL_INSTALL_DATADIR})
install(FILES ${language_files} DESTINATION "${MOLTBELL_INSTALL_DATADIR}/[Language]")
install(DIRECTORY ${MOLTBELL_ICON_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${packaging}/${MOLTBELL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/${MOLTBELL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moltbell)
set(CPACK_PACKAGE_VENDOR "Moltbell")
set(CPACK_PACKAGE_CONTACT "Moltbell developers <moltbell@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop mail watcher for POP3 mailboxes")
set(CPACK_PACKAGE_DESCRIPTION
  "A small skinned widget on the desktop shows, in LED digits, how many messages wait in up to eight POP3 mailboxes; a tray envelope shows the same state and a menu lists the subjects of the waiting mail. It never deletes or changes a message.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binaries link come from dpkg-shlibdeps; what it cannot
# see is named here: Qt loads its X11 platform plugin (libqxcb.so, shipped
# in libqt6gui6 on Debian 12) at run time, whatever the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6gui6")
# qtkeychain loads the Secret Service client library (libsecret-1.so.0) only
# when the keyring is used, so dpkg-shlibdeps cannot see it; without it the
# keyring reads as "not available" and everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsecret-1-0")
include(CPack)
