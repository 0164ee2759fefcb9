# Run by CPack after the install into its staging folder, before the package is made. For the
# Debian package it lays the files out as Debian does: the man pages and the README (larger than
# 4 KiB) compressed with `gzip -9n`, and the licence as /usr/share/doc/kova/copyright in Debian's
# machine-readable form. Other packages keep the install as it is.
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
