# What `make install` puts in place: both commands, their manual pages, the LV2 bundle (plugin/)
# and the documentation; and an uninstall that removes what the last install wrote.
include(GNUInstallDirs)
install(TARGETS kestrune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kestrune.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB kestrune_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${kestrune_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET kestrune-song AND NOT CMAKE_CROSSCOMPILING)
  install(TARGETS kestrune-song RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Written from the tool's own help, so the page follows its options.
  find_program(HELP2MAN help2man REQUIRED)
  set(song_man ${CMAKE_BINARY_DIR}/man/kestrune-song.1)
  set(song_man_include ${PROJECT_SOURCE_DIR}/docs/man/kestrune-song.h2m)
  add_custom_command(OUTPUT ${song_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${HELP2MAN} --no-info --help-option=--help-all
            --version-string=${PROJECT_VERSION} --include=${song_man_include}
            --output=${song_man} $<TARGET_FILE:kestrune-song>
    DEPENDS kestrune-song ${song_man_include}
    COMMENT "Writing the kestrune-song manual page"
    VERBATIM)
  add_custom_target(kestrune_man ALL DEPENDS ${song_man})
  install(FILES ${song_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/KestruneUninstall.cmake
  VERBATIM)
