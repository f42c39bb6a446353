# The DSP core: clip curves with antiderivative anti-aliasing, half-band
# filters and the oversampler. Platform-free.
kestrane_add_library(kestrane_dsp
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/src/clip_curve.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/half_band_filter.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/oversampler.cpp)
