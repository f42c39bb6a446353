# The clipper device: parameters and their texts, settings, the global
# settings file, background jobs, device commands and the device object.
# Platform calls (environment, shell, file replacement) sit behind seams in
# platform_*.cpp so the logic builds and tests natively too.
set(_device_sources
    src/number_text.cpp
    src/parameters.cpp
)
kestrane_add_library(kestrane_device
    SOURCES ${_device_sources}
    PUBLIC_LIBS core_device_interface run_loop kelvra_utils nlohmann_json_headers fmt_headers)

kestrane_add_test(device_tests
    SOURCES tests/device_parameters_test.cpp
    LIBS kestrane_device)
