# cmake -DFILE=executable -DLIMIT=bytes [-DPACKED_SOURCE=packed_song_data.cpp] -P CheckSize.cmake:
# fails when the (stripped) executable, less the packed song it carries, is larger than LIMIT
# bytes, and says by how much either way and how large the packed song is.
file(SIZE ${FILE} size)
get_filename_component(name ${FILE} NAME)
set(song 0)
if(PACKED_SOURCE)
  # The packer writes the packed bytes as one array of decimal numbers, each followed by a comma.
  file(READ ${PACKED_SOURCE} text)
  string(REGEX MATCH "PACKED_SONG\\[\\] = {[^}]*}" array "${text}")
  string(REGEX MATCHALL "[0-9]+," bytes "${array}")
  list(LENGTH bytes song)
endif()
math(EXPR code "${size} - ${song}")
math(EXPR left "${LIMIT} - ${code}")
if(code GREATER LIMIT)
  math(EXPR over "${code} - ${LIMIT}")
  message(FATAL_ERROR "${name} is ${size} bytes: ${code} of code, ${over} over its limit of "
                      "${LIMIT}, and ${song} of packed song")
endif()
message(STATUS "${name}: ${size} bytes: ${code} of code, ${left} under its limit of ${LIMIT}, "
               "and ${song} of packed song")
