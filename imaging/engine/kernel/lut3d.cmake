# 3D lookup tables: the conversion of three-channel images through a grid (8-bit and deeper
# input, three- and four-channel output, AVX2 loops) and the cascade of two tables.
target_sources(LumaforgeKernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/loops/conv_color3d_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/conv_color3d_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/conv_color3d_variants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/conv_color3d.cpp)

qel_add_gtest(lumaforge_lut3d_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/lut3d_test.cpp
    $<TARGET_OBJECTS:LumaforgeKernel>
  LIBS)
if(TARGET lumaforge_lut3d_tests)
  target_include_directories(lumaforge_lut3d_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# Create and execute of every variant and the cascade from fuzzed grids, type words and images.
qel_add_fuzzer(lumaforge_lut3d_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/lut3d_fuzzer.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET lumaforge_lut3d_fuzzer)
  target_include_directories(lumaforge_lut3d_fuzzer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# A 4000 x 3000 picture through 33-point tables, fast and plain loops, against a straightforward
# trilinear loop and a memcpy.
qel_add_bench(lumaforge_lut3d_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/lut3d_bench.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET lumaforge_lut3d_bench)
  target_include_directories(lumaforge_lut3d_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
