# The shipped executable keeps to its budget: at most LIMIT bytes, stripped,
# its symbols in <name>.debug beside it and named by its debug link.
#   cmake -DEXE=<path> -DLIMIT=<bytes> -P shipped_executable.cmake
file(SIZE "${EXE}" size)
get_filename_component(dir "${EXE}" DIRECTORY)
get_filename_component(base "${EXE}" NAME_WE)
set(debug "${dir}/${base}.debug")
if(size GREATER LIMIT)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR "${EXE} is ${size} bytes, ${over} over its budget of ${LIMIT}. "
                      "A link map (-Wl,-Map) shows what grew; std::filesystem's operations and the "
                      "C++ streams alone bring some 250 KiB (foundation/file_ops.h).")
endif()
if(NOT EXISTS "${debug}")
  message(FATAL_ERROR "no symbols beside the executable: ${debug}")
endif()
file(STRINGS "${EXE}" link REGEX "^${base}\\.debug" LIMIT_COUNT 1)
if(NOT link)
  message(FATAL_ERROR "${EXE} has no debug link naming ${base}.debug")
endif()
message(STATUS "${EXE}: ${size} bytes of ${LIMIT}, symbols in ${debug}")
