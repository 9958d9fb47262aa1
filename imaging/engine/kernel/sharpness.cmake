# Sharpening families: luminance unsharp mask, double unsharp mask, film sharpness.
target_sources(LumaforgeKernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ops/film_sharpness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/yusm_double_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/yusm_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/yusm_rows_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/yusm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/yusm_double.cpp)

qel_add_gtest(lumaforge_sharpness_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/film_sharpness_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/yusm_double_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/yusm_test.cpp
    $<TARGET_OBJECTS:LumaforgeKernel>
  LIBS)
if(TARGET lumaforge_sharpness_tests)
  target_include_directories(lumaforge_sharpness_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# Curves, masks and gain factors of the unsharp mask, whole double unsharp-mask records and whole
# film records under fuzzing.
qel_add_fuzzer(LumaforgeSharpness_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sharpness_fuzzer.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET LumaforgeSharpness_fuzzer)
  target_include_directories(LumaforgeSharpness_fuzzer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# The unsharp masks on 2138 x 1536 and 4000 x 3000 pictures, with libvips' sharpen of the same
# picture as the yardstick when the benchmark-only libvips development package is installed.
qel_add_bench(LumaforgeSharpness_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/sharpness_bench.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET LumaforgeSharpness_bench)
  target_include_directories(LumaforgeSharpness_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  lumaforge_bench_with_vips(LumaforgeSharpness_bench)
endif()
