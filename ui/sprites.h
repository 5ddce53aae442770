#pragma once
// One window's sprite sheet: a PNG and a JSON atlas of named nine-slice entries.

#include "ui/gdiplus_session.h"

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/json11.h"
#include "ui/layout.h"

namespace ui {

class sprites {
public:
    // Loads <base>.png and <base>.json (extensions appended to the path text).
    explicit sprites(const std::filesystem::path& base);

    // Nine-slice draw of the named entry into dst; the centre cell only when
    // draw_center. Nothing for an unknown name or an empty destination.
    void draw(Gdiplus::Graphics& g, const std::string& name, const rect& dst, bool draw_center) const;

    std::shared_ptr<Gdiplus::Bitmap> bitmap;  // null when the sheet could not be read
    json11::Json atlas;                       // null when the atlas could not be read
};

}  // namespace ui
