# Run by CPack after the install into its staging folder, before the package is made. For the
# Debian package it lays the files out as Debian does: the man pages and the README (larger than
# 4 KiB) compressed with `gzip -9n`, the licence as /usr/share/doc/kova/copyright in Debian's
# machine-readable form, and CHANGELOG.md as /usr/share/doc/kova/changelog.gz in Debian's
# changelog form, which a native package's changelog must have. Other packages keep the install
# as it is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")

function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed: ${status}")
  endif()
endfunction()

file(GLOB man_pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS man_pages)
  compress("${page}")
endforeach()
compress("${doc}/README.md")

# The licence: its copyright line, then its text, every line indented and an empty one as ".".
file(STRINGS "${CPACK_KOVA_LICENSE_FILE}" lines)
set(holder "")
set(body "")
foreach(line IN LISTS lines)
  if(holder STREQUAL "")
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    string(APPEND body " .\n")
  else()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
if(holder STREQUAL "")
  message(FATAL_ERROR "${CPACK_KOVA_LICENSE_FILE} has no line \"Copyright (c) ...\"")
endif()
# The empty lines between the copyright line and the text are not part of the text.
string(REGEX REPLACE "^( \\.\n)+" "" body "${body}")
file(WRITE "${doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${body}")
file(REMOVE "${doc}/LICENSE")

# The changelog: an entry for each section of CHANGELOG.md, newest first. A released section's
# entry is dated noon of its day; the unreleased one is dated now (or SOURCE_DATE_EPOCH).
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
kova_read_changelog("${CPACK_KOVA_CHANGELOG_FILE}")
list(GET KOVA_CHANGELOG_VERSIONS 0 newest)
if(NOT newest STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest section is ${newest}, the package is "
                      "${CPACK_PACKAGE_VERSION}")
endif()

# One change as a Debian item: "  * " and words up to 79 columns, further lines indented by four.
function(debian_item out text)
  string(REGEX REPLACE "[ \t]+" ";" words "${text}")
  set(item "  *")
  set(line "  *")
  foreach(word IN LISTS words)
    kova_changelog_text(word "${word}")
    string(LENGTH "${line} ${word}" width)
    if(width GREATER 79 AND NOT line MATCHES "^ +\\*?$")
      string(APPEND item "\n   ")
      set(line "   ")
    endif()
    string(APPEND item " ${word}")
    string(APPEND line " ${word}")
  endforeach()
  set(${out} "${item}\n" PARENT_SCOPE)
endfunction()

set(changelog "")
list(LENGTH KOVA_CHANGELOG_VERSIONS sections)
math(EXPR last "${sections} - 1")
foreach(index RANGE ${last})
  list(GET KOVA_CHANGELOG_VERSIONS ${index} version)
  list(GET KOVA_CHANGELOG_DATES ${index} date)
  if(date STREQUAL "unreleased")
    set(distribution UNRELEASED)
    string(TIMESTAMP stamp "%a, %d %b %Y %H:%M:%S +0000" UTC)
  else()
    set(distribution unstable)
    execute_process(COMMAND date -u -R -d "${date} 12:00:00 UTC" OUTPUT_VARIABLE stamp
                    RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "CHANGELOG.md: ${version}'s date ${date} is no date")
    endif()
  endif()
  string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) ${distribution}; urgency=medium\n\n")
  foreach(change IN LISTS KOVA_CHANGELOG_ITEMS_${index})
    debian_item(item "${change}")
    string(APPEND changelog "${item}")
  endforeach()
  string(APPEND changelog "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${stamp}\n")
  if(index LESS last)
    string(APPEND changelog "\n")
  endif()
endforeach()
file(WRITE "${doc}/changelog" "${changelog}")
compress("${doc}/changelog")
