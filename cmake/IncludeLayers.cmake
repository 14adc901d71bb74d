# The direction of the tree's dependencies, read from the includes of its
# sources: run as cmake -DSOURCE_DIR=<tree> -P IncludeLayers.cmake.
#
# Every header the programs' sources include by name is found among the
# folders below; a source may include a header of its own folder and of the
# folders its folder stands on, never one above it or beside it. The host's
# parts stand on one another in the order of HOST_LAYERS, the lowest first;
# nothing in the virtual board reaches the host, and no include climbs out of
# its folder with "..".

cmake_minimum_required(VERSION 3.24)

set(HOST_LAYERS platform link collection dump identify program)

set(folders common firmware hardware cartimage vboard)
foreach(layer ${HOST_LAYERS})
  list(APPEND folders host/${layer})
endforeach()

# What each folder may include besides its own headers.
set(uses_common)
set(uses_firmware common)
set(uses_hardware common)
set(uses_cartimage common)
set(uses_vboard common cartimage)
set(below common cartimage)
foreach(layer ${HOST_LAYERS})
  set(uses_host/${layer} ${below})
  list(APPEND below host/${layer})
  if(layer STREQUAL "collection")
    list(APPEND below hardware)  # the line checks of the dump read the board's wiring
  endif()
endforeach()

# Where each header is: its name, or its path below the folder ("models/x.h").
set(failures)
foreach(folder ${folders})
  file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/${folder} ${SOURCE_DIR}/${folder}/*.h)
  foreach(header ${headers})
    if(DEFINED home_${header})
      list(APPEND failures "${header} is in both ${home_${header}} and ${folder}: a header's name says where it is")
    endif()
    set(home_${header} ${folder})
  endforeach()
endforeach()

set(checked 0)
foreach(folder ${folders})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source ${sources})
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
    get_filename_component(here ${source} DIRECTORY)
    file(RELATIVE_PATH here ${SOURCE_DIR}/${folder} ${here})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      math(EXPR checked "${checked} + 1")
      if(name MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND failures "${shown} includes \"${name}\": a shared header is included by its name")
        continue()
      endif()
      # A name beside the source (as "model.h" in vboard/models) is its own.
      if(here AND DEFINED home_${here}/${name})
        set(name ${here}/${name})
      endif()
      if(NOT DEFINED home_${name})
        list(APPEND failures "${shown} includes \"${name}\", which is in none of the tree's folders")
        continue()
      endif()
      set(target ${home_${name}})
      if(NOT target STREQUAL folder AND NOT target IN_LIST uses_${folder})
        list(APPEND failures "${shown} includes ${target}/${name}, which ${folder} may not use")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked LESS 100)
  list(APPEND failures "only ${checked} includes found: the folders have moved")
endif()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${checked} includes keep to the layers")
