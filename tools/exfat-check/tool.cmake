# exfat-check: our own exFAT invariant checker (shared with the tests) as a
# command for the end-to-end scripts.
add_executable(exfat-check ${srcs}
  ${CMAKE_SOURCE_DIR}/tests/fs/qfat/exfat_check_helpers.cpp
  ${CMAKE_SOURCE_DIR}/tests/fs/qfat/qfat_test_util_helpers.cpp)
target_include_directories(exfat-check PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(exfat-check PRIVATE kernel_image GTest::gtest)
