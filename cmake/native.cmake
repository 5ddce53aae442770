# The native build (preset native): the cores and their tests on the host,
# with AddressSanitizer and UndefinedBehaviorSanitizer, which stop at the first
# finding; with clang, the fuzzers too. Third-party code comes from the host's
# packages: zlib, nlohmann/json, GoogleTest.
option(LAUNCHER_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  option(LAUNCHER_FUZZERS "Build the libFuzzer harnesses (tests/fuzz)" ON)
else()
  set(LAUNCHER_FUZZERS OFF)
endif()

# POSIX declares a function pipe(), while the command pipe's namespace has that
# name: every source sees <unistd.h> first, with the function renamed.
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/cmake/posix_prelude.h")

if(LAUNCHER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(LAUNCHER_FUZZERS)
  # Coverage guidance for the fuzzers in every source; the fuzzer programs
  # link libFuzzer's runtime themselves.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_package(ZLIB REQUIRED)
find_package(GTest CONFIG)
find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE})

# MD5 is mbedTLS's, from the same source as the Windows build (scripts/build-deps
# fetches it into the cache); the cores need only md5.c and the memory wipe.
file(GLOB launcher_mbedtls_sources LIST_DIRECTORIES true
     "${CMAKE_SOURCE_DIR}/.cache/deps/src/mbedtls-*/mbedtls-*/library/md5.c")
if(NOT launcher_mbedtls_sources)
  message(FATAL_ERROR "mbedTLS's source is not in .cache/deps/src: run scripts/build-deps first")
endif()
list(GET launcher_mbedtls_sources 0 launcher_mbedtls_md5)
get_filename_component(launcher_mbedtls_root "${launcher_mbedtls_md5}/../.." ABSOLUTE)
add_library(mbedcrypto_md5 STATIC ${launcher_mbedtls_md5} ${CMAKE_SOURCE_DIR}/cmake/deps/mbedtls/zeroize.c)
target_include_directories(mbedcrypto_md5 SYSTEM PUBLIC ${launcher_mbedtls_root}/include
                           PRIVATE ${launcher_mbedtls_root}/library)
add_library(MbedTLS::mbedcrypto ALIAS mbedcrypto_md5)

# What the native tests and fuzzers run with (scripts/fuzz too): stop at the
# first finding, with its stack.
set(LAUNCHER_SANITIZER_ENV
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
