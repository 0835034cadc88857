// The FLTK back-end of the message-box seam, built as the plugin
// libzvk_ui_fltk.so. The seam loads it with dlopen, asks displayAvailable()
// first (FLTK ends the process when it cannot open a display) and only then
// lets it touch FLTK. Nothing here runs at load time.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Text_Display.H>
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

namespace platform = zvk::platform;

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
    switch (style & platform::MB_ICONMASK) {
    case platform::MB_ICONSTOP:
        return &kStop;
    case platform::MB_ICONQUESTION:
        return &kQuestion;
    case platform::MB_ICONWARNING:
        return &kWarning;
    case platform::MB_ICONINFORMATION:
        return &kInformation;
    default:
        return nullptr;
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

// A button whose user data is its id; the default one answers Enter and
// takes the focus.
void addButton(int x, int y, int w, int h, const char* label, int id, bool isDefault, Fl_Button*& focused)
{
    Fl_Button* button = isDefault ? new Fl_Return_Button(x, y, w, h) : new Fl_Button(x, y, w, h);
    button->copy_label(label);
    button->callback(onButton, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
    if (isDefault)
        focused = button;
}

// Shows the window and runs until a button or the close box hides it.
void runModal(Fl_Window& window, Fl_Button* focused)
{
    window.end();
    if (focused)
        focused->take_focus();
    window.show();
    while (window.shown())
        Fl::wait();
}

// The inset of a label drawn inside its box (Fl_Widget::draw_label).
constexpr int kLabelInset = 3;

int messageBoxLabelled(const char* text, const char* caption, unsigned style, const char* const* labels)
{
    std::lock_guard lock(g_mutex);
    const std::string shownText = platform::displayText(text ? text : "");
    const std::string title = caption ? caption : "Error";
    const std::vector<int> buttons = platform::boxButtons(style);
    const int defaultId = platform::defaultButton(style);

    Box box;
    box.escape = platform::escapeAnswer(style);

    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int textW = 0, textH = 0;
    fl_measure(shownText.c_str(), textW, textH, 0);
    const IconLook* icon = iconOf(style);
    const int margin = 10, iconSize = icon ? 50 : 0, buttonW = 90, buttonH = 25;
    const int buttonsW = static_cast<int>(buttons.size()) * (buttonW + margin) - margin;
    const int contentW = std::max(iconSize + (icon ? margin : 0) + textW + 2 * kLabelInset, buttonsW);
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
    // A left-aligned label is drawn 3 pixels in from each side of its box:
    // the box is that much wider than the text, or the text would wrap.
    auto* message = new Fl_Box(margin + iconSize + (icon ? margin : 0), margin, textW + 2 * kLabelInset, top);
    message->copy_label(shownText.c_str());
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);

    Fl_Button* focused = nullptr;
    int x = (W - buttonsW) / 2;
    const int y = H - margin - buttonH;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const int id = buttons[i];
        addButton(x, y, buttonW, buttonH, labels ? labels[i] : platform::buttonLabel(id), id, id == defaultId, focused);
        x += buttonW + margin;
    }
    runModal(*window, focused);
    return box.answer ? box.answer : defaultId;
}

int messageBox(const char* text, const char* caption, unsigned style)
{
    return messageBoxLabelled(text, caption, style, nullptr);
}

void onDialogClose(Fl_Widget*, void* data)
{
    // Escape and the close box.
    auto* box = static_cast<Box*>(data);
    box->answer = box->escape;
    box->window->hide();
}

// The message dialog: the code line on top, the icon and the text beside
// it, the check box below the text and the buttons at the bottom right.
int messageDialog(const ZvkUiDialog* d, int* checked)
{
    std::lock_guard lock(g_mutex);
    const int W = 630, H = 254, margin = 8, left = 130, buttonW = 100, buttonH = 28;
    Box box;
    box.escape = d->escapeResult;

    auto window = std::make_unique<Fl_Window>(W, H);
    window->copy_label(d->caption ? d->caption : "");
    box.window = window.get();
    window->callback(onDialogClose, &box);
    window->set_modal();

    auto* codeLabel = new Fl_Box(margin, margin, left - 2 * margin, 24);
    codeLabel->copy_label(d->codeLabel ? d->codeLabel : "");
    codeLabel->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    auto* code = new Fl_Output(left, margin, W - left - margin, 24);
    code->value(d->code ? d->code : "");

    if (const IconLook* icon = iconOf(d->iconStyle)) {
        auto* glyph = new Fl_Box(22, 40, 64, 64, icon->glyph);
        glyph->box(FL_THIN_UP_BOX);
        glyph->labelfont(FL_TIMES_BOLD);
        glyph->labelsize(40);
        glyph->color(FL_WHITE);
        glyph->labelcolor(icon->colour);
    }
    auto buffer = std::make_unique<Fl_Text_Buffer>();
    buffer->text(platform::displayText(d->text ? d->text : "").c_str());
    auto* text = new Fl_Text_Display(left, 38, W - left - margin, 138);
    text->buffer(buffer.get());
    text->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);

    Fl_Check_Button* check = nullptr;
    if (d->checkBox) {
        check = new Fl_Check_Button(left, 182, W - left - margin, 24);
        check->copy_label(d->checkBox);
        check->value(d->checked ? 1 : 0);
    }

    Fl_Button* focused = nullptr;
    int x = W - margin - static_cast<int>(d->buttonCount) * (buttonW + margin) + margin;
    const int y = H - margin - buttonH;
    for (std::uint32_t i = 0; i < d->buttonCount; ++i) {
        const ZvkUiDialogButton& b = d->buttons[i];
        addButton(x, y, buttonW, buttonH, b.label ? b.label : "", b.result, b.result == d->defaultResult, focused);
        x += buttonW + margin;
    }
    runModal(*window, focused);
    if (checked)
        *checked = check && check->value() ? 1 : 0;
    text->buffer(nullptr);
    return box.answer;
}

const ZvkUiPlugin kPlugin = {
    sizeof(ZvkUiPlugin), displayAvailable, messageBox, messageDialog, messageBoxLabelled,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZvkUiPlugin* zvk_ui_plugin_v1() { return &kPlugin; }
