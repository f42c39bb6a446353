# The DSP core: clip curves with antiderivative anti-aliasing, half-band
# filters and the oversampler. Platform-free.
kestrane_add_library(kestrane_dsp
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/src/clip_curve.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/half_band_filter.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/oversampler.cpp)

kestrane_add_test(kestrane_dsp_tests
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/allocation_counter.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/clip_curve_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/half_band_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/oversampler_test.cpp
    LIBS kestrane_dsp)
