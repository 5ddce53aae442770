# Options shared by every target of the project.
add_library(project_options INTERFACE)
target_compile_definitions(project_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                     _WIN32_WINNT=0x0601 WINVER=0x0601)
if(MINGW)
  # SSE2 maths so the layout gives the same results on every run (no x87 excess precision).
  target_compile_options(project_options INTERFACE -msse2 -mfpmath=sse)
  target_link_options(project_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# Warnings for the project's own code (not for third-party sources).
add_library(project_warnings INTERFACE)
if(MSVC)
  target_compile_options(project_warnings INTERFACE /W4 /utf-8)
else()
  target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wformat=2
                         -Wimplicit-fallthrough -Wno-missing-field-initializers)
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

# One subsystem folder as one library: every .cpp in the folder, linked to DEPS.
# A folder without sources yet is an interface library with the same name.
function(launcher_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    launcher_library(${name} ${sources})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE project_options ${M_DEPS})
  endif()
endfunction()
