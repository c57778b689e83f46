# The exFAT checker (and the helpers it uses) shared with tests/fs/qfat.
target_sources(${name} PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/fs/qfat/exfat_check_helpers.cpp
  ${CMAKE_SOURCE_DIR}/tests/fs/qfat/qfat_test_util_helpers.cpp)
