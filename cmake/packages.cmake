# The packages under src/: each one a static library `tavik_<name>` that may use only
# the packages it declares, which must have been declared before it (so the order of
# the declarations in src/CMakeLists.txt is the layer order, and there is no cycle).
#
# tavik_package(NAME <name> [DEPS <package>...] [LIBS <target>...]
#               [DIRS <subfolder>...] [SOURCES <file>...])
#   Builds src/<name>/*.cpp (and src/<name>/<subfolder>/*.cpp for each of DIRS, plus
#   SOURCES) into tavik_<name>, linked with its DEPS' libraries and LIBS.
#
# Linking alone would not stop an upward dependency, since every package includes from
# src/: cmake/check_layers.py compares each package's `#include "<package>/..."` lines
# with its declared dependencies before anything is compiled, and fails the build on
# one that is not declared.

set_property(GLOBAL PROPERTY TAVIK_PACKAGE_NAMES "")
set(TAVIK_LAYERS_TABLE ${CMAKE_BINARY_DIR}/layers/packages.txt)
file(WRITE ${TAVIK_LAYERS_TABLE} "")

function(tavik_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;LIBS;DIRS;SOURCES" ${ARGN})
  if(NOT P_NAME)
    message(FATAL_ERROR "tavik_package: NAME is required")
  endif()
  get_property(declared GLOBAL PROPERTY TAVIK_PACKAGE_NAMES)
  set(dep_targets "")
  foreach(dep IN LISTS P_DEPS)
    if(NOT dep IN_LIST declared)
      message(FATAL_ERROR "package ${P_NAME} depends on ${dep}, which is not declared before it")
    endif()
    list(APPEND dep_targets tavik_${dep})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${P_NAME}/*.cpp)
  # A package's main.cpp is the entry of an executable of its own, not library code.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(sub IN LISTS P_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${P_NAME}/${sub}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  add_library(tavik_${P_NAME} STATIC ${sources} ${P_SOURCES})
  target_include_directories(tavik_${P_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tavik_${P_NAME} PUBLIC ${dep_targets} ${P_LIBS})
  add_dependencies(tavik_${P_NAME} tavik_layers)
  set_property(GLOBAL APPEND PROPERTY TAVIK_PACKAGE_NAMES ${P_NAME})
  list(JOIN P_DEPS " " deps_text)
  file(APPEND ${TAVIK_LAYERS_TABLE} "${P_NAME}: ${deps_text}\n")
endfunction()

# The check itself: runs whenever a source under src/ or a declaration changes.
function(tavik_check_layers)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp
       ${CMAKE_SOURCE_DIR}/src/*.h)
  set(stamp ${CMAKE_BINARY_DIR}/layers/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/check_layers.py
            --table ${TAVIK_LAYERS_TABLE} --src ${CMAKE_SOURCE_DIR}/src
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/check_layers.py ${TAVIK_LAYERS_TABLE} ${checked}
    COMMENT "Checking the package layers"
    VERBATIM)
  add_custom_target(tavik_layers ALL DEPENDS ${stamp})
endfunction()

# tavik_link_used(<target> <file>...): links <target> with the package of every
# `#include "<package>/..."` line in the files, so a test or tool links what it uses.
# The files are configure dependencies: a new include takes effect at the next build.
function(tavik_link_used target)
  get_property(declared GLOBAL PROPERTY TAVIK_PACKAGE_NAMES)
  set(used "")
  foreach(f IN LISTS ARGN)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z0-9_]+)/.*" "\\1" pkg "${line}")
      if(pkg IN_LIST declared)
        list(APPEND used tavik_${pkg})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES used)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
  target_link_libraries(${target} PRIVATE ${used})
endfunction()
