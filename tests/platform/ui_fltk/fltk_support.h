// Helpers of the window tests: answering a modal window from a timer, and
// reading a window's pixels back.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zvktest {

// The first widget below `group` (depth first) whose label is `label`.
inline Fl_Widget* findByLabel(Fl_Group* group, const char* label)
{
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* w = group->child(i);
        if (w->label() && std::strcmp(w->label(), label) == 0)
            return w;
        if (Fl_Group* g = w->as_group())
            if (Fl_Widget* found = findByLabel(g, label))
                return found;
    }
    return nullptr;
}

// Runs `act` on the first shown window once it is there (polled every
// 50 ms); the modal loop of the code under test keeps the timer going.
class WhenShown {
public:
    explicit WhenShown(std::function<void(Fl_Window*)> act) : act_(std::move(act))
    {
        Fl::add_timeout(0.05, poll, this);
    }
    ~WhenShown() { Fl::remove_timeout(poll, this); }
    bool done = false;

private:
    static void poll(void* self)
    {
        auto* me = static_cast<WhenShown*>(self);
        Fl_Window* w = Fl::first_window();
        if (w && w->shown() && w->visible()) {
            me->done = true;
            me->act_(w);
            return;
        }
        Fl::repeat_timeout(0.05, poll, self);
    }
    std::function<void(Fl_Window*)> act_;
};

// Lets the window be mapped and drawn: waits for its first exposure (what
// is drawn before it is mapped is lost), then for the drawing.
inline void settle(Fl_Window& window)
{
    window.wait_for_expose();
    for (int i = 0; i < 5; ++i)
        Fl::wait(0.02);
    Fl::flush();
}

// The window's pixels as 0x00BBGGRR values, row by row.
inline std::vector<std::uint32_t> readPixels(Fl_Window& window, int x, int y, int w, int h)
{
    window.make_current();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
    fl_read_image(rgb.data(), x, y, w, h);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = rgb[3 * i] | rgb[3 * i + 1] << 8 | rgb[3 * i + 2] << 16;
    return out;
}

} // namespace zvktest
