# qfat-fuse serves a volume through libfuse3's low-level API.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(qfat-fuse ${srcs})
target_link_libraries(qfat-fuse PRIVATE kernel_image PkgConfig::FUSE3)
