# BRINDLE_VERSION (MAJOR.MINOR.PATCH), read from common/version.h, the one
# place that holds it: the packages, the Windows manifest and the manual pages
# take it from here.
file(STRINGS ${PROJECT_SOURCE_DIR}/common/version.h version_lines REGEX "^#define BRINDLE_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part MAJOR MINOR PATCH)
  if(NOT version_lines MATCHES "BRINDLE_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "common/version.h does not define BRINDLE_VERSION_${part}")
  endif()
  set(BRINDLE_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(BRINDLE_VERSION ${BRINDLE_VERSION_MAJOR}.${BRINDLE_VERSION_MINOR}.${BRINDLE_VERSION_PATCH})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/version.h)
