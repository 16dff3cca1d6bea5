# Includes are written from the source root ("release/UpdatePackage.h"); every
# project target sees the root through this interface target. Which folder may
# include which is checked by tests/layers (the include graph points one way).
add_library(tavrin_root INTERFACE)
target_include_directories(tavrin_root INTERFACE ${PROJECT_SOURCE_DIR})

# tavrin_library(name [RECURSE] [EXCLUDE file...]): a static library of every
# .cpp/.h in the calling folder (and its subfolders with RECURSE), so that new
# files need no edit of the CMakeLists.
function(tavrin_library name)
  cmake_parse_arguments(L "RECURSE" "" "EXCLUDE" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  endif()
  foreach(file IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${dir}/${file})
  endforeach()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tavrin_root)
endfunction()
