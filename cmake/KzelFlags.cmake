# Project-wide compiler flags.  The coders need bit-exact floating point
# across builds: no fused multiply-add contraction and never fast-math.
add_compile_options(-O2 -march=x86-64-v3 -ffp-contract=off -fno-fast-math
                    -Wall -Wextra -Wno-unused-parameter)
# scripts/test (and so CI) builds with warnings as errors; a developer's
# build only shows them.
option(KZEL_WERROR "Treat compiler warnings as errors" OFF)
if(KZEL_WERROR)
  add_compile_options(-Werror)
  # GCC 12's flow-based bounds and initialisation checks misfire inside
  # inlined standard-library code (vector inserts, std::function moves);
  # they stay visible as warnings but do not fail the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=array-bounds -Wno-error=stringop-overflow
                        -Wno-error=maybe-uninitialized)
  endif()
endif()
# Release builds keep asserts out; every other flag is the same in all builds.
string(REPLACE "-O3" "" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
string(REPLACE "-O3" "" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")

if(KZEL_SANITIZE OR KZEL_FUZZ)
  # Line tables (-g1) are all the sanitizers' reports use; full debug
  # information would only make the build slower.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g1)
  # The sanitizer build exists to run the suite once under the checkers:
  # at -O1 it compiles in two thirds of the time -O2 takes, which is what
  # keeps the whole suite within a small machine's budget.  Floating point
  # stays bit-exact at any level (no contraction, no fast-math).
  if(NOT KZEL_FUZZ)
    add_compile_options(-O1)
  endif()
  add_link_options(-fsanitize=address,undefined)
  # Programs at a fixed address: the sanitizers' records of every check
  # and global (a pointer or more each, over a million in the engine) are
  # then resolved by the linker instead of relocated by the loader at the
  # start of every process, which the suite starts one of per test.
  if(NOT KZEL_FUZZ)
    add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  endif()
  # GCC's flow analysis under the sanitizers reports uninitialised reads
  # inside the standard library (std::regex's std::function moves) that
  # are not there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
if(KZEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KZEL_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Instrument everything for coverage; only the fuzz targets get the driver.
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()
