# Stop-to-typed-text time of the recording pipeline against encoding alone.
add_executable(pipeline_bench ${CMAKE_SOURCE_DIR}/bench/pipeline_bench.cpp)
target_link_libraries(pipeline_bench PRIVATE murmo_test_support)
add_custom_target(bench_pipeline COMMAND pipeline_bench DEPENDS pipeline_bench USES_TERMINAL)
add_dependencies(bench bench_pipeline)
