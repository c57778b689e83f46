# Device trees: compiled by dtc at build time.
set(Q8_DTB ${CMAKE_BINARY_DIR}/quarna8.dtb)
add_custom_command(OUTPUT ${Q8_DTB}
  COMMAND ${DTC} -q -I dts -O dtb -o ${Q8_DTB} ${CMAKE_SOURCE_DIR}/dts/quarna8.dts
  DEPENDS ${CMAKE_SOURCE_DIR}/dts/quarna8.dts
  COMMENT "dtc quarna8.dts")
add_custom_target(dtbs ALL DEPENDS ${Q8_DTB})
