# Settings for the Windows build (cross-compiled with mingw-w64; tests run under wine).
# _USE_MATH_DEFINES: M_PI and friends, which glibc gives by default.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 _USE_MATH_DEFINES
                        __USE_MINGW_ANSI_STDIO=0)

# Test executables run through a wrapper that starts them under wine in a
# private prefix inside the build tree.
set(KESTRUNE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix for running tests")
configure_file(${PROJECT_SOURCE_DIR}/tests/win32/wine_run.sh.in ${CMAKE_BINARY_DIR}/wine_run.sh
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine_run.sh)

# GoogleTest from Debian's sources, built with the cross compiler.
if(KESTRUNE_TESTS AND NOT TARGET GTest::gtest)
  set(KESTRUNE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KESTRUNE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# The player must stay small: drop unused code and strip release links. (Data sections stay
# whole: split, the zero-filled statics would be stored in the executable.)
add_compile_options(-ffunction-sections)
add_link_options(-Wl,--gc-sections $<$<CONFIG:Release,MinSizeRel>:-s>)

# Nothing in the player throws. Built without exceptions it carries no unwind tables and none of
# the runtime's terminate machinery, which is most of a third of the executable.
function(kestrune_windows_player_options)
  foreach(t kestrune kestrune_app kestrune_audio kestrune_data kestrune_song kestrune_synth
            kestrune_dsp kestrune_effects kestrune_speech)
    if(TARGET ${t})
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_compile_options(${t} PRIVATE -fno-exceptions)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kestrune_windows_player_options)
