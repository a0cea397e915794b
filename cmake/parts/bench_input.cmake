# Typing-rate benchmark of the XTest keyboard (needs the X session of scripts/test-env).
add_executable(input_bench ${CMAKE_SOURCE_DIR}/bench/input_bench.cpp)
target_link_libraries(input_bench PRIVATE murmo_test_support)
add_custom_target(bench_input COMMAND input_bench DEPENDS input_bench USES_TERMINAL)
add_dependencies(bench bench_input)
