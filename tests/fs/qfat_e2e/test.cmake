# The exFAT checker (the exfat-check tool's code) and the helpers it uses,
# shared with tests/fs/qfat.
target_sources(${name} PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/fs/qfat/exfat_check_helpers.cpp
  ${CMAKE_SOURCE_DIR}/tests/fs/qfat/qfat_test_util_helpers.cpp)
target_link_libraries(${name} PRIVATE exfat_check_lib)
