# The processing core of the product's device: the parameter state shared with
# the device, the meter record and clip trace, and the clip processor.
set(_kestrane_processor_sources
    src/clip_trace_accumulator.cpp
    src/telemetry_block.cpp)
kestrane_add_library(kestrane_processor
    SOURCES ${_kestrane_processor_sources}
    PUBLIC_LIBS core_device_interface)

# The lock-free records, also run under ThreadSanitizer.
kestrane_add_test(kestrane_telemetry_tests
    SOURCES tests/parameter_state_test.cpp tests/telemetry_test.cpp
    LIBS kestrane_processor
    LABELS tsan)
