# The check benchmark runs libpsl's built-in list side by side as the reference.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)
target_link_libraries(check_bench PRIVATE PkgConfig::LIBPSL)
