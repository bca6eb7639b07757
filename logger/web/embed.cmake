# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUT, a C++ source that holds each of FILES (in DIR) as a text, with its path on
# the server and its content type: the page the view serves, built into the program.
# Run as: cmake -D OUT=... -D DIR=... -D "FILES=a;b" -P embed.cmake
set(delimiter "ORVANEX_WEB")
file(WRITE ${OUT}.part "// Generated from logger/web/ by embed.cmake; do not edit.\n"
                       "#include \"logger/web_assets.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(name ${FILES})
  file(READ ${DIR}/${name} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name} holds the literal's delimiter")
  endif()
  get_filename_component(extension ${name} LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  else()
    message(FATAL_ERROR "${name}: no content type for ${extension}")
  endif()
  set(path "/${name}")
  if(name STREQUAL "index.html")
    set(path "/")
  endif()
  file(APPEND ${OUT}.part "constexpr char Asset${index}[] = R\"${delimiter}(${text})${delimiter}\";\n")
  string(APPEND table "    {\"${path}\", \"${type}\", {Asset${index}, sizeof Asset${index} - 1}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(APPEND ${OUT}.part "} // namespace\n\nconst WebAsset WebAssets[] = {\n${table}};\n"
                        "const size_t WebAssetCount = ${index};\n")
# Replaced only when it changed, so that an unchanged page compiles nothing.
file(COPY_FILE ${OUT}.part ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.part)
