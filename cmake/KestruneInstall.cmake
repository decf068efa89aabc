# What `make install` puts in place: both commands, their manual pages, the LV2 bundle (plugin/)
# and the documentation; and an uninstall that removes what the last install wrote.
include(GNUInstallDirs)
install(TARGETS kestrune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kestrune.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB kestrune_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${kestrune_docs}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(TARGET kestrune-song AND NOT CMAKE_CROSSCOMPILING)
  install(TARGETS kestrune-song RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kestrune-song.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The General MIDI bank as a source to read and to start patches of one's own from.
  install(FILES ${PROJECT_SOURCE_DIR}/data/banks/gm.toml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrune/banks)
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${PROJECT_SOURCE_DIR}/cmake/KestruneUninstall.cmake
  VERBATIM)
