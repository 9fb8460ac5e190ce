# Writes the package's copyright file (Debian's machine-readable format):
# the template with one paragraph per npm package of the players' lock file,
# naming the package, its version, where its files are installed, its
# copyright holders (from its own licence files, else its sources) and its
# licence. A package the table below does not place stops the build, so no
# shipped package goes unnamed.
#   cmake -DLOCK=package-lock.json -DNPM_DIR=<npm prefix> -DTEMPLATE=copyright.in
#         -DOUTPUT=copyright -DMAINTAINER=... -P Copyright.cmake

cmake_minimum_required(VERSION 3.25)

# Where each package's files end up under the players folder: mpegts.js
# bundles es6-promise and events into its one script.
set(placed "@ruffle-rs/ruffle=ruffle" "mpegts.js=mpegts" "es6-promise=mpegts" "events=mpegts")

# The lock file's SPDX expressions, in the names Debian's format uses.
function(debian_licence spdx out)
  string(REGEX REPLACE "^\\((.*)\\)$" "\\1" text "${spdx}")
  string(REPLACE " OR " " or " text "${text}")
  string(REPLACE " AND " " and " text "${text}")
  string(REGEX REPLACE "(^| )MIT( |$)" "\\1Expat\\2" text "${text}")
  string(REPLACE " " ";" words "${text}")
  foreach(word ${words})
    if(NOT word MATCHES "^(Expat|Apache-2.0|or|and)$")
      message(FATAL_ERROR "No licence text for '${word}' (of '${spdx}') in the copyright template")
    endif()
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Copyright lines of a package: from its licence files, else from its own
# sources (mpegts.js names its holders only there).
function(holders dir out)
  file(GLOB files ${dir}/LICENSE*)
  set(found)
  foreach(pass 1 2)
    foreach(f ${files})
      # A line that starts with the word (after comment marks), never one
      # that merely uses it, as the Apache licence's "Grant of Copyright".
      file(STRINGS ${f} lines ENCODING UTF-8 REGEX "^[ \t/*!#@a-z]*Copyright (\\([cC]\\)|©)? *[0-9A-Z]")
      foreach(line ${lines})
        string(REGEX REPLACE "^.*Copyright (\\([cC]\\)|©)? *" "" line "${line}")
        string(REGEX REPLACE "[. ]*All [Rr]ights [Rr]eserved\\.?" "" line "${line}")
        string(REGEX REPLACE " *\\(Conversion to ES6.*$" "" line "${line}")
        string(STRIP "${line}" line)
        if(line AND NOT line MATCHES "^\\[yyyy\\]")
          list(APPEND found "${line}")
        endif()
      endforeach()
    endforeach()
    if(found)
      break()
    endif()
    file(GLOB_RECURSE files ${dir}/src/*.js ${dir}/src/*.ts)
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "No copyright holder found in ${dir}")
  endif()
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(READ ${LOCK} lock)
string(JSON packages GET "${lock}" packages)
string(JSON count LENGTH "${packages}")
math(EXPR last "${count} - 1")
# One paragraph per installed folder, naming every package whose files are
# in it.
set(folders)
foreach(i RANGE ${last})
  string(JSON key MEMBER "${packages}" ${i})
  if(NOT key MATCHES "^node_modules/")
    continue()  # the root: our own package.json
  endif()
  string(REGEX REPLACE "^.*node_modules/" "" name "${key}")
  string(JSON version GET "${packages}" "${key}" version)
  string(JSON licence GET "${packages}" "${key}" license)
  set(folder "")
  foreach(entry ${placed})
    if(entry MATCHES "^(.*)=(.*)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(folder ${CMAKE_MATCH_2})
    endif()
  endforeach()
  if(NOT folder)
    message(FATAL_ERROR "npm package ${name} is not placed in Copyright.cmake: say where its files are installed")
  endif()
  debian_licence("${licence}" debian)
  holders(${NPM_DIR}/${key} copyright)
  list(APPEND folders ${folder})
  list(APPEND holders_${folder} ${copyright})
  string(APPEND comment_${folder} " npm package ${name} ${version}, licence ${licence}\n")
  if(NOT "${debian}" IN_LIST licences_${folder})
    list(APPEND licences_${folder} "${debian}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
set(paragraphs "")
foreach(folder ${folders})
  list(LENGTH licences_${folder} n)
  if(n GREATER 1)
    list(TRANSFORM licences_${folder} REPLACE "^(.* or .*)$" "(\\1)")
  endif()
  string(REPLACE ";" " and " licence "${licences_${folder}}")
  list(REMOVE_DUPLICATES holders_${folder})
  string(REPLACE ";" "\n " holders "${holders_${folder}}")
  string(APPEND paragraphs
    "Files: usr/share/vantrel/players/${folder}/*\n"
    "Copyright:\n ${holders}\n"
    "Comment:\n${comment_${folder}}"
    "License: ${licence}\n\n")
endforeach()

file(READ ${TEMPLATE} text)
string(REPLACE "@PLAYERS@\n" "${paragraphs}" text "${text}")
string(REPLACE "@MAINTAINER@" "${MAINTAINER}" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
