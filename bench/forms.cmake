# The window's present step against a plain copy of the client image's bytes.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
add_executable(bench_forms ${CMAKE_CURRENT_LIST_DIR}/bench_forms.cpp)
target_link_libraries(bench_forms PRIVATE pixelsheet pixelsheet_forms Qt6::Test benchmark::benchmark)
pixelsheet_target_options(bench_forms)
