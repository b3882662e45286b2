# Every outside library comes from a Debian package (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3.10 REQUIRED)

if(TOVRIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TOVRIN_BENCH)
  find_package(benchmark REQUIRED)
endif()
