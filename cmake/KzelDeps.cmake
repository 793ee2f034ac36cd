# Third-party libraries: Debian's binary packages through pkg-config, and the
# libraries that scripts/setup builds from Debian source packages into
# KZEL_DEPS (default ~/.cache/kzel-deps), one folder per version.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/deps.env _kzel_deps_lines REGEX "^[A-Z0-9_]+_VERSION=")
foreach(line ${_kzel_deps_lines})
  string(REGEX MATCH "^([A-Z0-9_]+)=(.*)$" _m "${line}")
  set(KZEL_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(DEFINED ENV{KZEL_DEPS})
  set(KZEL_DEPS_DIR "$ENV{KZEL_DEPS}" CACHE PATH "Dependency cache")
else()
  set(KZEL_DEPS_DIR "$ENV{HOME}/.cache/kzel-deps" CACHE PATH "Dependency cache")
endif()

function(kzel_require_dep dir what)
  if(NOT EXISTS "${dir}/.done")
    message(FATAL_ERROR "${what} is not built in ${dir}: run scripts/setup first")
  endif()
endfunction()

# kzel::NAME: the static library dir/lib/FILE that scripts/setup built,
# with its headers in dir/include.
function(kzel_static_dep name dir file what)
  kzel_require_dep(${dir} "${what}")
  add_library(kzel::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(kzel::${name} PROPERTIES
    IMPORTED_LOCATION "${dir}/lib/${file}"
    INTERFACE_INCLUDE_DIRECTORIES "${dir}/include")
endfunction()

# zstd, static, with its internal headers reachable (lib/, lib/common,
# lib/decompress) for the re-creation of embedded zstd frames.
set(KZEL_ZSTD_DIR "${KZEL_DEPS_DIR}/zstd-${KZEL_ZSTD_VERSION}")
kzel_static_dep(zstd ${KZEL_ZSTD_DIR} libzstd.a "zstd ${KZEL_ZSTD_VERSION}")
set(KZEL_ZSTD_INTERNAL_INCLUDE "${KZEL_ZSTD_DIR}/src/lib" CACHE INTERNAL "")

pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
add_library(kzel::lzma ALIAS PkgConfig::LZMA)
# libbz2, which ships no pkg-config file on Debian 12: the check of a
# foreign archive's bzip2 stream.
find_package(BZip2 REQUIRED)
add_library(kzel::bz2 ALIAS BZip2::BZip2)
# liblz4: the check of a foreign archive's lz4 stream.
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
add_library(kzel::lz4 ALIAS PkgConfig::LZ4)
# zlib, static and built with every symbol prefixed (z_deflate, ...), so that
# re-created deflate streams come out of the same deflate on every machine;
# all of our code compiles against its header.  libarchive keeps loading the
# system's libz, whose unprefixed symbols never meet these.
string(REGEX REPLACE "^[0-9]+:" "" _kzel_zlib_unepoched "${KZEL_ZLIB_VERSION}")  # no epoch
set(KZEL_ZLIB_DIR "${KZEL_DEPS_DIR}/zlib-${_kzel_zlib_unepoched}")
kzel_static_dep(zlib ${KZEL_ZLIB_DIR} libz.a "zlib ${KZEL_ZLIB_VERSION}")
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
add_library(kzel::archive ALIAS PkgConfig::LIBARCHIVE)
pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl libjxl_threads)
add_library(kzel::jxl ALIAS PkgConfig::JXL)

# mbedTLS 2.28 ships no pkg-config file on Debian 12.
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
find_path(MBEDTLS_INCLUDE mbedtls/gcm.h REQUIRED)
add_library(kzel::mbedcrypto UNKNOWN IMPORTED GLOBAL)
set_target_properties(kzel::mbedcrypto PROPERTIES
  IMPORTED_LOCATION "${MBEDCRYPTO_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE}")

# SDL 3 (static) and Dear ImGui (compiled here with its SDL3 and OpenGL3
# backends): only the program needs them.
set(KZEL_SDL3_DIR "${KZEL_DEPS_DIR}/sdl3-${KZEL_SDL3_VERSION}")
set(KZEL_IMGUI_DIR "${KZEL_DEPS_DIR}/imgui-${KZEL_IMGUI_VERSION}/src")
if(NOT KZEL_FUZZ)
  kzel_require_dep(${KZEL_SDL3_DIR} "SDL ${KZEL_SDL3_VERSION}")
  kzel_require_dep("${KZEL_DEPS_DIR}/imgui-${KZEL_IMGUI_VERSION}" "imgui ${KZEL_IMGUI_VERSION}")
  find_package(SDL3 REQUIRED CONFIG PATHS "${KZEL_SDL3_DIR}/install" NO_DEFAULT_PATH)
  find_package(OpenGL REQUIRED)
  add_library(kzel_imgui STATIC
    ${KZEL_IMGUI_DIR}/imgui.cpp ${KZEL_IMGUI_DIR}/imgui_draw.cpp
    ${KZEL_IMGUI_DIR}/imgui_tables.cpp ${KZEL_IMGUI_DIR}/imgui_widgets.cpp
    ${KZEL_IMGUI_DIR}/imgui_demo.cpp
    ${KZEL_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp
    ${KZEL_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/gui/imgui_checks/imgui_checks.cpp)
  target_include_directories(kzel_imgui SYSTEM PUBLIC ${KZEL_IMGUI_DIR} ${KZEL_IMGUI_DIR}/backends)
  # The library's own checks stay on in every build (gui/imgui_checks).  The
  # configuration is named from the checkout's top, not by its full path,
  # so the objects are the same wherever the checkout lies.
  target_include_directories(kzel_imgui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(kzel_imgui PUBLIC
    "IMGUI_USER_CONFIG=\"gui/imgui_checks/imgui_checks.hpp\"")
  target_compile_options(kzel_imgui PRIVATE -w)
  target_link_libraries(kzel_imgui PUBLIC SDL3::SDL3-static OpenGL::GL)
endif()
