# Device trees: compiled by dtc at build time. The phone's tree is built
# into the kernel image as its default (a generated source with the blob);
# the small trees of dts/test/ are compiled to ${CMAKE_BINARY_DIR}/dts/test/.
set(Q8_DTB ${CMAKE_BINARY_DIR}/quarna8.dtb)
add_custom_command(OUTPUT ${Q8_DTB}
  COMMAND ${DTC} -q -I dts -O dtb -o ${Q8_DTB} ${CMAKE_SOURCE_DIR}/dts/quarna8.dts
  DEPENDS ${CMAKE_SOURCE_DIR}/dts/quarna8.dts
  COMMENT "dtc quarna8.dts")

set(Q8_DTB_SOURCE ${CMAKE_BINARY_DIR}/generated/quarna8_dtb.cpp)
add_custom_command(OUTPUT ${Q8_DTB_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DBLOB=${Q8_DTB} -DOUT=${Q8_DTB_SOURCE} -DSYMBOL=q8_builtin_dtb
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_blob.cmake
  DEPENDS ${Q8_DTB} ${CMAKE_SOURCE_DIR}/cmake/embed_blob.cmake
  COMMENT "embed quarna8.dtb")
list(APPEND Q8_GENERATED_KERNEL_SRCS ${Q8_DTB_SOURCE})

file(GLOB Q8_TEST_DTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dts/test/*.dts)
set(Q8_TEST_DTBS)
foreach(dts ${Q8_TEST_DTS})
  get_filename_component(name ${dts} NAME_WE)
  set(out ${CMAKE_BINARY_DIR}/dts/test/${name}.dtb)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/dts/test
    COMMAND ${DTC} -q -I dts -O dtb -o ${out} ${dts}
    DEPENDS ${dts}
    COMMENT "dtc test/${name}.dts")
  list(APPEND Q8_TEST_DTBS ${out})
endforeach()
add_custom_target(dtbs ALL DEPENDS ${Q8_DTB} ${Q8_TEST_DTBS})
