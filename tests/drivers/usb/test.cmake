# The host's own USB ABI headers judge our descriptor layouts: this file is
# built apart from the kernel image, with the host's include path only.
if(NOT TARGET usb_host_abi)
  add_library(usb_host_abi OBJECT ${CMAKE_SOURCE_DIR}/tests/drivers/usb/host_abi/uts_host_abi.cpp)
endif()
target_sources(${name} PRIVATE $<TARGET_OBJECTS:usb_host_abi>)
