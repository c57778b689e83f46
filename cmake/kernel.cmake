# The kernel image: the platform stand-in and every built-in subsystem. Two
# object libraries, so that the host fence holds in the build: `platform`
# (the stand-in, which alone may touch the host) and `system` (the phone's
# code, whose include path is the kernel headers and the tree, nothing else).
# Object libraries so that static registrations (initcalls, exports, drivers)
# are never dropped by the linker.
set(Q8_SYSTEM_DIRS kernel mm fs fslog debug drivers block net)

file(GLOB_RECURSE Q8_PLATFORM_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*.cpp)
# Outside modules are loadable objects, not part of the image.
list(FILTER Q8_PLATFORM_SRCS EXCLUDE REGEX "/platform/outside/")

set(Q8_SYSTEM_SRCS)
foreach(d ${Q8_SYSTEM_DIRS})
  file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
  list(APPEND Q8_SYSTEM_SRCS ${s})
endforeach()

add_library(platform OBJECT ${Q8_PLATFORM_SRCS} ${Q8_GENERATED_KERNEL_SRCS})
target_include_directories(platform PUBLIC ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR})
target_include_directories(platform PRIVATE ${FDT_INCLUDE})
target_compile_definitions(platform PUBLIC __KERNEL__)
# The stand-in's own standard library (platform/host_prelude.h): for the
# platform and everything that links it (tools, tests, benchmarks, fuzzers),
# never for the system.
set(Q8_HOST_PRELUDE "SHELL:-include ${CMAKE_SOURCE_DIR}/platform/host_prelude.h")
target_compile_options(platform PRIVATE ${Q8_HOST_PRELUDE})

add_library(system OBJECT ${Q8_SYSTEM_SRCS})
target_include_directories(system PRIVATE ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR})
target_compile_definitions(system PRIVATE __KERNEL__)
# Kernel code never throws: no unwinding tables or C++ runtime behind it.
set(Q8_SYSTEM_OPTIONS -fno-exceptions)
target_compile_options(system PRIVATE ${Q8_SYSTEM_OPTIONS})

# Everything that links the image: tests, tools, benchmarks.
add_library(kernel_image INTERFACE)
target_sources(kernel_image INTERFACE $<TARGET_OBJECTS:platform> $<TARGET_OBJECTS:system>)
target_include_directories(kernel_image INTERFACE ${CMAKE_SOURCE_DIR}/platform/include ${CMAKE_SOURCE_DIR})
target_compile_definitions(kernel_image INTERFACE __KERNEL__)
target_compile_options(kernel_image INTERFACE ${Q8_HOST_PRELUDE})
# The compression libraries behind the crypto stand-in.
find_library(LZO2_LIB lzo2 REQUIRED)
find_library(LZ4_LIB lz4 REQUIRED)
find_library(ZSTD_LIB zstd REQUIRED)
# The digest library behind the hash stand-in.
find_library(NETTLE_LIB nettle REQUIRED)
target_link_libraries(kernel_image INTERFACE ${FDT_LIB} ${LZO2_LIB} ${LZ4_LIB} ${ZSTD_LIB} ${NETTLE_LIB} Threads::Threads ${CMAKE_DL_LIBS})
# Modules resolve the image's symbols at load time.
target_link_options(kernel_image INTERFACE -rdynamic)
