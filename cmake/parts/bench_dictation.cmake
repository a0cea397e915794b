# The whole program's dictation on loopback: chord to recording, stop to typed text.
add_executable(dictation_bench ${CMAKE_SOURCE_DIR}/bench/dictation_bench.cpp)
target_link_libraries(dictation_bench PRIVATE murmo_test_support)
add_custom_target(bench_dictation COMMAND dictation_bench DEPENDS dictation_bench USES_TERMINAL)
add_dependencies(bench_dictation murmo-dev-service)
if(TARGET murmo)
  add_dependencies(bench_dictation murmo)
endif()
add_dependencies(bench bench_dictation)
