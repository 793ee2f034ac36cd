# Source folders join the build by holding a CMakeLists.txt: a folder's file
# adds its sources to kzel_engine (or defines the program), and its
# sub-folders are picked up the same way, so new components need no edit of
# any parent file.
function(kzel_add_source_tree dir)
  set(abs ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(EXISTS ${abs}/CMakeLists.txt)
    add_subdirectory(${abs} ${CMAKE_BINARY_DIR}/src/${dir})
  elseif(IS_DIRECTORY ${abs})
    kzel_add_child_dirs(${abs} ${dir})
  endif()
endfunction()

# Adds the sub-folders of the folder abs (shown as rel) that hold a
# CMakeLists.txt, descending through folders that hold none.  A folder with
# its own CMakeLists.txt and sub-folders calls kzel_add_children() at its end.
function(kzel_add_children)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kzel_add_child_dirs(${CMAKE_CURRENT_SOURCE_DIR} ${rel})
endfunction()

function(kzel_add_child_dirs abs rel)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${abs} ${abs}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${abs}/${child})
      if(EXISTS ${abs}/${child}/CMakeLists.txt)
        add_subdirectory(${abs}/${child} ${CMAKE_BINARY_DIR}/src/${rel}/${child})
      else()
        kzel_add_child_dirs(${abs}/${child} ${rel}/${child})
      endif()
    endif()
  endforeach()
endfunction()

# kzel_add_test_program(NAME [SOURCES helper...] [ALONE test...]): one
# GoogleTest program of every *_test.cpp in the calling folder and its
# sub-folders, plus the helper sources named (fixture builders that are not
# tests themselves), linked with the engine, its cases registered with CTest
# under their own names (Suite.Case).  A test file joins by being there, so
# adding or moving one needs no edit of any CMakeLists.txt; one program per
# top folder keeps the links few.  A test that changes its whole process
# (its own global operator new, sanitizer options) is named under ALONE
# and becomes a program of its own, named after its file.  The programs
# made are listed in NAME_programs for the caller's own settings.  Tests
# may read fixtures relative to KZEL_TEST_DATA (tests/, from
# support/test_data.hpp).
function(kzel_add_test_program name)
  if(KZEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;ALONE")
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(SORT tests)
  set(programs ${name})
  set(sources_${name} ${arg_SOURCES})
  foreach(alone ${arg_ALONE})
    get_filename_component(path ${alone} ABSOLUTE)
    list(REMOVE_ITEM tests ${path})
    get_filename_component(program ${alone} NAME_WE)
    list(APPEND programs ${program})
    set(sources_${program} ${path})
  endforeach()
  list(APPEND sources_${name} ${tests})
  foreach(program ${programs})
    add_executable(${program} ${sources_${program}})
    target_link_libraries(${program} PRIVATE kzel_engine kzel_test_support GTest::gtest GTest::gmock
                          GTest::gtest_main)
    target_precompile_headers(${program} REUSE_FROM kzel_test_headers)
    kzel_test_code_options(${program})
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endforeach()
  set(${name}_programs ${programs} PARENT_SCOPE)
endfunction()

# Under the sanitizers the test programs' own code is compiled without
# optimisation: GoogleTest's expanded assertions make the optimiser the
# larger half of the sanitizer build, and the time a test runs is spent in
# the engine, which keeps its optimisation.  The shared GoogleTest header
# is compiled with the same setting, as a precompiled header must be.
function(kzel_test_code_options target)
  if(KZEL_SANITIZE AND NOT KZEL_FUZZ)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# Test sources whose own code does the heavy work (naive reference
# algorithms, scans of the source tree, large generated inputs) keep the
# sanitizer build's optimisation; without the shared header, which is
# compiled unoptimised.  Call from the folder that adds the test.
function(kzel_test_sources_optimised)
  if(KZEL_SANITIZE AND NOT KZEL_FUZZ)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
