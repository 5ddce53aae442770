// Included first in every source of the native build (cmake/native.cmake).
#pragma once
#define pipe posix_pipe
#include <unistd.h>
#undef pipe
