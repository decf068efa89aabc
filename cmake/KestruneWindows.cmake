# Settings for the Windows build (cross-compiled with mingw-w64; tests run under wine).
# _USE_MATH_DEFINES: M_PI and friends, which glibc gives by default.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 _USE_MATH_DEFINES
                        __USE_MINGW_ANSI_STDIO=0)

# LZ4, which unpacks the embedded song, from Debian's sources of the library
# (scripts/fetch-lz4-source.sh): Debian packages no LZ4 for this compiler.
set(KESTRUNE_LZ4_SOURCE ${CMAKE_BINARY_DIR}/lz4-source CACHE PATH "Folder with Debian's lz4.c and lz4.h")
if(NOT EXISTS ${KESTRUNE_LZ4_SOURCE}/lz4.c OR NOT EXISTS ${KESTRUNE_LZ4_SOURCE}/lz4.h)
  message(FATAL_ERROR "No LZ4 sources in ${KESTRUNE_LZ4_SOURCE}: run "
                      "scripts/fetch-lz4-source.sh ${KESTRUNE_LZ4_SOURCE} first")
endif()
enable_language(C)
add_library(kestrune_lz4 STATIC ${KESTRUNE_LZ4_SOURCE}/lz4.c)
target_include_directories(kestrune_lz4 SYSTEM PUBLIC ${KESTRUNE_LZ4_SOURCE})
# It runs once, at start: small beats fast. Without unwind tables nothing keeps its unused
# compressor from the linker's section collection.
target_compile_options(kestrune_lz4 PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables
                                            $<$<CONFIG:Release,MinSizeRel>:-Os>)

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
