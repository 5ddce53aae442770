#pragma once
// The fatal path of start-up and of the installer.

#include <string>

// Message box (caption "error", no owner), then WM_QUIT; returns to the caller,
// which unwinds its own work while the loop ends.
void show_fatal_and_quit(const std::string& utf8_text);
