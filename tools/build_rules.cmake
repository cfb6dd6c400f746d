# The compile flags of every kdn2cmd build and its compiled batches: included by the top CMakeLists.txt, and by the
# scratch project with which a test proves that tools/batch_check.py fails on a planted crossing.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()

option(KDN2_TESTS "Build the GoogleTest suite" OFF)
option(KDN2_BENCH "Build the benchmark programs" OFF)
option(KDN2_WERROR "Treat warnings as errors" OFF)
option(KDN2_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KDN2_FUZZ "Build the libFuzzer targets (clang): the library instrumented for coverage and sanitizers" OFF)

add_compile_options(-Wall -Wextra)
# Debug info without the clone's folder lets ccache (base_dir = the source folder) share objects between build folders
# and between clones, those compiled without the precompiled header below; without it every -g compile hashes its
# working folder. clang's line tables then name each file by its path in the clone (src/base/uConvert.cpp, read from
# the clone's top); without the compilation folder "." they would name it below the build folder, where it is not (gcc
# has no such switch, and builds Release without -g).
add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fdebug-compilation-dir=.)
  # A layer's headers are reached through a link in the build folder (src/CMakeLists.txt); clang's messages name them
  # where they are, in src/.
  add_compile_options(-fdiagnostics-absolute-paths)
endif()
if(KDN2_WERROR)
  add_compile_options(-Werror)
endif()
if(KDN2_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KDN2_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # libFuzzer's coverage counters go where the fuzz targets aim (the layers of the parsers they feed, src/CMakeLists.txt)
  # and into the targets. Elsewhere they would only cost: in the test program a fifth of each test file's compile time;
  # in the back ends, the connection and the modes, which no target reaches but through a getter or a container, a
  # tenth of their compile and a fifth of the sanitized program's time in every test that runs it.
  set(KDN2_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
  set(KDN2_FUZZED_LAYERS platform base sqltext util er er_render script)
endif()
# The sanitized builds compile the layers at the level the build type gives (-O1 in tools/common.sh's checked build),
# which keeps the tests that load, export and run scripts quick. These layers run mostly once a connection or a
# statement (connection settings, dialect answers, the definition documents, the SSH set-up), so they compile
# unoptimised: the sanitizers check every access there all the same, their compile costs about a third (330 -> 90
# processor-seconds), and the whole test run about 4% more processor time (an import's value checks live in
# connection/, and the inline functions those objects hold may serve the others too). The ER model and its drawing
# (er/, er_render/) are fuzzed and unoptimised: the tests read and draw small diagrams, their code hardly shows in
# the tests' processor time, and their compile at -O1 cost about twice as much; a fuzz run of a given length walks
# about a third of the ER inputs it would walk at -O1.
if(KDN2_SANITIZE OR KDN2_FUZZ)
  set(KDN2_UNOPTIMISED_LAYERS connection dialects docs ssh er er_render)
endif()

# Batches: a target's files are compiled a few at a time, each batch one translation unit that includes them (CMake's
# unity build), so the headers every file reads (the standard library, fmt, GoogleTest) are parsed and their inline
# functions compiled once a batch instead of once a file: a sixth of the compile work of a cold build, which on two
# cores is most of ./test.sh. The builds of run.sh and test.sh batch alike, so the program tested is the program
# shipped; tools/batch_check.py refuses a batch in which one file calls a function another file keeps to itself.
# KDN2_BATCH_SIZE=1 compiles each file alone, for daily work (doc/code.md says what each costs).
set(KDN2_BATCH_SIZE 8 CACHE STRING "Files per compiled batch of a target; 1 compiles each file alone")

# Every batch of the layers, and of the test program, starts from one precompiled header of the standard library's
# and fmt's headers that most files include (GoogleTest's too for the test program): parsing them was most of each
# unoptimised batch's compile (the plain build on two cores: 91 s without, 62 s with). The price: clang writes the
# build folder's path into it, so the compiler cache cannot hand one folder's or one clone's objects to another; each
# compiles its batches afresh, once. A file's own compile command (the <target>_files objects) has none, so a file that
# forgets an include still fails there.
set(KDN2_PCH_HEADERS <algorithm> <atomic> <cctype> <cerrno> <charconv> <chrono> <cmath> <cstddef> <cstdint> <cstdlib>
    <cstring> <ctime> <exception> <filesystem> <fstream> <functional> <initializer_list> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <thread> <unordered_map> <utility> <vector> <fmt/format.h>)

# kdn2_precompiled_headers(<target> <group> <header>...): the target's sources start from a precompiled header of the
# headers; the first target of a group compiles it and the others of the group, compiled with the same flags, use it.
function(kdn2_precompiled_headers target group)
  get_property(owner GLOBAL PROPERTY KDN2_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY KDN2_PCH_OWNER_${group} ${target})
  endif()
endfunction()

# kdn2_batched_sources(<target> <source>...): adds the sources to the target in batches of KDN2_BATCH_SIZE files, in
# the order of their paths. Every file also gets a compile command of its own with the target's flags (the target
# <target>_files, built only on request): editors and tools/complexity.sh read each file as it is, and
# `cmake --build <dir> --target <its object>` compiles it alone.
function(kdn2_batched_sources target)
  set(files ${ARGN})
  list(SORT files)
  target_sources(${target} PRIVATE ${files})
  list(LENGTH files total)
  if(KDN2_BATCH_SIZE LESS_EQUAL 1 OR total LESS_EQUAL 1)
    return()
  endif()
  set(n 0)
  foreach(f ${files})
    math(EXPR batch "${n} / ${KDN2_BATCH_SIZE}")
    set_property(SOURCE ${f} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP batch_${batch})
    math(EXPR n "${n} + 1")
  endforeach()
  # Sources added later without a group (a generated file, one compiled with the build's paths) compile alone.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  add_library(${target}_files OBJECT EXCLUDE_FROM_ALL ${files})
  # The flags are copied once the whole project has given the target all of its own (a deferred call reads its
  # arguments when it runs, hence the names written into it now).
  set(call "kdn2_copy_compile_settings [[${target}]] [[${target}_files]]")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL ${call})")
endfunction()

function(kdn2_copy_compile_settings from to)
  foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
    get_target_property(value ${from} ${p})
    if(value)
      set_property(TARGET ${to} PROPERTY ${p} "${value}")
    else()
      set_property(TARGET ${to} PROPERTY ${p})
    endif()
  endforeach()
endfunction()
