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
  # Both files have a WithLayout helper of their own.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/matrix_test.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()

# The three families under fuzzed types, sizes, tables, coefficients and matrix terms.
qel_add_fuzzer(LumaforgeCurves_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/curves_fuzzer.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET LumaforgeCurves_fuzzer)
  target_include_directories(LumaforgeCurves_fuzzer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# 1D curves and matrices on a 4000 x 3000 picture against a memcpy.
qel_add_bench(LumaforgeCurves_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/curves_bench.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET LumaforgeCurves_bench)
  target_include_directories(LumaforgeCurves_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
