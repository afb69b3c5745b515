# The effects beside the memory-copy limit and the plain loops they replace.
add_executable(bench_effects ${CMAKE_CURRENT_LIST_DIR}/bench_effects.cpp)
target_include_directories(bench_effects PRIVATE ${PROJECT_SOURCE_DIR}/tests/effects)
target_link_libraries(bench_effects PRIVATE pixelsheet_effects benchmark::benchmark)
pixelsheet_target_options(bench_effects)
