# The processing core of the product's device: the parameter state shared with
# the device, the meter record and clip trace, and the clip processor.
kestrane_add_library(kestrane_processor
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/src/clip_trace_accumulator.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/telemetry_block.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/float_mode_guard.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/clip_processor.cpp
    PUBLIC_LIBS core_device_interface kestrane_dsp)

# The lock-free records, also run under ThreadSanitizer.
kestrane_add_test(kestrane_telemetry_tests
    SOURCES tests/parameter_state_test.cpp tests/telemetry_test.cpp tests/processor_threads_test.cpp
    LIBS kestrane_processor
    LABELS tsan)

kestrane_add_test(kestrane_processor_tests
    SOURCES tests/processor_test.cpp
    LIBS kestrane_processor kestrane_allocation_counter)

# The whole processor at default settings on a stereo 48 kHz stream: a plain
# timing harness that runs under Wine, and Google Benchmark natively; both
# time the DSP benchmark's scalar baseline too, for the ratio.
kestrane_add_benchmark(processor_benchmark
    SOURCES bench/processor_benchmark.cpp bench/bench_cases.cpp
    LIBS kestrane_processor)
if(TARGET benchmark::benchmark)
  kestrane_add_benchmark(processor_benchmark_native
      SOURCES bench/processor_benchmark_native.cpp bench/bench_cases.cpp
      LIBS kestrane_processor benchmark::benchmark)
endif()
