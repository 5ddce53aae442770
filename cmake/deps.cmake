# Third-party libraries: zlib and nlohmann/json from Debian's packages, the rest
# cross-built by scripts/build-deps into LAUNCHER_DEPS_DIR.
list(PREPEND CMAKE_PREFIX_PATH ${LAUNCHER_DEPS_DIR})
list(APPEND CMAKE_FIND_ROOT_PATH ${LAUNCHER_DEPS_DIR} /usr)

set(ZLIB_USE_STATIC_LIBS ON)  # the executable carries zlib (static runtime, no DLLs)
find_package(ZLIB REQUIRED)
find_package(MbedTLS REQUIRED CONFIG)
find_package(GTest CONFIG)

find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
# Expose only nlohmann/ (the host's /usr/include must not reach the cross compiler).
set(_json_inc ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${_json_inc})
file(CREATE_LINK ${NLOHMANN_JSON_INCLUDE}/nlohmann ${_json_inc}/nlohmann SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_json_inc})

find_library(MINIZIP_LIB minizip PATHS ${LAUNCHER_DEPS_DIR}/lib REQUIRED NO_DEFAULT_PATH)
add_library(minizip_lib STATIC IMPORTED GLOBAL)
set_target_properties(minizip_lib PROPERTIES IMPORTED_LOCATION ${MINIZIP_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${LAUNCHER_DEPS_DIR}/include INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

find_library(LZMA7Z_LIB lzma7z PATHS ${LAUNCHER_DEPS_DIR}/lib REQUIRED NO_DEFAULT_PATH)
add_library(lzma7z_lib STATIC IMPORTED GLOBAL)
set_target_properties(lzma7z_lib PROPERTIES IMPORTED_LOCATION ${LZMA7Z_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${LAUNCHER_DEPS_DIR}/include)

add_library(mbedtls_all INTERFACE)
target_link_libraries(mbedtls_all INTERFACE MbedTLS::mbedtls MbedTLS::mbedx509 MbedTLS::mbedcrypto bcrypt ws2_32)

# libwebsockets (client role, no TLS): its installed CMake target names no
# include folder and Windows-style library names, so it is imported here.
find_library(WEBSOCKETS_LIB websockets_static PATHS ${LAUNCHER_DEPS_DIR}/lib REQUIRED NO_DEFAULT_PATH)
add_library(websockets_lib STATIC IMPORTED GLOBAL)
set_target_properties(websockets_lib PROPERTIES IMPORTED_LOCATION ${WEBSOCKETS_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${LAUNCHER_DEPS_DIR}/include INTERFACE_LINK_LIBRARIES "ws2_32;userenv;psapi;iphlpapi;crypt32")
