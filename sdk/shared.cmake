# The shared library with the C interface, the song compiler inside, and its pkg-config file.
# The shared library needs position-independent code; the plugin may have made the copies already.
set(kestrune_pic_libs kestrune_core kestrune_dsp kestrune_effects kestrune_speech kestrune_synth
    kestrune_song kestrune_song_builder kestrune_songsrc)
if(WIN32)
  # A DLL needs no position-independent copies; what it exports is marked in kestrune.h.
  set(kestrune_songsrc_lib kestrune_songsrc)
else()
  set(kestrune_songsrc_lib kestrune_songsrc_pic)
endif()
if(NOT WIN32 AND NOT TARGET kestrune_songsrc_pic)
  kestrune_library_copies(_pic ${kestrune_pic_libs})
  foreach(lib ${kestrune_pic_libs})
    set_target_properties(${lib}_pic PROPERTIES POSITION_INDEPENDENT_CODE ON
                          CXX_VISIBILITY_PRESET hidden)
  endforeach()
endif()

add_library(kestrune_shared SHARED ${CMAKE_CURRENT_LIST_DIR}/c_api.cpp
            ${CMAKE_CURRENT_LIST_DIR}/midi_bytes.cpp ${CMAKE_CURRENT_LIST_DIR}/song_session.cpp)
target_include_directories(kestrune_shared PRIVATE ${PROJECT_SOURCE_DIR}
                           PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(kestrune_shared PRIVATE ${kestrune_songsrc_lib})
target_compile_definitions(kestrune_shared PRIVATE KESTRUNE_VERSION_TEXT="${PROJECT_VERSION}")
# Only the kestrune_ functions are exported; nothing is left for the program to supply.
set_target_properties(kestrune_shared PROPERTIES
  OUTPUT_NAME kestrune VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON EXPORT_NAME kestrune
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
if(WIN32)
  # kestrune.dll with its import library libkestrune.dll.a. The functions marked for export are
  # the only ones exported; the C++ and thread runtimes go inside, so the DLL needs nothing but
  # the system's own.
  target_compile_definitions(kestrune_shared PRIVATE KESTRUNE_BUILDING_SHARED)
  set_target_properties(kestrune_shared PROPERTIES PREFIX "" IMPORT_PREFIX lib
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_options(kestrune_shared PRIVATE -static -static-libgcc -static-libstdc++
                      -Wl,--no-undefined -Wl,--exclude-all-symbols $<$<CONFIG:Release>:-s>)
else()
  target_link_options(kestrune_shared PRIVATE
                      -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map)
  # The sanitizer and fuzzer runtimes come with the program that loads the library.
  if(NOT KESTRUNE_SANITIZE AND NOT KESTRUNE_FUZZ)
    target_link_options(kestrune_shared PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET kestrune_shared APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_CURRENT_LIST_DIR}/exports.map)
endif()
add_library(Kestrune::kestrune ALIAS kestrune_shared)

install(FILES ${PROJECT_SOURCE_DIR}/include/kestrune/kestrune.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrune)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/kestrune.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kestrune.pc.in ${CMAKE_BINARY_DIR}/sdk/kestrune.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdk/kestrune.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
