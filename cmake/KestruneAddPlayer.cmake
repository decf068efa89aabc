# kestrune_add_player(NAME SONG <source.toml | file.mid | image> [TITLE "..."] [AUTHOR "..."]):
# a console player NAME with the song packed inside. Banner line 3 names TITLE and AUTHOR, else the
# source's [song] title and author, else the file's name. The release build fails when the
# player's code (the executable without its packed song) outgrows KESTRUNE_PLAYER_CODE_LIMIT.
#
# Whoever includes this file says where the pieces are:
#   KESTRUNE_SONG_COMPILER, KESTRUNE_SONG_PACKER    commands (targets or paths) run at build time
#   KESTRUNE_PLAYER_MAIN                           the player's main source
#   KESTRUNE_PLAYER_RUNTIME                        libraries the player links
#   KESTRUNE_PLAYER_CMAKE_DIR                      folder of this file and its helpers
#   KESTRUNE_PLAYER_WIN32_FORMATTER                on Windows, the player's formatter source
if(WIN32)
  set(kestrune_default_code_limit 65536)
else()
  set(kestrune_default_code_limit 49152)
endif()
set(KESTRUNE_PLAYER_CODE_LIMIT ${kestrune_default_code_limit} CACHE STRING
    "Most bytes of player code (the executable without its packed song) a release build allows")

# The title and author of a source's [song] table, or empty.
function(kestrune_song_credits source title_var author_var)
  set(title "")
  set(author "")
  if(source MATCHES "\\.toml$")
    file(STRINGS ${source} lines)
    set(table "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*\\[+([^]]*)\\]+")
        set(table "${CMAKE_MATCH_1}")
      elseif(table STREQUAL "song" AND line MATCHES "^[ \t]*(title|author)[ \t]*=[ \t]*\"([^\"]*)\"")
        set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endif()
  set(${title_var} "${title}" PARENT_SCOPE)
  set(${author_var} "${author}" PARENT_SCOPE)
endfunction()

# text as the inside of a C string literal; line breaks and tabs are refused.
function(kestrune_c_string text out_var)
  if(text MATCHES "[\n\r\t]")
    message(FATAL_ERROR "kestrune_add_player: \"${text}\" holds a line break or tab")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The compile and link options every player gets: no exceptions, run-time type information or
# unwind tables, built for size, sections the linker can drop, and a stripped, lean executable.
function(kestrune_player_executable_options target)
  set(lean -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
           -fno-math-errno -ffunction-sections)
  set(small -Oz)
  if(WIN32)
    # Without split data sections a switch's jump table sits in the shared constants and would
    # keep its function, used or not.
    list(APPEND small -fno-jump-tables)
  else()
    list(APPEND lean -fdata-sections -fno-plt)
  endif()
  set(release $<AND:$<CONFIG:Release,MinSizeRel>,$<NOT:$<BOOL:${KESTRUNE_SANITIZE}>>>)
  target_compile_options(${target} PRIVATE ${lean} "$<${release}:${small}>")
  target_link_options(${target} PRIVATE -Wl,--gc-sections $<$<CONFIG:Release,MinSizeRel>:-s>)
  if(WIN32)
    # Fewer sections, each padded to 512 bytes in the file (see the script).
    set(script ${KESTRUNE_PLAYER_CMAKE_DIR}/player-win64.ld)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-Wl,-T,${script}>)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  else()
    # Libraries only where used; one segment for headers, code and constants; relative
    # relocations packed; no build id, unwind index or dynamic entries for the start files'
    # optional weak hooks.
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,noseparate-code
                        -Wl,-z,pack-relative-relocs -Wl,--build-id=none -Wl,--no-eh-frame-hdr
                        -Wl,-z,nodynamic-undefined-weak)
  endif()
endfunction()

function(kestrune_add_player name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SONG;TITLE;AUTHOR" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_SONG)
    message(FATAL_ERROR "usage: kestrune_add_player(NAME SONG <source.toml | file.mid | image> "
                        "[TITLE \"...\"] [AUTHOR \"...\"])")
  endif()
  get_filename_component(song ${arg_SONG} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${song})
    message(FATAL_ERROR "kestrune_add_player(${name}): no song ${song}")
  endif()
  kestrune_song_credits(${song} title author)
  if(DEFINED arg_TITLE)
    set(title "${arg_TITLE}")
  elseif(title STREQUAL "")
    get_filename_component(title ${song} NAME_WE)
  endif()
  if(DEFINED arg_AUTHOR)
    set(author "${arg_AUTHOR}")
  endif()
  kestrune_c_string("${title}" title)
  kestrune_c_string("${author}" author)
  set(now_playing "\\n\\nNow Playing: '${title}'")
  if(NOT author STREQUAL "")
    string(APPEND now_playing " by ${author}")
  endif()
  string(APPEND now_playing "\\n")

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_song)
  set(image ${dir}/${name}.song)
  set(packed ${dir}/packed_song_data.cpp)
  configure_file(${KESTRUNE_PLAYER_CMAKE_DIR}/player_banner.cpp.in ${dir}/banner.cpp @ONLY)
  # A source names its MIDI file; both are inputs of the compile.
  set(depends ${song})
  if(song MATCHES "\\.toml$")
    file(STRINGS ${song} midi_lines REGEX "^[ \t]*midi[ \t]*=[ \t]*\"[^\"]+\"")
    get_filename_component(song_dir ${song} DIRECTORY)
    foreach(line IN LISTS midi_lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" midi "${line}")
      get_filename_component(midi ${midi} ABSOLUTE BASE_DIR ${song_dir})
      list(APPEND depends ${midi})
    endforeach()
  endif()
  add_custom_command(OUTPUT ${image}
    COMMAND ${KESTRUNE_SONG_COMPILER} ${song} -o ${image}
    DEPENDS ${KESTRUNE_SONG_COMPILER_DEPENDS} ${depends}
    COMMENT "Compiling the song of ${name}"
    VERBATIM)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${KESTRUNE_SONG_PACKER} ${image} -o ${packed}
    DEPENDS ${KESTRUNE_SONG_PACKER_DEPENDS} ${image}
    COMMENT "Packing the song of ${name}"
    VERBATIM)

  # The song and the banner are objects of their own, so tests can link the same song.
  add_library(${name}_song_data OBJECT ${dir}/banner.cpp ${packed})
  target_link_libraries(${name}_song_data PRIVATE ${KESTRUNE_PLAYER_RUNTIME})
  kestrune_player_executable_options(${name}_song_data)
  add_executable(${name} ${KESTRUNE_PLAYER_MAIN})
  target_link_libraries(${name} PRIVATE ${name}_song_data ${KESTRUNE_PLAYER_RUNTIME})
  kestrune_player_executable_options(${name})
  if(WIN32 AND KESTRUNE_PLAYER_WIN32_FORMATTER)
    # The C runtime's formatter in place of the C++ library's (see app/win32/formatter.cpp).
    target_sources(${name} PRIVATE ${KESTRUNE_PLAYER_WIN32_FORMATTER})
    target_link_options(${name} PRIVATE -Wl,--wrap=__mingw_vsnprintf)
  endif()

  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT KESTRUNE_SANITIZE)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${name}> -DPACKED_SOURCE=${packed}
              -DLIMIT=${KESTRUNE_PLAYER_CODE_LIMIT}
              -P ${KESTRUNE_PLAYER_CMAKE_DIR}/CheckSize.cmake
      VERBATIM)
  endif()
endfunction()
