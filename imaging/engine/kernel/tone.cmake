# Tone family (tone, light tone, hybrid tone, hybrid light tone) and the smoothing pyramid behind
# noise reduction and skin smoothing.
target_sources(LumaforgeKernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/loops/rgb_planes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/rgb_planes_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/smooth_pyramid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/smooth_pyramid_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/smooth_pyramid_rows_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_filters_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_loops_avx2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/noise_reduction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ops/tone.cpp)

# Writes loops/tone_tables.cpp; run it by hand after changing its rules and commit the result.
add_executable(make_tone_tables ${CMAKE_CURRENT_LIST_DIR}/tools/make_tone_tables.cpp)
if(QEL_BUILD_TESTS)
  # The committed tables are what the tool makes.
  add_test(NAME make_tone_tables.matches_committed_tables
    COMMAND sh -c "\"$1\" | cmp - \"$2\"" sh $<TARGET_FILE:make_tone_tables>
            ${CMAKE_CURRENT_LIST_DIR}/loops/tone_tables.cpp)
endif()

qel_add_gtest(lumaforge_tone_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/noise_reduction_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/smooth_pyramid_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tone_filters_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tone_test.cpp
    $<TARGET_OBJECTS:LumaforgeKernel>
  LIBS)
if(TARGET lumaforge_tone_tests)
  target_include_directories(lumaforge_tone_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# The six tone creates from fuzzed records with their executes; noise reduction and skin
# smoothing with fuzzed parameters.
qel_add_fuzzer(LumaforgeTone_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/tone_fuzzer.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET LumaforgeTone_fuzzer)
  target_include_directories(LumaforgeTone_fuzzer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
endif()

# Tone and hybrid tone (12-bit) and noise reduction and skin smoothing (8-bit) on 2138 x 1536 and
# 4000 x 3000 pictures, with libvips' Gaussian blur of the same data as the yardstick when the
# benchmark-only libvips development package is installed.
qel_add_bench(LumaforgeTone_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/tone_bench.cpp $<TARGET_OBJECTS:LumaforgeKernel>)
if(TARGET LumaforgeTone_bench)
  target_include_directories(LumaforgeTone_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(QEL_TONE_VIPS QUIET IMPORTED_TARGET vips)
  endif()
  if(QEL_TONE_VIPS_FOUND)
    target_compile_definitions(LumaforgeTone_bench PRIVATE QEL_HAVE_VIPS)
    target_link_libraries(LumaforgeTone_bench PRIVATE PkgConfig::QEL_TONE_VIPS)
  endif()
endif()
