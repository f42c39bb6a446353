# Compiler settings and the helpers every module uses to declare its targets.

# The filters and curves are specified as separate multiplies and adds; fused
# operations would change their rounding.
add_compile_options(-ffp-contract=off)

if(KESTRANE_SANITIZE)
  list(JOIN KESTRANE_SANITIZE "," _kestrane_sanitizers)
  add_compile_options(-fsanitize=${_kestrane_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_kestrane_sanitizers})
  if("undefined" IN_LIST KESTRANE_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

if(WIN32)
  # Windows 10 API level; Unicode Win32 calls throughout.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

# Warnings for the project's own targets (not for third-party code).
function(kestrane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough)
  if(KESTRANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kestrane_add_library(<name> [STATIC|INTERFACE] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Public headers live in <module>/include.
function(kestrane_add_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  kestrane_warnings(${name})
endfunction()

# Every test program reuses one precompiled GoogleTest and GoogleMock header:
# parsing them costs seconds per file, and each build has about a hundred test
# files. Made once per configuration, with the flags the test programs use.
function(kestrane_use_test_pch target)
  if(NOT TARGET kestrane_test_pch)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kestrane_test_pch.cpp CONTENT "// precompiled header only\n")
    add_library(kestrane_test_pch OBJECT ${CMAKE_BINARY_DIR}/kestrane_test_pch.cpp)
    target_link_libraries(kestrane_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(kestrane_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    kestrane_warnings(kestrane_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM kestrane_test_pch)
  # GCC 12 at -O3 reports false out-of-bounds copies in moved std::strings
  # once the standard headers come through the precompiled header.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  endif()
endfunction()

# kestrane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One test program, registered as one ctest entry: each Wine launch costs time,
# so a program runs all of its cases in one process.
function(kestrane_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  kestrane_warnings(${name})
  kestrane_use_test_pch(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${ARG_LABELS})
  if(WIN32)
    list(APPEND labels windows)
  else()
    list(APPEND labels native)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
  if("tsan" IN_LIST ARG_LABELS)
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()

# kestrane_add_benchmark(<name> SOURCES ... [LIBS ...]): a benchmark program,
# built by the `benchmarks` target.
function(kestrane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  kestrane_warnings(${name})
  add_dependencies(benchmarks ${name})
endfunction()

# All programs go to <build>/bin so scripts find them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR})
endif()

# Umbrella targets: the programs the ThreadSanitizer configuration builds, and
# the benchmarks the release configurations build.
add_custom_target(tsan_tests)
add_custom_target(benchmarks)

# kestrane_add_browser_test(<name> SOURCES ... [LIBS ...]): a Windows test
# program that runs against a real headless Chromium through the browser
# harness (tools/browser_harness): it links the Chromium-backed WebView2 layer,
# and ctest starts it through the harness's driver. Label `browser`; one such
# program runs at a time, each with its own browser.
function(kestrane_add_browser_test name)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_program(KESTRANE_NODE node REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  # The whole layer, wherever the libraries that call it sit in the link line
  # (and ahead of any other layer that comes with them).
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} "$<LINK_LIBRARY:WHOLE_ARCHIVE,webview2_chromium>"
                                        GTest::gtest GTest::gmock GTest::gtest_main)
  kestrane_warnings(${name})
  kestrane_use_test_pch(${name})
  add_test(NAME ${name}
           COMMAND ${KESTRANE_NODE} ${PROJECT_SOURCE_DIR}/tools/browser_harness/driver.mjs
                   ${CMAKE_BINARY_DIR} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS "windows;browser" TIMEOUT 300
                                          RESOURCE_LOCK browser)
endfunction()

# ---- Embedded archives and binary data --------------------------------------

# kestrane_pack_archive(OUTPUT <zip> FOLDER <folder> [DEPENDS ...])
# Packs <folder> into <zip> at build time with scripts/pack_archive.py
# (deflate, backslash folder separators, fixed timestamps: the same folder
# gives the same bytes). The archive is remade when a file under the folder
# changes; files added or removed are seen at the next configure.
function(kestrane_pack_archive)
  cmake_parse_arguments(ARG "" "OUTPUT;FOLDER" "DEPENDS" ${ARGN})
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false ${ARG_FOLDER}/*)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/pack_archive.py ${ARG_FOLDER} ${ARG_OUTPUT}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/pack_archive.py ${inputs} ${ARG_DEPENDS}
    COMMENT "Packing ${ARG_FOLDER} into ${ARG_OUTPUT}"
    VERBATIM)
endfunction()

# kestrane_embed_binary(<target> SYMBOL <name> FILE <path>)
# Links the bytes of <path> into <target> with the assembler's .incbin (no
# generated source array: large files cost no compile time) and writes the
# header "kestrane_embedded/<name>.hpp" declaring
#   std::span<const std::uint8_t> kestrane::embedded::<name>();
# The object is rebuilt when the file changes. A file made by a custom command
# must be an OUTPUT in the same directory (or of a target <target> depends on).
function(kestrane_embed_binary target)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE" "" ${ARGN})
  if(NOT ARG_SYMBOL MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "kestrane_embed_binary: SYMBOL must be a C identifier: ${ARG_SYMBOL}")
  endif()
  get_filename_component(file ${ARG_FILE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(file MATCHES "[\"\n]")
    message(FATAL_ERROR "kestrane_embed_binary: unusable file path: ${file}")
  endif()
  string(REPLACE "\\" "\\\\\\\\" asm_path "${file}")
  set(begin kestrane_embedded_${ARG_SYMBOL}_begin)
  set(end kestrane_embedded_${ARG_SYMBOL}_end)
  if(WIN32)
    set(section ".section .rdata,\\\"dr\\\"")
  else()
    set(section ".section .rodata")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/kestrane_embedded)
  file(CONFIGURE OUTPUT ${dir}/${ARG_SYMBOL}.cpp CONTENT
"// Made by kestrane_embed_binary from ${file}.
asm(\"${section}\\n\"
    \".balign 16\\n\"
    \".globl ${begin}\\n\"
    \"${begin}:\\n\"
    \".incbin \\\"${asm_path}\\\"\\n\"
    \".globl ${end}\\n\"
    \"${end}:\\n\"
    \".byte 0\\n\"
    \".text\\n\");
")
  file(CONFIGURE OUTPUT ${dir}/${ARG_SYMBOL}.hpp CONTENT
"#pragma once
// Made by kestrane_embed_binary: the bytes of ${file}.

#include <cstdint>
#include <span>

extern \"C\" const std::uint8_t ${begin}[];
extern \"C\" const std::uint8_t ${end}[];

namespace kestrane::embedded {

inline std::span<const std::uint8_t> ${ARG_SYMBOL}() { return {${begin}, ${end}}; }

}  // namespace kestrane::embedded
")
  target_sources(${target} PRIVATE ${dir}/${ARG_SYMBOL}.cpp)
  set_source_files_properties(${dir}/${ARG_SYMBOL}.cpp PROPERTIES OBJECT_DEPENDS ${file})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
