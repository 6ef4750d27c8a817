# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_text.cmake
# Writes the file's bytes as a string literal of \x escapes, so the text reaches the
# program byte for byte and is constant-initialised.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 32 bytes a line, each line its own literal.
string(REPEAT "." 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1;" hex_lines "${hex}")
set(body "")
foreach(line IN LISTS hex_lines)
  if(NOT line STREQUAL "")
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${line}")
    string(APPEND body "    \"${escaped}\"\n")
  endif()
endforeach()
if(body STREQUAL "")
  set(body "    \"\"\n")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
extern const std::string_view ${SYMBOL};
constexpr std::string_view ${SYMBOL}{
${body}    , ${size}};
}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
