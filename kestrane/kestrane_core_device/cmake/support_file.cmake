# The support archive: the ZIP writer on zlib, the manifest rules and the
# builder. zlib is linked statically into the Windows build (Debian's
# libz-mingw-w64-dev under the toolchain's find root).
if(NOT TARGET kestrane_zlib)
  if(WIN32)
    find_library(KESTRANE_ZLIB_STATIC NAMES libz.a REQUIRED)
    find_path(KESTRANE_ZLIB_INCLUDE zlib.h REQUIRED)
    add_library(kestrane_zlib STATIC IMPORTED GLOBAL)
    set_target_properties(kestrane_zlib PROPERTIES
        IMPORTED_LOCATION ${KESTRANE_ZLIB_STATIC}
        INTERFACE_INCLUDE_DIRECTORIES ${KESTRANE_ZLIB_INCLUDE})
  else()
    find_package(ZLIB REQUIRED)
    add_library(kestrane_zlib INTERFACE)
    target_link_libraries(kestrane_zlib INTERFACE ZLIB::ZLIB)
  endif()
endif()

kestrane_add_library(kestrane_support_file
    SOURCES src/zip_writer.cpp src/support_manifest.cpp src/support_file.cpp
    PUBLIC_LIBS core_device_interface kelvra_log
    PRIVATE_LIBS kestrane_zlib fmt_headers)

set(kestrane_support_file_test_defs)
if(NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    # The archive is also checked by an independent reader: Python's zipfile.
    set(kestrane_support_file_test_defs
        KESTRANE_PYTHON="${Python3_EXECUTABLE}"
        KESTRANE_ZIP_CHECK="${CMAKE_CURRENT_SOURCE_DIR}/tests/zip_check.py")
  endif()
endif()
kestrane_add_test(kestrane_support_file_tests
    SOURCES tests/support_file_test.cpp tests/zip_writer_test.cpp
    LIBS kestrane_support_file kestrane_zlib nlohmann_json_headers)
target_compile_definitions(kestrane_support_file_tests PRIVATE ${kestrane_support_file_test_defs})
