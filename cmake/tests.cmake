# Tests: every folder under tests/ holding *_test.cpp files is one GoogleTest
# program (named after its path); every test case is its own ctest entry and
# so runs in a fresh process on a freshly booted machine.
file(GLOB_RECURSE Q8_TEST_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
set(Q8_TEST_GROUPS)
foreach(src ${Q8_TEST_SRCS})
  get_filename_component(dir ${src} DIRECTORY)
  list(APPEND Q8_TEST_GROUPS ${dir})
endforeach()
list(REMOVE_DUPLICATES Q8_TEST_GROUPS)

foreach(dir ${Q8_TEST_GROUPS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" name "test_${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_helpers.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE kernel_image GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    Q8_SOURCE_DIR="${CMAKE_SOURCE_DIR}" Q8_BINARY_DIR="${CMAKE_BINARY_DIR}"
    Q8_MODULE_DIR="${Q8_MODULE_DIR}" Q8_DTB="${Q8_DTB}")
  add_dependencies(${name} dtbs modules)
  if(EXISTS ${dir}/test.cmake)
    include(${dir}/test.cmake)   # a test program with extra libraries says so itself
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endforeach()

# Tests that drive the tools (tests/e2e/*.sh) run as plain ctest entries.
file(GLOB Q8_E2E_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.sh)
foreach(script ${Q8_E2E_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME e2e_${name} COMMAND bash ${script}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "Q8_BIN=${CMAKE_BINARY_DIR};Q8_SRC=${CMAKE_SOURCE_DIR}")
endforeach()
