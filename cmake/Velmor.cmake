# Helpers shared by every folder's CMakeLists.txt.

# velmor_library(<target> [SHARED] DEPS <targets or libs...>)
# Builds every .cpp of the calling folder into <target>; the folder's parent is on the
# include path, so headers are included as "platform/pack/X.h" or "audio_chain/X.h".
function(velmor_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_SHARED)
    add_library(${target} SHARED ${sources})
  elseif(sources)
    add_library(${target} STATIC ${sources})
  else()
    add_library(${target} INTERFACE)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  else()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# velmor_unity_apart(<files...>)
# Sources of the calling folder that a unity build (VELMOR_UNITY) compiles on their own, as a
# name they keep to themselves is also another merged file's. Renaming is the better mend; a
# new file should not need this.
function(velmor_unity_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# velmor_test_pch()
# The holder of the test programs' shared precompiled header: a program that is never run, built
# with the options every test program has, so that each of them can use its header.
function(velmor_test_pch)
  if(TARGET velmor_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/velmor_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "int main() { return 0; }\n")
  endif()
  add_executable(velmor_test_pch ${source})
  target_link_libraries(velmor_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(velmor_test_pch PRIVATE VELMOR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_precompile_headers(velmor_test_pch PRIVATE <gtest/gtest.h> <filesystem> <functional> <thread> <vector>)
  # Qt has its users compile position-independent code: a header for both kinds of program.
  target_compile_options(velmor_test_pch PRIVATE -fPIC)
endfunction()

# velmor_tests(<name> LIBS <targets...> [TSAN] [SOURCES <files...>])
# One GoogleTest executable from every .cpp of the calling folder (or SOURCES), linked with
# the shared test support (tests/support).
# TSAN marks it for the ThreadSanitizer run of scripts/test.
function(velmor_tests name)
  cmake_parse_arguments(ARG "TSAN" "" "LIBS;SOURCES" ${ARGN})
  if(NOT VELMOR_TESTS)
    return()
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmor_test_support GTest::gtest GTest::gtest_main GTest::gmock
    Threads::Threads)
  target_compile_definitions(${name} PRIVATE VELMOR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # GoogleTest's header costs about as much to compile as a whole test file, and its precompiled
  # form about as much again: one is made for every test program.
  velmor_test_pch()
  target_precompile_headers(${name} REUSE_FROM velmor_test_pch)
  target_compile_options(${name} PRIVATE -fPIC)
  # One label, as the test discovery splits a list of labels: "-L unit" and "-L tsan" both
  # select a test labelled unit-tsan.
  set(labels unit)
  if(ARG_TSAN)
    set(labels unit-tsan)
    set_property(GLOBAL APPEND PROPERTY VELMOR_TSAN_TESTS ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# velmor_fuzzer(<name> SOURCES <files...> LIBS <targets...> [WEIGHT n] [SEEDS <script>])
# A libFuzzer target, built only with VELMOR_FUZZ. Every fuzzer's test run shares one time
# budget (VELMOR_FUZZ_SECONDS, CPU seconds for all of them together), split by WEIGHT
# (default 1; SECONDS n, from before the budget, weighs n / 20), so the fuzz stage takes no
# longer as fuzzers are added; velmor_fuzz_tests() adds the runs once all are known. A run
# starts from the corpus folder; the fuzzer writes its own seeds there when
# LLVMFuzzerInitialize finds VELMOR_FUZZ_SEED_DIR empty. SEEDS: a script run at build time as
# `<script> <name> <folder>` that writes seed files made by other programs into
# fuzz-seeds/<name>. Files in fuzz/regressions/<name> beside the calling CMakeLists.txt are
# replayed by every run. fuzzers/<name>.dirs lists the folders a run reads, corpus first
# (scripts/fuzz uses it).
set(VELMOR_FUZZ_SECONDS 150 CACHE STRING "CPU seconds that all fuzzers share in a test run")
function(velmor_fuzzer name)
  cmake_parse_arguments(ARG "" "WEIGHT;SECONDS;SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VELMOR_FUZZ)
    return()
  endif()
  if(NOT ARG_WEIGHT AND ARG_SECONDS)
    math(EXPR ARG_WEIGHT "(${ARG_SECONDS} + 19) / 20")
  endif()
  if(NOT ARG_WEIGHT)
    set(ARG_WEIGHT 1)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmor_test_support)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(dirs ${corpus})
  if(ARG_SEEDS)
    set(seeds ${CMAKE_BINARY_DIR}/fuzz-seeds/${name})
    add_custom_command(OUTPUT ${seeds}.made
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
      COMMAND ${ARG_SEEDS} ${name} ${seeds}
      COMMAND ${CMAKE_COMMAND} -E touch ${seeds}.made
      DEPENDS ${ARG_SEEDS} VERBATIM)
    add_custom_target(${name}_seeds DEPENDS ${seeds}.made)
    add_dependencies(${name} ${name}_seeds)
    list(APPEND dirs ${seeds})
  endif()
  set(regressions ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/${name})
  if(IS_DIRECTORY ${regressions})
    list(APPEND dirs ${regressions})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMOR_FUZZERS "${name}:${ARG_WEIGHT}")
  set_property(GLOBAL PROPERTY VELMOR_FUZZ_DIRS_${name} "${dirs}")
  list(JOIN dirs "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.dirs "${lines}\n")
endfunction()

# velmor_fuzz_tests()
# One test per fuzzer, each with its share of VELMOR_FUZZ_SECONDS (at least 5 s).
function(velmor_fuzz_tests)
  get_property(fuzzers GLOBAL PROPERTY VELMOR_FUZZERS)
  set(total 0)
  foreach(entry ${fuzzers})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 1 weight)
    math(EXPR total "${total} + ${weight}")
  endforeach()
  foreach(entry ${fuzzers})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 weight)
    math(EXPR seconds "${VELMOR_FUZZ_SECONDS} * ${weight} / ${total}")
    if(seconds LESS 5)
      set(seconds 5)
    endif()
    get_property(dirs GLOBAL PROPERTY VELMOR_FUZZ_DIRS_${name})
    list(GET dirs 0 corpus)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env VELMOR_FUZZ_SEED_DIR=${corpus}
        $<TARGET_FILE:${name}> -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048 ${dirs})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endfunction()

# velmor_add_subdirectories([<folder>...])
# Adds each named folder below the calling one, or with no names every child folder,
# that has a CMakeLists.txt: a folder joins the build once it has one.
set(VELMOR_FOLDERS
    platform/pack platform/numeric platform/ipp platform/riff platform/avifile platform/winmm platform/dshow
    platform/dynlib
    platform/codecs platform/midi platform/shell platform/forms
    audio_chain audio_files app docs)
function(velmor_add_subdirectories)
  set(children ${ARGN})
  if(NOT children)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  endif()
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
