# The shell benchmark: start-up, memory and idle CPU of the program's windows,
# next to Chromium showing the same pages.
add_executable(shell_bench_host ${CMAKE_SOURCE_DIR}/bench/shell_bench_host.cpp)
target_link_libraries(shell_bench_host PRIVATE murmo_linux)
# The reference: a plain WebKitGTK window on the same page.
add_executable(webkit_bare_host ${CMAKE_SOURCE_DIR}/bench/webkit_bare_host.cpp)
target_link_libraries(webkit_bare_host PRIVATE murmo_core PkgConfig::GTK PkgConfig::WEBKIT)
add_executable(shell_bench ${CMAKE_SOURCE_DIR}/bench/shell_bench.cpp ${CMAKE_SOURCE_DIR}/bench/page_load.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/child_process.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/processes.cpp ${CMAKE_SOURCE_DIR}/tests/support/temp_dir.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/xwd_image.cpp)
target_include_directories(shell_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
pkg_check_modules(SHELL_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(shell_bench PRIVATE murmo_core PkgConfig::SHELL_BENCH_HTTPLIB)

add_custom_target(bench_shell COMMAND shell_bench $<TARGET_FILE:murmo> $<TARGET_FILE:shell_bench_host> $<TARGET_FILE:webkit_bare_host>
  USES_TERMINAL VERBATIM)
add_dependencies(bench_shell shell_bench shell_bench_host webkit_bare_host murmo)
add_dependencies(bench bench_shell)
