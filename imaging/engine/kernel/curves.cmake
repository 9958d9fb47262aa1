# 1D, coefficient and matrix colour conversion.
target_sources(LumaforgeKernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/loops/conv_color_1d_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/conv_color_mtx_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/conv_color_mtx_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/conv_color_1d.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/conv_color_mtx.cpp)

qel_add_gtest(lumaforge_curves_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/curves_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/matrix_test.cpp
    $<TARGET_OBJECTS:LumaforgeKernel>
  LIBS)
if(TARGET lumaforge_curves_tests)
  target_include_directories(lumaforge_curves_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
