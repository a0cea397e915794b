# The record readers against a DOM parse of the same replies.
add_executable(json_bench ${CMAKE_SOURCE_DIR}/bench/json_bench.cpp)
target_link_libraries(json_bench PRIVATE murmo_api)

add_custom_target(bench_json COMMAND json_bench USES_TERMINAL VERBATIM)
add_dependencies(bench_json json_bench)
add_dependencies(bench bench_json)
