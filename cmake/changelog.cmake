# CHANGELOG.md read into its sections, for the project's version check, the man pages' date and
# the Debian package's changelog. A section is "## <version> (<YYYY-MM-DD>)", or
# "## <version> (unreleased)" for the release in the making; each change is a "- " item whose
# further lines are indented. Anything else after the first section is an error, so that a
# malformed entry stops the build instead of vanishing from the package.
#
# kova_read_changelog(<file>) sets, in the caller's scope:
#   KOVA_CHANGELOG_VERSIONS   the sections' versions, newest first
#   KOVA_CHANGELOG_DATES      their dates, or "unreleased"
#   KOVA_CHANGELOG_ITEMS_<n>  the items of section n (from 0), each on one line; use
#                             kova_changelog_text() to turn one back into its text

# Semicolons and brackets would split or join CMake list elements; they are held as markers.
function(kova_changelog_text out item)
  string(REPLACE "<kova-semicolon>" ";" item "${item}")
  string(REPLACE "<kova-open>" "[" item "${item}")
  string(REPLACE "<kova-close>" "]" item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

function(kova_read_changelog file)
  file(READ "${file}" text)
  string(REPLACE ";" "<kova-semicolon>" text "${text}")
  string(REPLACE "[" "<kova-open>" text "${text}")
  string(REPLACE "]" "<kova-close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(versions "")
  set(dates "")
  set(section -1)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\((unreleased|[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
      list(APPEND versions "${CMAKE_MATCH_1}")
      list(APPEND dates "${CMAKE_MATCH_2}")
      math(EXPR section "${section} + 1")
      set(items_${section} "")
    elseif(line MATCHES "^##")
      message(FATAL_ERROR "${file}:${number}: a section is \"## <version> (<YYYY-MM-DD>)\" or "
                          "\"## <version> (unreleased)\"")
    elseif(section LESS 0 OR line STREQUAL "")
      # The title and the introduction before the first section, and the blank lines.
    elseif(line MATCHES "^- (.+)$")
      list(APPEND items_${section} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  +([^ ].*)$" AND NOT items_${section} STREQUAL "")
      list(POP_BACK items_${section} last)
      list(APPEND items_${section} "${last} ${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "${file}:${number}: a change is a \"- \" item, its further lines "
                          "indented by two spaces")
    endif()
  endforeach()
  if(section LESS 0)
    message(FATAL_ERROR "${file} has no section \"## <version> (...)\"")
  endif()
  set(KOVA_CHANGELOG_VERSIONS "${versions}" PARENT_SCOPE)
  set(KOVA_CHANGELOG_DATES "${dates}" PARENT_SCOPE)
  foreach(index RANGE ${section})
    if(items_${index} STREQUAL "")
      list(GET versions ${index} version)
      message(FATAL_ERROR "${file}: the section of ${version} lists no change")
    endif()
    set(KOVA_CHANGELOG_ITEMS_${index} "${items_${index}}" PARENT_SCOPE)
  endforeach()
endfunction()

# kova_release_date(<out>): the date of this release, YYYY-MM-DD: its section's in CHANGELOG.md,
# or today's (SOURCE_DATE_EPOCH's, when set) while it is unreleased. The newest section must be
# the project's version, so that a version raised without its changelog stops the build.
function(kova_release_date out)
  set(file ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  kova_read_changelog(${file})
  list(GET KOVA_CHANGELOG_VERSIONS 0 version)
  if(NOT version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "CHANGELOG.md's newest section is ${version}, the project is "
                        "${PROJECT_VERSION}: the two must agree")
  endif()
  list(GET KOVA_CHANGELOG_DATES 0 date)
  if(date STREQUAL "unreleased")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
  endif()
  set(${out} ${date} PARENT_SCOPE)
endfunction()
