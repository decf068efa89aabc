# cmake -DFILE=executable -DLIMIT=bytes -P CheckSize.cmake: fails when the (stripped) executable
# is larger than LIMIT bytes, and says by how much either way.
file(SIZE ${FILE} size)
math(EXPR left "${LIMIT} - ${size}")
get_filename_component(name ${FILE} NAME)
if(size GREATER LIMIT)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR "${name} is ${size} bytes, ${over} over its limit of ${LIMIT}")
endif()
message(STATUS "${name}: ${size} bytes, ${left} under its limit of ${LIMIT}")
