# Third-party dependencies, all from Debian's packages.

if(KINLY_SANITIZE STREQUAL "address")
  # GCC's -fsanitize=undefined leaves out float-cast-overflow (a double cast to
  # an integer type it does not fit), so it is named on its own.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(KINLY_FUZZERS)
  # The fuzz configuration instruments every object for coverage and with
  # ASan+UBSan, so fuzzers get feedback from all code they reach and the replay
  # tests link against the same runtime. The fuzzer binaries add libFuzzer's
  # main (kinly_fuzzer in fuzz/). A UBSan report ends the run like a crash.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KINLY_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# GoogleTest, built from Debian's sources with this build's compiler and flags.
set(KINLY_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory("${KINLY_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)

# zlib: static in the Windows build, so no zlib1.dll is needed at run time.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)

# FlatBuffers 2.0.8: Debian's library natively; built from Debian's source
# package for Windows, and in the fuzz configuration so that the JSON parser
# behind the options loader is instrumented too.
if(WIN32 OR KINLY_FUZZERS)
  set(KINLY_FLATBUFFERS_SOURCE "${PROJECT_SOURCE_DIR}/.cache/flatbuffers" CACHE PATH
      "Debian's flatbuffers source package, unpacked (scripts/setup fetches it)")
  if(NOT EXISTS "${KINLY_FLATBUFFERS_SOURCE}/src/idl_parser.cpp")
    message(FATAL_ERROR "FlatBuffers sources not found in ${KINLY_FLATBUFFERS_SOURCE}; run scripts/setup")
  endif()
  add_library(kinly_flatbuffers STATIC
    "${KINLY_FLATBUFFERS_SOURCE}/src/idl_parser.cpp"
    "${KINLY_FLATBUFFERS_SOURCE}/src/util.cpp")
  target_include_directories(kinly_flatbuffers SYSTEM PUBLIC "${KINLY_FLATBUFFERS_SOURCE}/include")
  if(WIN32)
    # mingw's C runtime has no strtod_l.
    target_compile_definitions(kinly_flatbuffers PUBLIC FLATBUFFERS_LOCALE_INDEPENDENT=0)
  endif()
  add_library(flatbuffers::flatbuffers ALIAS kinly_flatbuffers)
else()
  find_package(FlatBuffers CONFIG REQUIRED)
  if(NOT TARGET flatbuffers::flatbuffers AND TARGET flatbuffers::flatbuffers_shared)
    add_library(flatbuffers::flatbuffers ALIAS flatbuffers::flatbuffers_shared)
  endif()
endif()
find_program(KINLY_FLATC flatc)

if(NOT WIN32 AND KINLY_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # The libraries the benchmarks measure us against, in the same binaries.
  # Benchmark-only: linked into bench/ and nowhere else.
  find_package(OpenSSL QUIET COMPONENTS Crypto)
  find_package(nlohmann_json 3 QUIET CONFIG)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KINLY_LIBDEFLATE QUIET IMPORTED_TARGET libdeflate)
  endif()
  if(NOT OpenSSL_FOUND OR NOT TARGET nlohmann_json::nlohmann_json
     OR NOT TARGET PkgConfig::KINLY_LIBDEFLATE)
    message(FATAL_ERROR
      "The benchmarks need OpenSSL (libssl-dev), nlohmann-json (nlohmann-json3-dev) and "
      "libdeflate (libdeflate-dev) as reference peers: run scripts/setup, "
      "or configure with -DKINLY_BENCHMARKS=OFF")
  endif()
endif()

if(WIN32)
  # Tests run under Wine, one persistent server (and, without a display, one
  # Xvfb) per build tree, started on first use and stopped by the cleanup fixture.
  set(KINLY_WINE_RUN "${PROJECT_SOURCE_DIR}/cmake/wine-run")
  set(KINLY_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KINLY_WINE_RUN};--prefix;${KINLY_WINEPREFIX}" CACHE STRING "" FORCE)
  add_test(NAME wine_up COMMAND "${KINLY_WINE_RUN}" --prefix "${KINLY_WINEPREFIX}" --start)
  add_test(NAME wine_down COMMAND "${KINLY_WINE_RUN}" --prefix "${KINLY_WINEPREFIX}" --stop)
  set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine LABELS wine)
  set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine LABELS wine)
endif()
