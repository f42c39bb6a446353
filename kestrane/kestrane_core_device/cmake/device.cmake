# The clipper device: parameters and their texts, settings, the global
# settings file, background jobs, device commands and the device object.
# Platform calls (environment, shell, file replacement) sit behind the seam
# of platform.hpp so the logic builds and tests natively too.
set(KESTRANE_PRODUCT_PAGE_URL "https://www.merro-wind.com/kestrane/" CACHE STRING
    "The product's web page, opened by the editor's product link and when no local help exists")

set(_device_sources
    src/blocking_pool.cpp
    src/custom_properties.cpp
    src/device_commands.cpp
    src/device_services.cpp
    src/device_settings.cpp
    src/global_settings.cpp
    src/jobs.cpp
    src/kestrane_device.cpp
    src/kestrane_device_factory.cpp
    src/number_text.cpp
    src/parameters.cpp
    src/telemetry_poll.cpp
)
if(WIN32)
  list(APPEND _device_sources src/platform_win32.cpp)
else()
  list(APPEND _device_sources src/platform_posix.cpp)
endif()
kestrane_add_library(kestrane_device
    SOURCES ${_device_sources}
    PUBLIC_LIBS core_device_interface kestrane_processor kestrane_support_file run_loop kelvra_utils nlohmann_json_headers fmt_headers)
set_property(SOURCE src/jobs.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             "KESTRANE_PRODUCT_PAGE_URL=\"${KESTRANE_PRODUCT_PAGE_URL}\"")
if(WIN32)
  target_link_libraries(kestrane_device PRIVATE shell32 ole32)
endif()

kestrane_add_test(device_tests
    SOURCES tests/device_commands_test.cpp
            tests/device_custom_properties_test.cpp
            tests/device_jobs_test.cpp
            tests/device_object_test.cpp
            tests/device_parameters_test.cpp
            tests/device_run_loop_test.cpp
            tests/device_telemetry_test.cpp
            tests/settings_file_test.cpp
    LIBS kestrane_device)
