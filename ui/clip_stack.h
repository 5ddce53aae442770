#pragma once
// Clip rectangles of one painted frame: each element's children are confined
// to the element's rectangle.

#include "ui/gdiplus_session.h"

#include <deque>

#include "ui/layout.h"

namespace ui {

class clip_stack {
public:
    // Pushes r (cut to the current top) and makes it the clip of g. Sizes of
    // 0 or less stay empty: nothing is drawn inside an empty clip.
    void push(Gdiplus::Graphics& g, const rect& r);
    // Removes the top; the one below, if any, becomes g's clip again.
    void pop(Gdiplus::Graphics& g);

    bool empty() const { return rects_.empty(); }
    const rect& top() const { return rects_.back(); }

private:
    std::deque<rect> rects_;
};

}  // namespace ui
