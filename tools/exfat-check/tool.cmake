# exfat-check: a host program of its own (no machine, no test framework); the
# tests link its checker too.
add_library(exfat_check_lib STATIC ${dir}/check.cpp)
target_include_directories(exfat_check_lib PUBLIC ${CMAKE_SOURCE_DIR})
add_executable(exfat-check ${dir}/main.cpp)
target_link_libraries(exfat-check PRIVATE exfat_check_lib)
