# Start-up of the program, signed out and with a stored token, against a bare
# WebKitGTK window (needs the session of scripts/test-env).
add_executable(startup_bench ${CMAKE_SOURCE_DIR}/bench/startup_bench.cpp
  ${CMAKE_SOURCE_DIR}/bench/page_load.cpp)
target_link_libraries(startup_bench PRIVATE murmo_test_support)
add_custom_target(bench_startup COMMAND startup_bench $<TARGET_FILE:murmo> $<TARGET_FILE:webkit_bare_host>
  DEPENDS startup_bench USES_TERMINAL VERBATIM)
add_dependencies(bench_startup murmo webkit_bare_host)
add_dependencies(bench bench_startup)
