# Third-party code: GoogleTest from Debian's sources, header-only Debian
# packages exposed through a folder of their own (never /usr/include, which
# would shadow mingw's C library in the cross build), Google Benchmark natively.

set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)

set(KESTRANE_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${KESTRANE_DEPS_INCLUDE})

# kestrane_header_package(<target> <folder under /usr/include>)
function(kestrane_header_package target folder)
  if(TARGET ${target})
    return()
  endif()
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup.sh")
  endif()
  if(NOT EXISTS ${KESTRANE_DEPS_INCLUDE}/${folder})
    file(CREATE_LINK /usr/include/${folder} ${KESTRANE_DEPS_INCLUDE}/${folder} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${KESTRANE_DEPS_INCLUDE})
endfunction()

kestrane_header_package(nlohmann_json_headers nlohmann)
kestrane_header_package(fmt_headers fmt)
target_compile_definitions(fmt_headers INTERFACE FMT_HEADER_ONLY)

if(NOT WIN32)
  find_package(benchmark QUIET)
endif()
