# qel_unity_build(<target>)
# Compiles the target's sources in batches, each batch one translation unit (QEL_UNITY_BUILD).
# A test source spends most of its compile time on what every test file shares (the GoogleTest
# and standard headers and the template code they instantiate, under the sanitizers): batched,
# a test program compiles in less than half the CPU time. A fixture in an anonymous namespace is
# then used from an included file, which GCC warns about although the batch is one unit.
function(qel_unity_build target)
  if(NOT QEL_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# qel_add_gtest(<name> SOURCES ... LIBS ... [QT_OFFSCREEN] [TIMEOUT seconds] [COST n])
# One GoogleTest program per deliverable or layer, registered with CTest test by test.
# QT_OFFSCREEN runs the tests on Qt's offscreen platform (no display needed). COST marks a
# program of long tests: a parallel ctest starts them first (a fresh clone has no timings of
# its own), so that they run beside the short tests instead of after them.
function(qel_add_gtest name)
  if(NOT QEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "QT_OFFSCREEN" "TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  # Whole print runs over emulated printers take minutes of machine time: their programs name a
  # longer limit, so that a loaded machine slows them down without failing them.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Marks a test program, whatever its sources, so that the installation leaves it out.
  set_target_properties(${name} PROPERTIES QEL_TEST_PROGRAM TRUE)
  qel_unity_build(${name})
  # The sanitizer presets compile the test sources themselves without optimisation
  # (QEL_TEST_COMPILE_OPTIONS): at -O1 a batch of GoogleTest cases under ASan and UBSan takes
  # two to three times as long to compile, while the time of a test run goes to the libraries
  # under test, which keep the preset's -O1.
  target_compile_options(${name} PRIVATE ${QEL_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set(extra)
  if(ARG_QT_OFFSCREEN)
    # A property of its own: gtest_discover_tests splits list values, so ENVIRONMENT holds one.
    set(extra ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
  endif()
  if(ARG_COST)
    list(APPEND extra COST ${ARG_COST})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    # A test that does not make its own temporary root still stays inside the build tree.
    ENVIRONMENT "QEL_BUILD_DIR=${CMAKE_BINARY_DIR};QEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};QEL_STATION_ROOT=${CMAKE_BINARY_DIR}/test-station-root"
    ${extra})
endfunction()

# qel_add_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir ...])
# libFuzzer targets; built only in the fuzz preset (clang). scripts/fuzz.sh runs each one for a
# bounded number of executions over its seed corpus.
function(qel_add_fuzzer name)
  if(NOT QEL_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY QEL_FUZZERS ${name})
  if(ARG_CORPUS)
    # One seed folder per line.
    list(JOIN ARG_CORPUS "\n" seed_folders)
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${seed_folders}\n")
  endif()
endfunction()

# qel_add_bench(<name> SOURCES ... LIBS ...)
function(qel_add_bench name)
  if(NOT QEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY QEL_BENCHES ${name})
endfunction()

# Every benchmark depends on every data file the build ships (models, tables): a benchmark built
# alone (cmake --build ... --target <name>) then finds the files it reads beside the build's
# libraries, instead of timing a detector without its models. Called once every folder is read.
function(qel_bench_data_dependencies)
  get_property(benches GLOBAL PROPERTY QEL_BENCHES)
  get_property(data GLOBAL PROPERTY QEL_SHIPPED_DATA)
  if(benches AND data)
    foreach(bench IN LISTS benches)
      add_dependencies(${bench} ${data})
    endforeach()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qel_bench_data_dependencies)

# qel_platform_library(<name> SOURCES ... LIBS ...)
# The platform layers are shared libraries with default visibility: their whole header API is
# what callers use, and one copy of their process-wide state (handle table, clock, queues) must
# serve the programs and every library they load.
function(qel_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
endfunction()

# qel_install_built(<target> <install() arguments...>): an install rule for what the target
# <target> makes in the build tree (a folder or files a custom target writes, or a program that
# the installation's own list leaves to its folder). The installation reads it, so the `station`
# target, which builds everything that is installed, builds <target> too.
function(qel_install_built target)
  install(${ARGN})
  set_property(GLOBAL APPEND PROPERTY QEL_INSTALL_BUILT_BY ${target})
endfunction()

# qel_ship_data_files(<target> <folder under share/qel-station> <files...>): data files shipped
# beside the libraries, mirrored into the build tree's share/qel-station/<folder> (where a library,
# or a test program from bin/, looks beside its own folder) by the target <target>, and installed
# there.
function(qel_ship_data_files target folder)
  set(outputs)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    set(out ${CMAKE_BINARY_DIR}/share/qel-station/${folder}/${name})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${file} ${out}
      DEPENDS ${file} COMMENT "Data file ${folder}/${name}")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
  set_property(GLOBAL APPEND PROPERTY QEL_SHIPPED_DATA ${target})
  if(ARGN)
    install(FILES ${ARGN} DESTINATION share/qel-station/${folder})
  endif()
endfunction()
