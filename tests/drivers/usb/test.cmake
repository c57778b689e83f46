# The host's own USB ABI headers judge our descriptor layouts: this file is
# built apart from the kernel image, with the host's include path only.
if(NOT TARGET usb_host_abi)
  add_library(usb_host_abi OBJECT ${CMAKE_SOURCE_DIR}/tests/drivers/usb/host_abi/uts_host_abi.cpp)
  # g++ 12 at -O3 sees an overflow in std::vector::insert of a byte range
  # that cannot happen (its -Wstringop-overflow false positive).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(usb_host_abi PRIVATE -Wno-stringop-overflow)
  endif()
endif()
target_sources(${name} PRIVATE $<TARGET_OBJECTS:usb_host_abi>)
