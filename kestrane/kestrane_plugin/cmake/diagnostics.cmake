# Crash reporting with consent and the diagnostics reporter, on a small client
# for the Sentry protocol. Everything but the HTTP sender, the environment
# reads and thread naming is platform-free and tested natively too.

# The crash-report endpoint built into the library. Empty (the default) builds
# a library that never sends anything; a shipping build passes its project's
# DSN: cmake --preset windows -DKESTRANE_SENTRY_DSN=https://<key>@<host>/<project>
set(KESTRANE_SENTRY_DSN "" CACHE STRING "Crash-report endpoint (Sentry DSN) built into the library; empty sends nothing")
if(KESTRANE_SENTRY_DSN MATCHES "[\"\\\\ \t\r\n]")
  message(FATAL_ERROR "KESTRANE_SENTRY_DSN must not contain quotes, backslashes or whitespace")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/diagnostics/builtin_dsn.cpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_dsn.cpp @ONLY)

find_package(Threads REQUIRED)

set(_kestrane_diagnostics_sources
    src/diagnostics/sentry_dsn.cpp
    src/diagnostics/sentry_event.cpp
    src/diagnostics/sentry_client.cpp
    src/diagnostics/crash_reporting.cpp
    src/diagnostics/diagnostics_reporter.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/generated/builtin_dsn.cpp)
if(WIN32)
  list(APPEND _kestrane_diagnostics_sources src/diagnostics/platform_win32.cpp
       src/diagnostics/winhttp_transport.cpp)
  set(_kestrane_diagnostics_platform_libs winhttp)
  set(_kestrane_diagnostics_test_libs ws2_32)
else()
  list(APPEND _kestrane_diagnostics_sources src/diagnostics/platform_posix.cpp
       src/diagnostics/posix_http_transport.cpp)
  set(_kestrane_diagnostics_platform_libs)
  set(_kestrane_diagnostics_test_libs)
endif()

kestrane_add_library(kestrane_diagnostics
  SOURCES ${_kestrane_diagnostics_sources}
  PUBLIC_LIBS kelvra_log nlohmann_json_headers Threads::Threads
  PRIVATE_LIBS fmt_headers ${_kestrane_diagnostics_platform_libs})

kestrane_add_test(kestrane_sentry_protocol_tests
  SOURCES tests/sentry_protocol_test.cpp tests/loopback_http_server.cpp
  LIBS kestrane_diagnostics fmt_headers ${_kestrane_diagnostics_test_libs}
  LABELS tsan)
kestrane_add_test(kestrane_crash_reporting_tests
  SOURCES tests/crash_reporting_test.cpp tests/loopback_http_server.cpp
  LIBS kestrane_diagnostics fmt_headers ${_kestrane_diagnostics_test_libs}
  LABELS tsan)
