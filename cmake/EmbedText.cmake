# Writes OUTPUT, a C++ source that defines FUNCTION() returning the text of INPUT.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -DHEADER=... -P EmbedText.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the array into lines of 16 bytes so that compilers and diffs stay comfortable.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; not to be edited.\n#include \"${HEADER}\"\n\nnamespace kestrune {\n\n"
  "namespace {\nconstexpr char TEXT[] = {\n    ${bytes}};\n}  // namespace\n\n"
  "std::string_view ${FUNCTION}() { return std::string_view(TEXT, sizeof TEXT); }\n\n"
  "}  // namespace kestrune\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
