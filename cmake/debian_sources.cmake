# Third-party code compiled from Debian's source packages, which scripts/bootstrap.sh unpacks into
# build-deps/debian (ignored by git). Nothing from them is committed.

set(QUILLBOX_DEBIAN_SOURCES ${PROJECT_SOURCE_DIR}/build-deps/debian CACHE PATH
    "Where scripts/bootstrap.sh unpacked Debian's source packages")

# quillbox_debian_source(VARIABLE PACKAGE MARKER): the unpacked source of PACKAGE holding MARKER.
function(quillbox_debian_source variable package marker)
  file(GLOB found LIST_DIRECTORIES true ${QUILLBOX_DEBIAN_SOURCES}/${package}-*)
  foreach(dir ${found})
    if(EXISTS ${dir}/${marker})
      set(${variable} ${dir} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "Debian's source of ${package} is not in ${QUILLBOX_DEBIAN_SOURCES}: run scripts/bootstrap.sh")
endfunction()

# simdjson as one static library (its single-file form), under the imported name its package uses.
function(quillbox_simdjson_from_source)
  quillbox_debian_source(simdjson_src simdjson singleheader/simdjson.cpp)
  add_library(quillbox_simdjson STATIC ${simdjson_src}/singleheader/simdjson.cpp)
  target_include_directories(quillbox_simdjson SYSTEM PUBLIC ${simdjson_src}/singleheader)
  target_compile_options(quillbox_simdjson PRIVATE -w)
  set_target_properties(quillbox_simdjson PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(simdjson::simdjson ALIAS quillbox_simdjson)
endfunction()
