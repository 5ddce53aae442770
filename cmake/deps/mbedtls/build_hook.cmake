# Read by mbedTLS's own configure run (CMAKE_PROJECT_INCLUDE, set by
# scripts/build-deps). Changes to how the library is built, none to its
# sources:
# - library/aesni.c alone is compiled with the AES-NI, PCLMUL and SSE4.1
#   instruction sets. The library runs that code only after its own CPU
#   check, so the rest of it (the software fallbacks included) stays runnable
#   on any i686 processor; global flags would not.
# - the files off the hot paths are optimised for size, and every function
#   sits in its own section without unwind tables, so the executable's link
#   drops what it does not call: the executable has a size budget.
# - the memory wipe comes from zeroize.c (the library's
#   MBEDTLS_PLATFORM_ZEROIZE_ALT, set by scripts/build-deps).
include_guard(GLOBAL)
set(launcher_mbedtls_hook_dir ${CMAKE_CURRENT_LIST_DIR})

# The files that a transfer, a handshake or the loading of the system's root
# certificates spends its time in keep -O2; the rest (protocol state
# machines, PSA dispatch, error texts) is optimised for size.
set(launcher_mbedtls_speed_files
  aes.c aesni.c gcm.c cipher.c cipher_wrap.c block_cipher.c chacha20.c chachapoly.c poly1305.c
  ssl_msg.c platform_util.c constant_time.c md.c sha1.c sha256.c sha512.c
  bignum.c bignum_core.c bignum_mod.c bignum_mod_raw.c ecp.c ecp_curves.c ecp_curves_new.c ecdh.c ecdsa.c
  rsa.c x509.c x509_crt.c asn1parse.c oid.c pk.c pk_wrap.c pk_ecc.c pkparse.c)

function(launcher_mbedtls_build_changes)
  set(lib_dir ${CMAKE_SOURCE_DIR}/library)
  set_property(SOURCE ${lib_dir}/aesni.c DIRECTORY ${lib_dir}
    APPEND PROPERTY COMPILE_OPTIONS -maes -mpclmul -msse2 -msse4.1)
  file(GLOB sources ${lib_dir}/*.c)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME)
    if(NOT name IN_LIST launcher_mbedtls_speed_files)
      set_property(SOURCE ${source} DIRECTORY ${lib_dir} APPEND PROPERTY COMPILE_OPTIONS -Os)
    endif()
  endforeach()
  foreach(lib mbedcrypto mbedx509 mbedtls)
    if(TARGET ${lib})
      # C code: nothing unwinds through it (its callbacks into the launcher
      # never throw), so it needs no unwind tables; without them (which the
      # MinGW linker keeps whole) it can drop every function nothing calls.
      target_compile_options(${lib} PRIVATE -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections)
    endif()
  endforeach()
  if(TARGET mbedcrypto)
    target_sources(mbedcrypto PRIVATE ${launcher_mbedtls_hook_dir}/zeroize.c)
  endif()
endfunction()

# At the end of the top folder, when library/ and its targets exist.
cmake_language(DEFER CALL launcher_mbedtls_build_changes)
