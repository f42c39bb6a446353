# The DSP core: clip curves with antiderivative anti-aliasing, half-band
# filters and the oversampler. Platform-free.
kestrane_add_library(kestrane_dsp
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/src/clip_curve.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/half_band_filter.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/oversampler.cpp)

kestrane_add_test(kestrane_dsp_tests
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/clip_curve_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/half_band_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/oversampler_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/dsp_reference_test.cpp
    LIBS kestrane_dsp kestrane_allocation_counter)

# Benchmarks: a harness of our own in the Windows build (run under Wine),
# Google Benchmark natively.
set(_dsp_bench_cases ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_cases.cpp)
if(WIN32)
  kestrane_add_benchmark(dsp_benchmark
      SOURCES ${_dsp_bench_cases} ${CMAKE_CURRENT_SOURCE_DIR}/bench/dsp_benchmark.cpp
      LIBS kestrane_dsp)
elseif(TARGET benchmark::benchmark)
  kestrane_add_benchmark(dsp_benchmark_native
      SOURCES ${_dsp_bench_cases} ${CMAKE_CURRENT_SOURCE_DIR}/bench/dsp_benchmark_native.cpp
      LIBS kestrane_dsp benchmark::benchmark)
endif()
