# The phone links as a fixed-address program: its kernel text (and so every
# address the kernel prints of it) is the same on every run.
add_executable(quarna8 ${srcs})
target_link_libraries(quarna8 PRIVATE kernel_image)
target_link_options(quarna8 PRIVATE -no-pie)
