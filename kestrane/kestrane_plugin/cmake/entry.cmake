# The CLAP entry: the entry slot and its records (platform-free, tested in
# both configurations) and, in the Windows configuration, the DLL
# `kestrane.clap` that exports `clap_entry` and nothing else.
kestrane_add_library(kestrane_entry
    SOURCES src/entry/plugin_entry.cpp src/entry/kestrane_records.cpp
    PUBLIC_LIBS clap_device_adapter kelvra_log)

kestrane_add_test(kestrane_entry_tests
    SOURCES tests/plugin_entry_test.cpp
    LIBS kestrane_entry)
target_include_directories(kestrane_entry_tests PRIVATE ${CMAKE_SOURCE_DIR}/clap_device_adapter/tests)

if(WIN32)
  add_library(kestrane_clap SHARED src/entry/clap_entry.cpp src/entry/kestrane.def)
  target_link_libraries(kestrane_clap PRIVATE kestrane_entry)
  kestrane_warnings(kestrane_clap)
  set_target_properties(kestrane_clap PROPERTIES OUTPUT_NAME kestrane PREFIX "" SUFFIX ".clap")

  # Loads the DLL the way a host does and drives its entry.
  kestrane_add_test(kestrane_dll_tests SOURCES tests/dll_test.cpp)
  add_dependencies(kestrane_dll_tests kestrane_clap)
  target_compile_definitions(kestrane_dll_tests PRIVATE KESTRANE_DLL_NAME=L"kestrane.clap")
  target_include_directories(kestrane_dll_tests PRIVATE ${CMAKE_SOURCE_DIR}/clap_device_adapter/include)
endif()
