# Every outside library comes from a Debian package (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# HMAC-SHA-1 of 2FA codes, which libsodium lacks: OpenSSL's libcrypto, there already for Qt.
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3.10 REQUIRED)
# The JSON reader of segments and login headers (On Demand).
find_package(simdjson 3.0 REQUIRED)
# The event loop and coroutines behind every wait for a place, the network or a timer.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Concurrent)
find_package(QCoro6 0.8 REQUIRED COMPONENTS Core)

# The command line's allocator: opening a Bunch makes hundreds of thousands of small objects on
# several threads at once, where glibc's per-thread heaps grow a page range at a time under the
# process-wide memory lock. The sanitizers bring their own allocator, so those builds keep theirs.
add_library(tovrin_allocatore INTERFACE)
if(NOT TOVRIN_SANITIZE AND NOT TOVRIN_FUZZ)
  pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET libtcmalloc_minimal)
  target_link_libraries(tovrin_allocatore INTERFACE PkgConfig::TCMALLOC)
endif()

if(TOVRIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TOVRIN_BENCH)
  find_package(benchmark REQUIRED)
endif()
