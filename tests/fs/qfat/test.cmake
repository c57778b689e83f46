# The exFAT checker is the exfat-check tool's own code.
target_link_libraries(${name} PRIVATE exfat_check_lib)
