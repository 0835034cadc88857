/*
 * Renders a ProgressCtrlX as an FLTK widget by replaying the draw operations that paintProgress()
 * computes from the model's state and the widget's size: fills, tiled pattern images and clipped,
 * centred text. flColour() converts a ColorRef to an FLTK colour, both for these operations and
 * for the list view.
 */
#include "launcher/ui/fltk_progress.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <vector>

namespace zvk::launcher {

Fl_Color flColour(ColorRef colour)
{
    return fl_rgb_color(static_cast<uchar>(redOf(colour)), static_cast<uchar>(greenOf(colour)),
                        static_cast<uchar>(blueOf(colour)));
}

FlProgressCtrl::FlProgressCtrl(int x, int y, int w, int h, ProgressCtrlX& model) : Fl_Widget(x, y, w, h), model_(model)
{}

void FlProgressCtrl::drawTiles(const Pattern& pattern, const Rect& rect)
{
    // The pattern is converted once per call into packed RGB, three bytes per pixel, as
    // fl_draw_image() with depth 3 expects.
    std::vector<uchar> rgbPixels;
    rgbPixels.reserve(pattern.pixels.size() * 3);
    for (const ColorRef c : pattern.pixels) {
        rgbPixels.push_back(static_cast<uchar>(redOf(c)));
        rgbPixels.push_back(static_cast<uchar>(greenOf(c)));
        rgbPixels.push_back(static_cast<uchar>(blueOf(c)));
    }
    fl_push_clip(x() + rect.left, y() + rect.top, rect.width(), rect.height());
    // Tiles start at the control's corner, so that the pattern stays put
    // while the bar grows.
    for (int ty = rect.top - rect.top % pattern.height; ty < rect.bottom; ty += pattern.height)
        for (int tx = rect.left - rect.left % pattern.width; tx < rect.right; tx += pattern.width)
            fl_draw_image(rgbPixels.data(), x() + tx, y() + ty, pattern.width, pattern.height, 3);
    fl_pop_clip();
}

void FlProgressCtrl::draw()
{
    // FLTK draws in true colour (it dithers on a poorer display itself).
    for (const DrawOp& op : paintProgress(model_.state(), w(), h())) {
        if (op.kind == DrawOp::Fill) {
            fl_rectf(x() + op.rect.left, y() + op.rect.top, op.rect.width(), op.rect.height(), flColour(op.colour));
            continue;
        }
        if (op.kind == DrawOp::Tile) {
            drawTiles(*op.pattern, op.rect);
            continue;
        }
        // Any other operation is text, clipped to op.clip and centred in op.rect.
        fl_push_clip(x() + op.clip.left, y() + op.clip.top, op.clip.width(), op.clip.height());
        fl_font(textFont, textSize);
        fl_color(flColour(op.colour));
        fl_draw(op.text.c_str(), x() + op.rect.left, y() + op.rect.top, op.rect.width(), op.rect.height(),
                FL_ALIGN_CENTER, nullptr, 0);
        fl_pop_clip();
    }
}

} // namespace zvk::launcher
