# The song compiler: a library and the build-stage executable that turns song sources into images.
# Included by data/ (which compiles the embedded song with it) and by tools/.

# Imported targets are local to the folder that finds them, so every includer looks them up.
find_package(PkgConfig REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(CLI11 REQUIRED)
pkg_check_modules(PORTSMF REQUIRED IMPORTED_TARGET portSMF)
if(TARGET kestrune_songc)
  return()
endif()

# The General MIDI bank, embedded as text: the song tool and the plugin both link it.
set(gm_bank_source ${PROJECT_SOURCE_DIR}/data/banks/gm.toml)
set(gm_bank_cpp ${CMAKE_BINARY_DIR}/generated/gm_bank_text.cpp)
add_custom_command(OUTPUT ${gm_bank_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${gm_bank_source} -DOUTPUT=${gm_bank_cpp}
          -DFUNCTION=gmBankText -DHEADER=tools/gm_bank.h
          -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
  DEPENDS ${gm_bank_source} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding the General MIDI bank data/banks/gm.toml"
  VERBATIM)
add_library(kestrune_gm_bank STATIC ${gm_bank_cpp})
# Position-independent as it stands: the plugin's shared object links it as well.
set_target_properties(kestrune_gm_bank PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kestrune_gm_bank PUBLIC ${PROJECT_SOURCE_DIR})

add_library(kestrune_songc STATIC
  ${PROJECT_SOURCE_DIR}/tools/file_io.cpp
  ${PROJECT_SOURCE_DIR}/tools/gm_arrange.cpp
  ${PROJECT_SOURCE_DIR}/tools/gm_curves.cpp
  ${PROJECT_SOURCE_DIR}/tools/gm_pitch_bend.cpp
  ${PROJECT_SOURCE_DIR}/tools/midi_retime.cpp
  ${PROJECT_SOURCE_DIR}/tools/midi_check.cpp
  ${PROJECT_SOURCE_DIR}/tools/midi_import.cpp
  ${PROJECT_SOURCE_DIR}/tools/midi_reader.cpp
  ${PROJECT_SOURCE_DIR}/tools/param_table.cpp
  ${PROJECT_SOURCE_DIR}/tools/song_compiler.cpp
  ${PROJECT_SOURCE_DIR}/tools/source_text.cpp)
target_include_directories(kestrune_songc PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kestrune_songc PUBLIC kestrune_song PkgConfig::PORTSMF kestrune_gm_bank)
if(KESTRUNE_FUZZ)
  # The TOML parser compiled in from its headers, so that the sanitizers and the fuzzer see it.
  get_target_property(toml_include tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(kestrune_songc SYSTEM PUBLIC ${toml_include})
  target_compile_definitions(kestrune_songc PUBLIC TOML_HEADER_ONLY=1)
else()
  target_link_libraries(kestrune_songc PUBLIC tomlplusplus::tomlplusplus)
endif()

add_executable(kestrune-song-build ${PROJECT_SOURCE_DIR}/tools/song_build_main.cpp)
target_link_libraries(kestrune-song-build PRIVATE kestrune_songc CLI11::CLI11)
set_target_properties(kestrune-song-build PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
