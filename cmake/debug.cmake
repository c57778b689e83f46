# The crash-debug member table keeps its records in definition order in its
# section: g++ reorders top-level definitions otherwise.
set_source_files_properties(${CMAKE_SOURCE_DIR}/debug/member_table.cpp
  PROPERTIES COMPILE_OPTIONS -fno-toplevel-reorder)
