# The host fence, checked on the built objects (scripts/fence-symbols): the
# system's objects and modules may reference only what the platform and the
# system define. A probe system file that calls fopen shows the check fails.
add_library(fence_probe OBJECT ${CMAKE_SOURCE_DIR}/tests/fence/fopen_probe.cpp)
target_include_directories(fence_probe PRIVATE ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR})
target_compile_definitions(fence_probe PRIVATE __KERNEL__)

set(Q8_FENCE_DIR ${CMAKE_BINARY_DIR}/fence)
file(GENERATE OUTPUT ${Q8_FENCE_DIR}/system.objs CONTENT "$<JOIN:$<TARGET_OBJECTS:system>,\n>\n")
# The platform's exports: the image's stand-in and the stand-ins of the
# outside modules.
set(q8_outside_files)
foreach(dir ${Q8_OUTSIDE_MODULE_FOLDERS})
  get_filename_component(name ${dir} NAME)
  string(REPLACE "-" "_" target "mod_${name}")
  if(TARGET ${target})
    list(APPEND q8_outside_files "$<TARGET_FILE:${target}>")
  endif()
endforeach()
string(JOIN "\n" q8_outside_text ${q8_outside_files})
file(GENERATE OUTPUT ${Q8_FENCE_DIR}/platform.objs
  CONTENT "$<JOIN:$<TARGET_OBJECTS:platform>,\n>\n${q8_outside_text}\n")
file(GENERATE OUTPUT ${Q8_FENCE_DIR}/probe.objs
  CONTENT "$<JOIN:$<TARGET_OBJECTS:system>,\n>\n$<TARGET_OBJECTS:fence_probe>\n")
set(q8_module_files)
foreach(m ${Q8_SYSTEM_MODULES})
  list(APPEND q8_module_files "$<TARGET_FILE:${m}>")
endforeach()
string(JOIN "\n" q8_module_text ${q8_module_files})
file(GENERATE OUTPUT ${Q8_FENCE_DIR}/modules.objs CONTENT "${q8_module_text}\n")

add_test(NAME fence_symbols
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fence-symbols
    ${Q8_FENCE_DIR}/system.objs ${Q8_FENCE_DIR}/platform.objs ${Q8_FENCE_DIR}/modules.objs)
# The check of the check: the probe's fopen is reported, and the run fails.
add_test(NAME fence_symbols_refuses_host_call
  COMMAND bash -c "! bash '${CMAKE_SOURCE_DIR}/scripts/fence-symbols' '${Q8_FENCE_DIR}/probe.objs' '${Q8_FENCE_DIR}/platform.objs' > '${Q8_FENCE_DIR}/probe.out' && grep -A1 'host symbol fopen ' '${Q8_FENCE_DIR}/probe.out' | grep -q fopen_probe")
