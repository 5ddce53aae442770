/*
 * Declares, with C linkage, the pointer types of the browser host library's exported functions and
 * of the callbacks handed to browser_init. Each callback except the quit one takes a void* user
 * first, as do browser_window_open_ex and browser_release_ex. on_new_window reports back through
 * its bool* handled.
 */
#pragma once
// The browser host library's exports and the callbacks it receives. The
// launcher and the libraries built against this header agree on __cdecl and
// undecorated names.

#include <windows.h>

// Every type below uses this convention, so it must match the one the library was built with, or
// each call across the boundary breaks.
#define BROWSER_CALL __cdecl

extern "C" {
using browser_quit_cb = void(BROWSER_CALL*)(int(BROWSER_CALL* fn)());
using browser_create_window_cb = HWND(BROWSER_CALL*)(void* user, void* param);
using browser_new_window_cb = void(BROWSER_CALL*)(void* user, HWND wnd, const char* url, bool* handled);
using browser_title_cb = void(BROWSER_CALL*)(void* user, HWND wnd, const char* title);
using browser_icon_cb = void(BROWSER_CALL*)(void* user, HWND wnd, int w, int h, const char* data);
using browser_window_closed_cb = void(BROWSER_CALL*)(void* user, HWND wnd, bool flag);

using browser_init_fn = int(BROWSER_CALL*)(HINSTANCE instance, HWND parent, const char* url, void* user,
                                           browser_quit_cb on_quit, browser_create_window_cb on_create_window,
                                           browser_new_window_cb on_new_window, browser_title_cb on_title,
                                           browser_icon_cb on_icon,
                                           browser_window_closed_cb on_window_closed);
using browser_wnd_proc_fn = LRESULT(BROWSER_CALL*)(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam);
using browser_window_open_ex_fn = int(BROWSER_CALL*)(void* user, const char* url);
using browser_release_ex_fn = void(BROWSER_CALL*)(void* user);
using browser_other_run_fn = int(BROWSER_CALL*)(HINSTANCE instance);
}
