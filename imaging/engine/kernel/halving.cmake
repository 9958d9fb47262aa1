# The 2 x 2 halving of 8-bit planes that the engine's and the red-eye library's pyramids share.
target_sources(LumaforgeKernel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/loops/halve_plane.cpp)
