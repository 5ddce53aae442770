# Options shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_definitions(project_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                     _WIN32_WINNT=0x0601 WINVER=0x0601)
if(MINGW)
  # SSE2 maths so the layout gives the same results on every run (no x87 excess precision).
  target_compile_options(project_options INTERFACE -msse2 -mfpmath=sse)
  target_link_options(project_options INTERFACE -static -static-libgcc -static-libstdc++)
  # Every function and object in a section of its own, so the linker drops
  # what nothing uses.
  target_compile_options(project_options INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(project_options INTERFACE -Wl,--gc-sections)
endif()

# Optimises a target for size outside Debug builds. Used for the modules whose
# speed no measurement can tell apart (start-up, windows, connectors, the
# loader); net/ keeps -O2 for its transfer and unpacking loops.
function(launcher_optimize_for_size target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
  endif()
endfunction()

# The shipped executable: stripped, its symbols and debug information kept
# beside it in <name>.debug, which debuggers find through the debug link.
function(launcher_split_debug_info target)
  if(MINGW AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-all
              --add-gnu-debuglink=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.debug
              $<TARGET_FILE:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()

# Warnings for the project's own code (not for third-party sources); errors
# in CI (scripts/test), warnings in a developer's build unless asked for.
option(LAUNCHER_WERROR "Treat warnings in the project's own code as errors" OFF)
add_library(project_warnings INTERFACE)
if(MSVC)
  target_compile_options(project_warnings INTERFACE /W4 /utf-8 $<$<BOOL:${LAUNCHER_WERROR}>:/WX>)
else()
  target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2
                         -Wimplicit-fallthrough -Wno-missing-field-initializers
                         $<$<BOOL:${LAUNCHER_WERROR}>:-Werror>)
endif()

# A static library of project code: project options and warnings, include root at the repo top.
function(launcher_library name)
  add_library(${name} STATIC ${ARGN})
  target_link_libraries(${name} PUBLIC project_options PRIVATE project_warnings)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# A Windows GUI program of the project (wWinMain, Unicode).
function(launcher_gui_program name)
  add_executable(${name} WIN32 ${ARGN})
  target_link_libraries(${name} PRIVATE project_options project_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(MINGW)
    target_link_options(${name} PRIVATE -municode)
  endif()
endfunction()

# A Windows console program of the project (wmain).
function(launcher_console_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE project_options project_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  if(MINGW)
    target_link_options(${name} PRIVATE -municode)
  endif()
endfunction()

# One subsystem folder as two libraries. <name>_core holds the CORE sources:
# the folder's pure logic (parsers, framing, layout maths, rules), which
# compiles without windows.h and is also built natively with sanitizers and
# fuzzers; a core source may only call the system through a <file>_win.cpp or
# <file>_posix.cpp of its own, listed in CORE_WIN32 or CORE_POSIX. <name> holds
# every other .cpp of the folder, links the core and DEPS, and exists in the
# Windows build only (EXCLUDE: sources of programs that link it). A folder
# without other sources is an interface library.
function(launcher_module name)
  cmake_parse_arguments(M "" "" "CORE;CORE_WIN32;CORE_POSIX;CORE_DEPS;EXCLUDE;DEPS" ${ARGN})
  set(core_sources ${M_CORE})
  if(WIN32)
    list(APPEND core_sources ${M_CORE_WIN32})
  else()
    list(APPEND core_sources ${M_CORE_POSIX})
  endif()
  if(core_sources)
    launcher_library(${name}_core ${core_sources})
    target_link_libraries(${name}_core PUBLIC ${M_CORE_DEPS})
  endif()
  if(NOT WIN32)
    return()
  endif()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(f ${M_CORE} ${M_CORE_WIN32} ${M_CORE_POSIX} ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  set(deps ${M_DEPS})
  if(core_sources)
    list(PREPEND deps ${name}_core)
  endif()
  if(sources)
    launcher_library(${name} ${sources})
    target_link_libraries(${name} PUBLIC ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE project_options ${deps})
  endif()
endfunction()
