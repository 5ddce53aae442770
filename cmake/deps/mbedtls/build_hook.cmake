# Read by mbedTLS's own configure run (CMAKE_PROJECT_INCLUDE, set by
# scripts/build-deps). Two changes to how the library is built, none to its
# sources:
# - library/aesni.c alone is compiled with the AES-NI, PCLMUL and SSE4.1
#   instruction sets. The library runs that code only after its own CPU
#   check, so the rest of it (the software fallbacks included) stays runnable
#   on any i686 processor; global flags would not.
# - the memory wipe comes from zeroize.c (the library's
#   MBEDTLS_PLATFORM_ZEROIZE_ALT, set by scripts/build-deps).
include_guard(GLOBAL)
set(launcher_mbedtls_hook_dir ${CMAKE_CURRENT_LIST_DIR})

function(launcher_mbedtls_build_changes)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/library/aesni.c
    DIRECTORY ${CMAKE_SOURCE_DIR}/library
    PROPERTIES COMPILE_OPTIONS "-maes;-mpclmul;-msse2;-msse4.1")
  foreach(lib mbedcrypto mbedcrypto_static)
    if(TARGET ${lib})
      target_sources(${lib} PRIVATE ${launcher_mbedtls_hook_dir}/zeroize.c)
    endif()
  endforeach()
endfunction()

# At the end of the top folder, when library/ and its targets exist.
cmake_language(DEFER CALL launcher_mbedtls_build_changes)
