# Loadable modules: each folder under modules/<group>/<name>/ and
# platform/outside/<name>/ builds as a shared object in build/modules/;
# each folder under tests/<...>/modules/<name>/ (test modules) in
# build/test-modules/. Every module gets a generated <name>.mod.cpp that
# defines its __this_module, like modpost's .mod.c.
set(Q8_MODULE_DIR ${CMAKE_BINARY_DIR}/modules)
set(Q8_TEST_MODULE_DIR ${CMAKE_BINARY_DIR}/test-modules)
set(Q8_MODULES)
set(Q8_SYSTEM_MODULES)

function(q8_add_module dir outdir system)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  get_filename_component(name ${dir} NAME)
  string(REPLACE "-" "_" target "mod_${name}")
  string(REPLACE "-" "_" modname ${name})
  set(stub ${CMAKE_BINARY_DIR}/modstubs/${name}.mod.cpp)
  file(GENERATE OUTPUT ${stub} CONTENT
    "// Generated: the module record of ${modname}.\n#include <linux/module.h>\nstruct module __this_module;\n")
  add_library(${target} MODULE ${srcs} ${stub})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${outdir})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE __KERNEL__ MODULE KBUILD_MODNAME="${modname}")
  # Unloadable: no STB_GNU_UNIQUE objects pinning the object after dlclose.
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  # Stand-ins of outside modules and test modules are host code; the
  # system's modules are fenced like the image's system code.
  if(system)
    target_compile_options(${target} PRIVATE ${Q8_SYSTEM_OPTIONS})
  else()
    target_compile_options(${target} PRIVATE ${Q8_HOST_PRELUDE})
  endif()
  # A module's own globals bind to its own definitions, never to the image's.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic)
  set(Q8_MODULES ${Q8_MODULES} ${target} PARENT_SCOPE)
  if(system)
    set(Q8_SYSTEM_MODULES ${Q8_SYSTEM_MODULES} ${target} PARENT_SCOPE)
  endif()
endfunction()

file(GLOB Q8_MODULE_FOLDERS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/modules/*/*)
foreach(dir ${Q8_MODULE_FOLDERS})
  if(IS_DIRECTORY ${dir})
    q8_add_module(${dir} ${Q8_MODULE_DIR} TRUE)
  endif()
endforeach()
file(GLOB Q8_OUTSIDE_MODULE_FOLDERS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/platform/outside/*)
foreach(dir ${Q8_OUTSIDE_MODULE_FOLDERS})
  if(IS_DIRECTORY ${dir})
    q8_add_module(${dir} ${Q8_MODULE_DIR} FALSE)
  endif()
endforeach()

file(GLOB_RECURSE Q8_TEST_MODULE_MARKERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
list(FILTER Q8_TEST_MODULE_MARKERS INCLUDE REGEX "/modules/[^/]+/[^/]+\\.cpp$")
set(Q8_TEST_MODULE_FOLDERS)
foreach(src ${Q8_TEST_MODULE_MARKERS})
  get_filename_component(dir ${src} DIRECTORY)
  list(APPEND Q8_TEST_MODULE_FOLDERS ${dir})
endforeach()
list(REMOVE_DUPLICATES Q8_TEST_MODULE_FOLDERS)
foreach(dir ${Q8_TEST_MODULE_FOLDERS})
  q8_add_module(${dir} ${Q8_TEST_MODULE_DIR} FALSE)
endforeach()

# The loader's default module directory is this build's.
set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/module/host_loader.cpp
  PROPERTIES COMPILE_DEFINITIONS Q8_DEFAULT_MODULE_DIR="${Q8_MODULE_DIR}")

add_custom_target(modules ALL)
if(Q8_MODULES)
  add_dependencies(modules ${Q8_MODULES})
endif()
