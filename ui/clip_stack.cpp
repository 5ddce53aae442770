/*
 * Keeps a stack of clip rectangles, each cut to the one below, and sets the top rectangle as the
 * Graphics clip after every push and after a pop that leaves one.
 */
#include "ui/clip_stack.h"

#include <algorithm>

namespace ui {

namespace {

void apply(Gdiplus::Graphics& g, const rect& r)
{
    g.SetClip(Gdiplus::RectF(static_cast<Gdiplus::REAL>(r.x), static_cast<Gdiplus::REAL>(r.y),
                             static_cast<Gdiplus::REAL>(r.w), static_cast<Gdiplus::REAL>(r.h)),
              Gdiplus::CombineModeReplace);
}

}  // namespace

void clip_stack::push(Gdiplus::Graphics& g, const rect& r)
{
    if (rects_.empty())
        rects_.push_back({r.x, r.y, std::max(r.w, 0), std::max(r.h, 0)});
    else
        rects_.push_back(intersect(r, rects_.back()));
    apply(g, rects_.back());
}

void clip_stack::pop(Gdiplus::Graphics& g)
{
    if (rects_.empty())
        return;
    rects_.pop_back();
    // Popping the last rectangle leaves g clipped to the last one applied.
    if (!rects_.empty())
        apply(g, rects_.back());
}

}  // namespace ui
