# Stress programs (tests/stress/*.cpp): real threads against lock-free data,
# built only in the ThreadSanitizer configuration (-DQ8_TSAN=ON, see
# scripts/tsan-stress), never in the sanitizer build of `make test`.
if(Q8_TSAN)
  file(GLOB Q8_STRESS_SRCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/stress/*.cpp)
  if(Q8_STRESS_SRCS)
    add_executable(test_stress ${Q8_STRESS_SRCS})
    target_link_libraries(test_stress PRIVATE kernel_image GTest::gtest GTest::gtest_main)
    target_include_directories(test_stress PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_stress PRIVATE
      Q8_SOURCE_DIR="${CMAKE_SOURCE_DIR}" Q8_BINARY_DIR="${CMAKE_BINARY_DIR}"
      Q8_MODULE_DIR="${Q8_MODULE_DIR}" Q8_DTB="${Q8_DTB}")
    add_dependencies(test_stress dtbs)
    set_target_properties(test_stress PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

# The long run of qfat's random-operation tester (its short smoke is part of
# ctest): `cmake --build <dir> --target qfat-stress`.
if(TARGET test_fs_qfat_e2e)
  add_custom_target(qfat-stress
    COMMAND ${CMAKE_COMMAND} -E env Q8_QFAT_OPS=5000 $<TARGET_FILE:test_fs_qfat_e2e>
      --gtest_filter=options/random_ops.*
    DEPENDS test_fs_qfat_e2e WORKING_DIRECTORY ${CMAKE_BINARY_DIR} USES_TERMINAL)
endif()
