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

# kzel_add_test(NAME src...): one GoogleTest program linked with the engine,
# its cases registered with CTest.  Tests may read fixtures relative to
# KZEL_TEST_DATA (tests/).
function(kzel_add_test name)
  if(KZEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE kzel_engine kzel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KZEL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests")
  target_precompile_headers(${name} REUSE_FROM kzel_test_headers)
  kzel_test_code_options(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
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
