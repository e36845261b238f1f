# vyn_add_library(<name> [DEPS <targets>...] [TEST_DEPS <targets>...] [HEAVY_TESTS <stems>...]
#                 [WHOLE_TESTS <stems>...])
#
# HEAVY_TESTS: test files whose cases build large circuits (gigabytes each); ctest counts
# each of their cases as several jobs, so a parallel run holds only a few at once. They carry
# the ctest label "heavy" (the others "unit"); with VYN_HEAVY_TESTS off they are not built.
# Each case also asks for its memory from the resource pool "mem_gb" (VYN_TEST_MEMORY_GB_<label>);
# a run given a resource file (scripts/test-resources.sh) keeps the cases in flight
# within the machine's memory; without one the requests are ignored.
#
# WHOLE_TESTS: test files whose cases share one lazily built fixture (a circuit set, a proven
# checkpoint). ctest runs each such file as one test named after its program, so the fixture
# is built once instead of once per case; the program still reports every case.
#
# One library per folder: public headers in include/, sources in src/ (any depth),
# tests in tests/*.cpp.
# The sanitizer tree (scripts/sanitize.sh) takes SHARED.
set(VYN_LIBRARY_TYPE STATIC CACHE STRING "How the project's libraries are built: STATIC or SHARED")
set(VYN_HEAVY_TEST_WEIGHT 4 CACHE STRING "Jobs a case of a heavy test file counts as in a parallel ctest run")
option(VYN_HEAVY_TESTS "Build and run the test files listed as HEAVY_TESTS" ON)
set(VYN_HEAVY_TEST_MEMORY_GB 5 CACHE STRING "Peak memory (GiB) a case of a heavy test file takes, its request from the pool mem_gb")
# Requests by label, for every loop that registers tests (vyn_test_memory_gb below).
# Unit cases ask for none (they take little, and the pool leaves a reserve for them); the local
# network's cases with users' sessions ask for 12 (VYN_NETWORK_TEST_MEMORY_GB, measured), the
# most any case asks, those without for 6 (VYN_NETWORK_LIGHT_TEST_MEMORY_GB), its restart
# case for 6 (peaks 5.3-5.7 GB, all their processes' resident memory).
set(VYN_TEST_MEMORY_GB_unit 0)
set(VYN_TEST_MEMORY_GB_heavy ${VYN_HEAVY_TEST_MEMORY_GB})
set(VYN_NETWORK_TEST_MEMORY_GB 12)
set(VYN_NETWORK_LIGHT_TEST_MEMORY_GB 6)
set(VYN_RESTART_TEST_MEMORY_GB 6)
# The measured peaks of the heavy test programs (VYN_TEST_MEMORY_GB_<program>): most take a
# fraction of the label's request, and the pool is what holds the heavy cases back.
include("${CMAKE_CURRENT_LIST_DIR}/TestMemory.cmake")

# vyn_test_memory_gb(<out var> <test program> <label>): what the program's cases ask of the
# pool mem_gb: the program's measured peak when it has one, else its label's request.
function(vyn_test_memory_gb out program label)
  if(DEFINED VYN_TEST_MEMORY_GB_${program})
    set(${out} ${VYN_TEST_MEMORY_GB_${program}} PARENT_SCOPE)
  else()
    set(${out} ${VYN_TEST_MEMORY_GB_${label}} PARENT_SCOPE)
  endif()
endfunction()

function(vyn_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;HEAVY_TESTS;WHOLE_TESTS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(srcs)
    add_library(${name} ${VYN_LIBRARY_TYPE} ${srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()

  # Each tests/*.cpp is its own GoogleTest binary <name>_<file>, so one half-written test
  # file never stops the others from building.
  if(VYN_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    foreach(test_src IN LISTS tests)
      get_filename_component(stem "${test_src}" NAME_WE)
      set(weight 1)
      set(label unit)
      if(stem IN_LIST ARG_HEAVY_TESTS)
        if(NOT VYN_HEAVY_TESTS)
          continue()
        endif()
        set(weight ${VYN_HEAVY_TEST_WEIGHT})
        set(label heavy)
      endif()
      set(test_target "${name}_${stem}")
      add_executable(${test_target} "${test_src}")
      target_include_directories(${test_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
      target_link_libraries(${test_target} PRIVATE ${name} ${ARG_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      vyn_test_memory_gb(mem ${test_target} ${label})
      set(props TIMEOUT 1200 PROCESSORS ${weight} LABELS ${label} RESOURCE_GROUPS mem_gb:${mem})
      if(stem IN_LIST ARG_WHOLE_TESTS)
        add_test(NAME ${test_target} COMMAND ${test_target})
        set_tests_properties(${test_target} PROPERTIES ${props})
      else()
        gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
      endif()
    endforeach()
  endif()
endfunction()

# The folder that a test target's path macros are relative to (a generator expression) and
# the scope of its defines: a program's own folder; an object library's folder, where the
# programs that link its objects lie too; for an interface library, the folder of each target
# that uses it.
function(vyn_test_path_base target out_base out_scope)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(${out_base} "$<TARGET_PROPERTY:BINARY_DIR>" PARENT_SCOPE)
    set(${out_scope} INTERFACE PARENT_SCOPE)
  elseif(type STREQUAL "OBJECT_LIBRARY")
    get_target_property(dir ${target} BINARY_DIR)
    set(${out_base} "${dir}" PARENT_SCOPE)
    set(${out_scope} PRIVATE PARENT_SCOPE)
  else()
    set(${out_base} "$<TARGET_FILE_DIR:${target}>" PARENT_SCOPE)
    set(${out_scope} PRIVATE PARENT_SCOPE)
  endif()
endfunction()

# vyn_link_after_programs(<target> <program target>...)
# A test needs the programs it runs before it runs, not before it compiles: its link waits for
# them, while its sources compile beside the libraries they are built from (a target-level
# dependency would hold every source back until the last program is linked). For an object
# library, the links of the binaries that take its objects wait. The program's file is named
# by its path, set at the end of the configuration when every program is defined: a
# $<TARGET_FILE> there would make the generator order the compiles after the program again.
function(vyn_link_after_programs target)
  foreach(program IN LISTS ARGN)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vyn_link_after_program [[${target}]] [[${program}]])")
  endforeach()
endfunction()
function(_vyn_link_after_program target program)
  get_target_property(program_type ${program} TYPE)
  if(NOT program_type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "vyn_link_after_programs: ${program} is not a program")
  endif()
  get_target_property(dir ${program} BINARY_DIR)
  get_target_property(name ${program} OUTPUT_NAME)
  if(NOT name)
    set(name ${program})
  endif()
  get_target_property(out ${program} RUNTIME_OUTPUT_DIRECTORY)
  if(out)
    set(dir "${out}")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS "${dir}/${name}")
  else()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${dir}/${name}")
  endif()
endfunction()

# vyn_test_program_paths(<test target> <MACRO> <program target> [<MACRO> <program target> ...])
# Defines each MACRO in the test target as the path (a const char*) of a built program,
# found at run time relative to the test program. The define itself is the same in every
# build tree, so the compiler cache answers a test source built in the plain tree and again
# in the sanitizer tree of the same checkout.
set(VYN_TEST_BUILD_PATH_HEADER "${CMAKE_CURRENT_LIST_DIR}/test_build_path.hpp")
function(vyn_test_program_paths target)
  vyn_test_path_base(${target} base scope)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args macro program)
    target_compile_definitions(${target} ${scope}
      "${macro}=vyn_test_build_path(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${base}>\")")
    if(NOT scope STREQUAL "INTERFACE")
      vyn_link_after_programs(${target} ${program})
    endif()
  endwhile()
  target_compile_options(${target} ${scope} -include "${VYN_TEST_BUILD_PATH_HEADER}")
endfunction()

# vyn_test_source_paths(<test target> <MACRO> <path> [<MACRO> <path> ...])
# Defines each MACRO in the test target as a path (a const char*) of the checkout, a file or
# a folder, found at run time relative to the test program like the programs above. The
# define holds the path as seen from the test program's folder, so it is the same in every
# clone whose build tree sits at the same place in the checkout (CI's build/ and build-asan/
# are both at the top: other names, the same depth), and the compiler cache answers a test
# source of one clone with its object from another; an absolute path would differ.
# The test program finds its folder with symbolic links resolved, so the path is taken
# between the real folders of the checkout and of the build tree (a build tree that is a link
# elsewhere still works; the text is then that tree's own).
file(REAL_PATH "${CMAKE_SOURCE_DIR}" VYN_REAL_SOURCE_DIR)
file(REAL_PATH "${CMAKE_BINARY_DIR}" VYN_REAL_BINARY_DIR)
function(vyn_test_source_paths target)
  vyn_test_path_base(${target} base scope)
  set(base "${VYN_REAL_BINARY_DIR}/$<PATH:RELATIVE_PATH,${base},${CMAKE_BINARY_DIR}>")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args macro path)
    cmake_path(ABSOLUTE_PATH path NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_source)
    if(NOT in_source)
      message(FATAL_ERROR "vyn_test_source_paths(${target} ${macro}): ${path} is not in the checkout")
    endif()
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${path}")
    set(real "${VYN_REAL_SOURCE_DIR}")
    if(rel)
      string(APPEND real "/${rel}")
    endif()
    target_compile_definitions(${target} ${scope}
      "${macro}=vyn_test_build_path(\"$<PATH:RELATIVE_PATH,${real},${base}>\")")
  endwhile()
  target_compile_options(${target} ${scope} -include "${VYN_TEST_BUILD_PATH_HEADER}")
endfunction()
