// The FLTK back-end of the message-box seam, built as the plugin
// libzvk_ui_fltk.so. The seam loads it with dlopen, asks displayAvailable()
// first (FLTK ends the process when it cannot open a display) and only then
// lets it touch FLTK. Nothing here runs at load time.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_plugin.h"

namespace ui = zvk::platform;

namespace {

// FLTK is not thread-safe: one box at a time, whatever thread asks.
std::mutex g_mutex;

int displayAvailable()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    XCloseDisplay(display);
    return 1;
}

struct IconLook {
    const char* glyph;
    Fl_Color colour;
};

// The icon the style asks for, drawn the way FLTK's own dialogs draw theirs.
const IconLook* iconOf(unsigned style)
{
    static const IconLook kStop{"X", FL_RED};
    static const IconLook kQuestion{"?", FL_BLUE};
    static const IconLook kWarning{"!", FL_YELLOW};
    static const IconLook kInformation{"i", FL_BLUE};
    switch (style & ui::MB_ICONMASK) {
    case ui::MB_ICONSTOP: return &kStop;
    case ui::MB_ICONQUESTION: return &kQuestion;
    case ui::MB_ICONWARNING: return &kWarning;
    case ui::MB_ICONINFORMATION: return &kInformation;
    default: return nullptr;
    }
}

struct Box {
    int answer = 0;
    int escape = 0;
    Fl_Window* window = nullptr;
};

// A button's user data is its id; the window's is the box.
void onButton(Fl_Widget* button, void* id)
{
    auto* box = static_cast<Box*>(button->window()->user_data());
    box->answer = static_cast<int>(reinterpret_cast<std::intptr_t>(id));
    box->window->hide();
}

void onClose(Fl_Widget*, void* data)
{
    // The close box and Escape answer like the box's Cancel; a box without
    // one (Yes/No, Abort/Retry/Ignore) cannot be closed that way.
    auto* box = static_cast<Box*>(data);
    if (box->escape == 0)
        return;
    box->answer = box->escape;
    box->window->hide();
}

int messageBox(const char* text, const char* caption, unsigned style)
{
    std::lock_guard lock(g_mutex);
    const std::string shownText = ui::displayText(text ? text : "");
    const std::string title = caption ? caption : "Error";
    const std::vector<int> buttons = ui::boxButtons(style);
    const int defaultId = ui::defaultButton(style);

    Box box;
    box.escape = ui::escapeAnswer(style);

    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int textW = 0, textH = 0;
    fl_measure(shownText.c_str(), textW, textH, 0);
    const IconLook* icon = iconOf(style);
    const int margin = 10, iconSize = icon ? 50 : 0, buttonW = 90, buttonH = 25;
    const int buttonsW = static_cast<int>(buttons.size()) * (buttonW + margin) - margin;
    const int contentW = std::max(iconSize + (icon ? margin : 0) + textW, buttonsW);
    const int W = std::max(contentW + 2 * margin, 200);
    const int top = std::max(textH, iconSize);
    const int H = margin + top + margin + buttonH + margin;

    auto window = std::make_unique<Fl_Window>(W, H);
    window->copy_label(title.c_str());
    box.window = window.get();
    window->callback(onClose, &box);
    window->set_modal();
    if (icon) {
        auto* glyph = new Fl_Box(margin, margin, iconSize, iconSize, icon->glyph);
        glyph->box(FL_THIN_UP_BOX);
        glyph->labelfont(FL_TIMES_BOLD);
        glyph->labelsize(34);
        glyph->color(FL_WHITE);
        glyph->labelcolor(icon->colour);
    }
    auto* message = new Fl_Box(margin + iconSize + (icon ? margin : 0), margin, textW, top);
    message->copy_label(shownText.c_str());
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    Fl_Button* focused = nullptr;
    int x = (W - buttonsW) / 2;
    const int y = H - margin - buttonH;
    for (const int id : buttons) {
        Fl_Button* button = id == defaultId ? new Fl_Return_Button(x, y, buttonW, buttonH)
                                            : new Fl_Button(x, y, buttonW, buttonH);
        button->copy_label(ui::buttonLabel(id));
        button->callback(onButton, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
        if (id == defaultId)
            focused = button;
        x += buttonW + margin;
    }
    window->end();
    if (focused)
        focused->take_focus();
    window->show();
    while (window->shown())
        Fl::wait();
    return box.answer ? box.answer : defaultId;
}

const ZvkUiPlugin kPlugin = {
    sizeof(ZvkUiPlugin),
    displayAvailable,
    messageBox,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZvkUiPlugin* zvk_ui_plugin_v1()
{
    return &kPlugin;
}
