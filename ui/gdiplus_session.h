#pragma once
// GDI+ for the toolkit: one start-up token per process, and bitmaps that do
// not keep their file open.

#include <windows.h>
// GDI+ needs these, which WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <propidl.h>
// After them.
#include <gdiplus.h>

#include <filesystem>
#include <memory>

namespace ui {

// Owns one GdiplusStartup token.
class gdiplus_session {
public:
    gdiplus_session();
    ~gdiplus_session();
    gdiplus_session(const gdiplus_session&) = delete;
    gdiplus_session& operator=(const gdiplus_session&) = delete;

    bool ok() const { return token_ != 0; }

private:
    ULONG_PTR token_ = 0;
};

// Starts GDI+ for the rest of the process on the first call (any thread). The
// session is never shut down: skinned windows and their bitmaps may live in
// objects that are destroyed at process exit.
void ensure_gdiplus();

// A 32-bit premultiplied copy of the image file, so the file is not held
// open; null when it cannot be read.
std::shared_ptr<Gdiplus::Bitmap> load_bitmap_file(const std::filesystem::path& file);

}  // namespace ui
