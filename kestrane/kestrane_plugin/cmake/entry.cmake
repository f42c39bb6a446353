# The CLAP entry: the entry slot and its records (platform-free, tested in
# both configurations) and, in the Windows configuration, the DLL
# `kestrane.clap` that exports `clap_entry` and nothing else.
kestrane_add_library(kestrane_entry
    SOURCES src/entry/plugin_entry.cpp src/entry/kestrane_records.cpp
    PUBLIC_LIBS clap_device_adapter kelvra_log)
# The editor's web UI archive, linked in as data.
add_dependencies(kestrane_entry kestrane_ui_archive)
kestrane_embed_binary(kestrane_entry SYMBOL kestrane_ui FILE ${KESTRANE_UI_ARCHIVE})

kestrane_add_test(kestrane_entry_tests
    SOURCES tests/plugin_entry_test.cpp
    LIBS kestrane_entry)
target_include_directories(kestrane_entry_tests PRIVATE ${CMAKE_SOURCE_DIR}/clap_device_adapter/tests)

# What the product's entry is built from: the clipper device behind the
# entry's plug-in path, the run loop, the custom-event converter and the
# diagnostics calls.
kestrane_add_library(kestrane_product
    SOURCES
        src/product/run_loop_main_thread.cpp
        src/product/entry_device_factory.cpp
        src/product/kestrane_custom_event_converter.cpp
        src/product/crash_report_reporter.cpp
        src/product/product_services.cpp
    PUBLIC_LIBS kestrane_entry kestrane_device kestrane_diagnostics run_loop kelvra_log)

kestrane_add_test(kestrane_product_tests
    SOURCES tests/custom_event_converter_test.cpp tests/product_entry_test.cpp
    LIBS kestrane_product)
target_include_directories(kestrane_product_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/clap_device_adapter/tests
    ${CMAKE_SOURCE_DIR}/kestrane/kestrane_core_device/device/tests)

if(WIN32)
  # The editor through ondel: per-user folders, the web view's data folder and
  # the builder, behind the adapter's command handler and editor host.
  kestrane_add_library(kestrane_editor_host
      SOURCES src/editor/ondel_editor_host.cpp
      PUBLIC_LIBS clap_device_adapter
      PRIVATE_LIBS ondel_builder shell32 ole32)
  kestrane_add_test(kestrane_editor_host_tests
      SOURCES tests/ondel_editor_host_test.cpp
      LIBS kestrane_editor_host "$<LINK_LIBRARY:WHOLE_ARCHIVE,webview2_unavailable>" user32)
  target_include_directories(kestrane_editor_host_tests PRIVATE
      ${CMAKE_SOURCE_DIR}/clap_device_adapter/tests)

  # The editor's commands invoked from the page through ondel on the recording
  # WebView2 layer: the exact scripts each reply sends back.
  kestrane_add_test(kestrane_editor_command_replies_tests
      SOURCES tests/editor_command_replies_test.cpp
      LIBS kestrane_editor_host run_loop "$<LINK_LIBRARY:WHOLE_ARCHIVE,webview2_recording>" user32
           comctl32)
  target_include_directories(kestrane_editor_command_replies_tests PRIVATE
      ${CMAKE_SOURCE_DIR}/clap_device_adapter/tests ${CMAKE_SOURCE_DIR}/webview_host/src
      ${CMAKE_SOURCE_DIR}/webview_host/tests)

  # No WebView2 runtime ships with the product: its layer fails to create an
  # environment, and the editor reports that it could not build its web view.
  add_library(kestrane_clap SHARED src/entry/clap_entry.cpp src/entry/kestrane.def)
  target_link_libraries(kestrane_clap PRIVATE kestrane_product kestrane_editor_host
                                              "$<LINK_LIBRARY:WHOLE_ARCHIVE,webview2_unavailable>")
  kestrane_warnings(kestrane_clap)
  set_target_properties(kestrane_clap PROPERTIES OUTPUT_NAME kestrane PREFIX "" SUFFIX ".clap")

  # Loads the DLL the way a host does and drives its entry.
  kestrane_add_test(kestrane_dll_tests SOURCES tests/dll_test.cpp)
  add_dependencies(kestrane_dll_tests kestrane_clap)
  target_compile_definitions(kestrane_dll_tests PRIVATE KESTRANE_DLL_NAME=L"kestrane.clap")
  target_include_directories(kestrane_dll_tests PRIVATE ${CMAKE_SOURCE_DIR}/clap_device_adapter/include)

  # The DLL through the project's CLAP test host, from a process without an
  # entry and with a log folder of its own.
  kestrane_add_test(kestrane_clap_e2e_tests SOURCES tests/clap_e2e_test.cpp
                    LIBS clap_test_host LABELS e2e)
  add_dependencies(kestrane_clap_e2e_tests kestrane_clap)
  set_tests_properties(kestrane_clap_e2e_tests PROPERTIES ENVIRONMENT "KESTRANE_SENTRY=0")
endif()
