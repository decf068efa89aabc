# How the player is built: the synthesizer for speed, everything around it for size, and none
# of it with exceptions, run-time type information or unwind tables (nothing in the player
# throws; without them the player needs no C++ runtime library at all). Players themselves are
# made by kestrune_add_player, whose check after the link fails the build when a player's code
# outgrows its limit.

# Sections per function (and, on ELF, per object) so the linker drops what the player never
# calls. On Windows split data sections would store the zero-filled statics in the executable.
add_compile_options(-ffunction-sections)
if(NOT WIN32)
  add_compile_options(-fdata-sections)
endif()

# The player links its own copies of the synthesizer and song libraries (kestrune_song_player
# and what it pulls in), built compact and with the flags below; the song tool, the benchmarks
# and the plugin keep the full-speed build of the same sources. Both render the same samples.
set(KESTRUNE_SYNTH_LIBRARIES kestrune_core_player kestrune_dsp_player kestrune_effects_player kestrune_speech_player
    kestrune_synth_player)
# What kestrune_add_player builds a player from in this tree (the installed package names its
# own copies); the song compiler and packer come from data/.
set(KESTRUNE_PLAYER_MAIN ${PROJECT_SOURCE_DIR}/app/main.cpp)
set(KESTRUNE_PLAYER_RUNTIME kestrune_app kestrune_song_player kestrune_audio kestrune_packed_song)
set(KESTRUNE_PLAYER_LIBRARIES ${KESTRUNE_PLAYER_RUNTIME})
set(KESTRUNE_PLAYER_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KESTRUNE_PLAYER_WIN32_FORMATTER ${PROJECT_SOURCE_DIR}/app/win32/formatter.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/KestruneAddPlayer.cmake)

# kestrune_player_copies(libs...): a copy lib_player of each library, linked to the copies of
# those among its dependencies.
function(kestrune_player_copies)
  kestrune_library_copies(_player ${ARGN})
  foreach(lib ${ARGN})
    get_target_property(floor ${lib} KESTRUNE_BUILD_PASSES)
    if(NOT floor STREQUAL "floor-NOTFOUND")
      get_target_property(srcs ${lib}_player SOURCES)
      list(FILTER srcs EXCLUDE REGEX "/synth/full/")
      file(GLOB compact CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/synth/compact/${floor}/*.cpp)
      set_property(TARGET ${lib}_player PROPERTY SOURCES ${srcs} ${compact})
    endif()
    # The compact passes (synth/compact) in place of the full-speed ones (synth/full): voices
    # one at a time and the strip's stages in one pass, since the fused and SIMD paths cost more
    # code than the player can carry.
    target_compile_definitions(${lib}_player PUBLIC KESTRUNE_ENGINE_BUILD=compact)
    set_target_properties(${lib}_player PROPERTIES KESTRUNE_PLAYER_BUILD ON)
  endforeach()
endfunction()
# Built for size too in the player: the synthesizer units that run at most once per frame or per
# message, the speech voice, the units whose per-sample steps run inside other units' passes (the
# bass boost's in the strip's pass, the voice's filters and DC filter in the filter group's), and
# the per-sample units whose -O2 code would push the player past its limit (the executable grows
# in whole pages). The song tool and the benchmarks build all of them at full speed.
set(KESTRUNE_SYNTH_CONTROL_SOURCES
    synth/midi.cpp synth/core/rate_constants.cpp synth/fp_env.cpp synth/dsp/envelope.cpp
    synth/dsp/lfo.cpp synth/speech/speech_sequencer.cpp synth/speech/phoneme_tables.cpp
    synth/speech/phoneme_params_data.cpp synth/speech/speech_synth.cpp
    synth/synth_engine.cpp synth/effects/compressor.cpp synth/effects/mod_delay.cpp
    synth/dsp/distortion.cpp synth/dsp/dsp_math.cpp synth/core/round_to_int.cpp
    synth/effects/bass_boost.cpp synth/voice.cpp
    synth/effects/reverb.cpp synth/compact/frame_mix.cpp synth/compact/voices_mono.cpp
    synth/compact/effects/compressor_gain.cpp synth/compact/effects/mod_delay_taps.cpp
    synth/compact/effects/reverb_banks.cpp synth/compact/dsp/overdrive.cpp)

function(kestrune_player_options)
  # The last two (and -fno-plt below) change no result: no errno from the maths (square roots
  # and rounding become single instructions), and library calls through the GOT, no PLT stubs.
  set(lean -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
           -fno-math-errno)
  set(small -Oz)
  if(WIN32)
    # Without split data sections a switch's jump table sits in the shared constants and would
    # keep its function, used or not.
    list(APPEND small -fno-jump-tables)
  else()
    list(APPEND lean -fno-plt)
  endif()
  set(release $<AND:$<CONFIG:Release,MinSizeRel>,$<NOT:$<BOOL:${KESTRUNE_SANITIZE}>>>)
  # -O2 runs the synthesizer as fast as -O3 within a few percent at well under its size;
  # alignment padding and inlining of larger functions buy no measurable speed here.
  set(speed -O2 -fno-align-functions -fno-align-jumps -fno-align-loops -fno-align-labels
            -fno-inline-functions)
  foreach(t ${KESTRUNE_SYNTH_LIBRARIES} ${KESTRUNE_PLAYER_LIBRARIES})
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    target_compile_options(${t} PRIVATE ${lean})
    if(t IN_LIST KESTRUNE_SYNTH_LIBRARIES)
      target_compile_options(${t} PRIVATE "$<${release}:${speed}>")
    else()
      target_compile_options(${t} PRIVATE "$<${release}:${small}>")
    endif()
  endforeach()
  foreach(src ${KESTRUNE_SYNTH_CONTROL_SOURCES})
    # A moved or renamed unit would silently go back to -O2 and grow the player.
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${src})
      message(FATAL_ERROR "${src}, listed in KESTRUNE_SYNTH_CONTROL_SOURCES, does not exist")
    endif()
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${src} DIRECTORY ${PROJECT_SOURCE_DIR}
                                PROPERTIES COMPILE_OPTIONS
                                "$<$<AND:${release},$<BOOL:$<TARGET_PROPERTY:KESTRUNE_PLAYER_BUILD>>>:-Oz>")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kestrune_player_options)
