# cmake -DIN=file -DVAR=name -DHEADER=out.h -DSOURCE=out.cpp -P embed-file.cmake
# Writes SOURCE, which holds the bytes of IN as they are, and HEADER, which
# declares them as `extern const std::string_view VAR`. Every byte is written
# as a number, so no text in the file (quotes, Chinese characters, a line
# ending) can change on the way into the program.
foreach(arg IN ITEMS IN VAR HEADER SOURCE)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "embed-file.cmake: ${arg} is not set")
  endif()
endforeach()

file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_length)
set(bytes "")
set(at 0)
while(at LESS hex_length)
  string(SUBSTRING "${hex}" ${at} 32 line)  # 16 bytes a line
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" line "${line}")
  string(APPEND bytes "\n    \"${line}\"")
  math(EXPR at "${at} + 32")
endwhile()
get_filename_component(name "${IN}" NAME)
get_filename_component(header_name "${HEADER}" NAME)

file(WRITE "${HEADER}"
     "#pragma once\n// Made at build time from ${name}; not to be edited.\n\n"
     "#include <string_view>\n\n"
     "// The bytes of ${name}, exactly as the file holds them.\n"
     "extern const std::string_view ${VAR};\n")
# Only escapes, so that no byte can run into the next; the literal's final 0
# is not part of the text.
file(WRITE "${SOURCE}"
     "// Made at build time from ${name}; not to be edited.\n"
     "#include \"${header_name}\"\n\n"
     "namespace {\nconst char kBytes[] = \"\"${bytes};\n}  // namespace\n\n"
     "const std::string_view ${VAR}(kBytes, sizeof kBytes - 1);\n")
