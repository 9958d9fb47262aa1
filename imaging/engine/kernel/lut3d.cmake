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
