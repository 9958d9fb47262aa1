# Installation of the station under one prefix (cmake --install <build> --prefix <prefix>):
#   bin/    every program of the tree
#   lib/    every shared library, beside each other: programs find them by RPATH $ORIGIN/../lib,
#           and a library loaded by name is looked for in the folder of libqel_base.so
#   share/qel-station/  the kit's component list (read by qel-station-setup), the systemd
#           units, which name the programs by their installed paths, and the data the folders
#           install (parameter kits, pictures, string tables)
# Test programs, test stand-ins, benchmarks and fuzz targets are not installed. The rules are
# made once every folder of the tree has been read, so that a deliverable joins the
# installation by being built.

# Every build-system target of a folder and of the folders below it.
function(qelkit_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qelkit_collect_targets(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# TRUE when every source file of the target lies in a tests, bench, fuzz or testsupport folder
# (a target built only from object libraries is not a test).
function(qelkit_is_test_only target out)
  get_target_property(srcdir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(files 0)
  set(result TRUE)
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<")
      continue()
    endif()
    math(EXPR files "${files} + 1")
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${srcdir} OUTPUT_VARIABLE abs)
    if(NOT abs MATCHES "/(tests|bench|fuzz|testsupport)/")
      set(result FALSE)
      break()
    endif()
  endforeach()
  if(files EQUAL 0)
    set(result FALSE)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()


function(qelkit_install_tree)
  # Runs deferred in the top directory's scope: the list is set here, not in this file's scope.
  # Programs of the build itself, not of the station.
  set(QELKIT_NOT_INSTALLED
    presetta_tables  # regenerates a source file of the image set-up library
    make_tone_tables  # regenerates the tone loops' table source of the engine kernel
    make_film_tables  # regenerates the film tone kernels' table source
    make_eye_tone_curves  # regenerates the red-eye correction's tone-curve source
    curvewright_art  # draws the tone-curve creator's pictures into the build tree
    trayward_art  # draws the printer message window's icon into the build tree
    make_peak_fit_matrices  # regenerates the red-eye eye masks' peak-fit matrix source
    # Installed by their own folders (qel_install_built) where the print system looks for them
    # (lib/cups/backend, lib/cups/filter), not in bin.
    Portsentry
    rastertodune
  )
  qelkit_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(programs)
  set(libraries)
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      continue()
    endif()
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    get_target_property(outdir ${t} RUNTIME_OUTPUT_DIRECTORY)
    qelkit_is_test_only(${t} test_only)
    get_target_property(test_program ${t} QEL_TEST_PROGRAM)
    if(test_program)
      set(test_only TRUE)
    endif()
    if(excluded OR test_only OR outdir MATCHES "/(bench|fuzz)$" OR t IN_LIST QELKIT_NOT_INSTALLED)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${t})
    else()
      list(APPEND libraries ${t})
    endif()
  endforeach()
  install(TARGETS ${programs} RUNTIME DESTINATION bin)
  install(TARGETS ${libraries} LIBRARY DESTINATION lib)
  # `station`: everything that is installed and nothing else (no tests, no benchmarks), for
  # scripts/run-station.sh: the programs and libraries, and what the install rules of the folders
  # read from the build tree (qel_install_built: data folders, programs installed elsewhere).
  # cmake --install after building only this target installs a whole station.
  get_property(built GLOBAL PROPERTY QEL_INSTALL_BUILT_BY)
  add_custom_target(station)
  add_dependencies(station ${programs} ${libraries} ${built})

  # The component list: the kit's component libraries that are installed.
  get_property(components GLOBAL PROPERTY QEL_COM_COMPONENTS)
  set(content "# Component libraries of the kit, registered by qel-station-setup.\n")
  foreach(c IN LISTS components)
    if(c IN_LIST libraries)
      string(APPEND content "$<TARGET_FILE_NAME:${c}>\n")
    endif()
  endforeach()
  set(list ${CMAKE_BINARY_DIR}/share/qel-station/components.txt)
  file(GENERATE OUTPUT ${list} CONTENT "${content}")
  install(FILES ${list} DESTINATION share/qel-station)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qelkit_install_tree)

# The systemd units, written at installation time with the prefix they are installed under.
set(units qel-pressdeck.service qel-printer-emulator@.service qel-station.sysusers
          qel-station.tmpfiles)
install(CODE "
  set(QEL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  foreach(unit ${units})
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/qel-station/systemd/\${unit}\")
    message(STATUS \"Installing: \${target}\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/systemd/\${unit}.in\" \"\${target}\" @ONLY)
  endforeach()
")

# The kit's tests register the component libraries of the list; they must be built first.
function(qelkit_test_dependencies)
  get_property(components GLOBAL PROPERTY QEL_COM_COMPONENTS)
  if(TARGET QelStationKit_tests AND components)
    add_dependencies(QelStationKit_tests ${components})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qelkit_test_dependencies)
