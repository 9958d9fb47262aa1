# Tone family (tone, light tone, hybrid tone, hybrid light tone) and the smoothing pyramid behind
# noise reduction and skin smoothing.
target_sources(LumaforgeKernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/loops/smooth_pyramid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loops/tone_loops.cpp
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
