# The audio benchmark: conversion and MP3 encoding against ffmpeg, and peak memory.
add_executable(audio_bench ${CMAKE_SOURCE_DIR}/bench/audio_bench.cpp)
target_link_libraries(audio_bench PRIVATE murmo_core)

add_custom_target(bench_audio COMMAND audio_bench USES_TERMINAL VERBATIM)
add_dependencies(bench_audio audio_bench)
add_dependencies(bench bench_audio)
