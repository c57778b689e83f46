# libFuzzer targets (-DQ8_FUZZ=ON, clang only; see scripts/fuzz-smoke).
# Every fuzz/<name>.cpp is one fuzzer, fuzz_<name>, linking the kernel
# image. The image and everything else is built with fuzzer-no-link
# coverage plus ASan and UBSan; the fuzzers themselves link libFuzzer.
option(Q8_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)
if(NOT Q8_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "Q8_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
# Warnings only clang gives, on code gcc's -Werror already keeps clean.
add_compile_options(-Wno-unknown-warning-option -Wno-gnu-variable-sized-type-not-at-end
  -Wno-c99-designator -Wno-unused-private-field -Wno-unused-const-variable
  -Wno-missing-braces -Wno-vla-extension -Wno-zero-length-array -Wno-section)

function(q8_add_fuzzers)
  # clang has no -fno-toplevel-reorder; it emits top-level definitions in
  # source order already.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/debug/member_table.cpp
    PROPERTIES COMPILE_OPTIONS "")
  # Nor -fno-gnu-unique: it never emits STB_GNU_UNIQUE objects.
  foreach(m ${Q8_MODULES})
    get_target_property(opts ${m} COMPILE_OPTIONS)
    if(opts)
      list(REMOVE_ITEM opts -fno-gnu-unique)
      set_property(TARGET ${m} PROPERTY COMPILE_OPTIONS ${opts})
    endif()
  endforeach()
  # The test programs are gcc's: some trip clang-only warnings under
  # -Werror. This build is for the fuzzers; they stay buildable by name.
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    if(t MATCHES "^test_")
      set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()

  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  set(all)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} ${src})
    target_link_libraries(fuzz_${name} PRIVATE kernel_image)
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzz_${name} dtbs)
    list(APPEND all fuzz_${name})
  endforeach()
  add_custom_target(fuzzers)
  if(all)
    add_dependencies(fuzzers ${all})
  endif()
endfunction()
# The image's targets are defined after this file is included.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL q8_add_fuzzers)
