# Project libraries: one object library per source folder.
#
# Plug-ins (algos, filters, messages of the catalog) register themselves from
# static objects in their own translation units, which nothing else references.
# A static archive would let the linker drop those objects; an object library
# hands every object to the link, so executables link each project library
# directly (variant_link_all) and no registration is lost.

set_property(GLOBAL PROPERTY TALVOREN_LIBRARIES "")

# variant_library(<name> SOURCES ... [DEPS ...])
function(variant_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/variant/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TALVOREN_LIBRARIES ${name})
endfunction()

# variant_link_whole(<target> <lib>...): links every object of the libraries into <target>.
# Only object libraries linked directly give their objects, so each is named here.
function(variant_link_whole target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()

# Links every project library into <target> whole, so that no registration is lost.
# Folders must be added before the executables that call this.
function(variant_link_all target)
  get_property(libs GLOBAL PROPERTY TALVOREN_LIBRARIES)
  variant_link_whole(${target} ${libs})
endfunction()
