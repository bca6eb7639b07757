# SPDX-License-Identifier: GPL-3.0-or-later
# A document of the source tree as it is installed: what only the source tree can use
# (between the lines <!-- source tree only --> and <!-- end source tree only -->) left
# out, the programs named as installed rather than in the build folder, and the paths of
# the documents installed beside it by their installed names.
#   cmake -D SOURCE=README.md -D OUTPUT=out/README.md -D "RENAMES=docs/a.md;a.md;..." -P
cmake_minimum_required(VERSION 3.20)
file(READ "${SOURCE}" text)

set(open "<!-- source tree only -->\n")
set(close "<!-- end source tree only -->\n")
set(kept "")
while(TRUE)
  string(FIND "${text}" "${open}" start)
  if(start EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${text}" 0 ${start} before)
  string(APPEND kept "${before}")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "${close}" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${SOURCE}: '${open}' without '${close}'")
  endif()
  string(LENGTH "${close}" close_length)
  math(EXPR end "${end} + ${close_length}")
  string(SUBSTRING "${text}" ${end} -1 text)
endwhile()
string(APPEND kept "${text}")
# A part left out takes the empty line that stood before it along.
string(REPLACE "\n\n\n" "\n\n" kept "${kept}")
string(REGEX REPLACE "\n\n+$" "\n" kept "${kept}")

string(REPLACE "build/orvanex" "orvanex" kept "${kept}")
list(LENGTH RENAMES count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 2)
  math(EXPR next "${index} + 1")
  list(GET RENAMES ${index} tree_path)
  list(GET RENAMES ${next} installed_name)
  string(REPLACE "${tree_path}" "${installed_name}" kept "${kept}")
endforeach()

file(WRITE "${OUTPUT}" "${kept}")
