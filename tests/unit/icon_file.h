#pragma once
// Icon files for tests: a 16x16 image of one 32-bit colour, and whether a
// handle is still a live icon.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/win_handle.h"

namespace test_icons {

inline std::string icon_file_bytes(std::uint32_t argb)
{
    std::string out;
    auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::uint32_t image_size = 40 + 16 * 16 * 4 + 16 * 4;
    put(0, 2), put(1, 2), put(1, 2);               // icon directory, one image
    put(16, 1), put(16, 1), put(0, 1), put(0, 1);  // 16x16, no palette
    put(1, 2), put(32, 2), put(image_size, 4), put(22, 4);
    put(40, 4), put(16, 4), put(32, 4), put(1, 2), put(32, 2);  // the height counts the mask
    for (int i = 0; i < 6; ++i)
        put(0, 4);
    for (int i = 0; i < 16 * 16; ++i)
        put(argb, 4);
    for (int i = 0; i < 16; ++i)
        put(0, 4);  // the mask: all drawn
    return out;
}

inline void write_icon(const std::filesystem::path& file, std::uint32_t argb)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << icon_file_bytes(argb);
}

inline bool is_icon(HICON icon)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return false;
    // The two bitmaps are copies made for the caller.
    const raii::unique_hbitmap color(info.hbmColor), mask(info.hbmMask);
    return true;
}

}  // namespace test_icons
