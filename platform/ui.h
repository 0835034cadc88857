// Message boxes. Every box of the system goes through messageBox(); the
// back-end is chosen once per process: `ZVK_UI=fltk|console|script` picks
// one; unset, real windows (the FLTK plugin libzvk_ui_fltk.so, loaded with
// dlopen) when a display can be opened, otherwise the console. The console
// back-end prints the box to stderr and answers with the default button; the
// scripted one (for tests) records what was shown and answers from a queue.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zvk::platform {

// Style bits of the original platform's message boxes.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_CANCELTRYCONTINUE = 0x6,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONHAND = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONASTERISK = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFBUTTON4 = 0x300,
    MB_DEFMASK = 0xF00,
    MB_APPLMODAL = 0x0000,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};

// Results of a message box.
enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDTRYAGAIN = 10,
    IDCONTINUE = 11,
};

// Shows a box and returns the button chosen.
int messageBox(const char* text, const char* caption, unsigned style);

// The button that a box of `style` answers by default.
int defaultButton(unsigned style);

// The buttons of a box of `style`, left to right.
std::vector<int> boxButtons(unsigned style);
// The label of a button in the interface language of the boxes ("OK",
// "Cancel", "&Yes", ...; "ОК", "Отмена", "&Да", ... in Russian).
const char* buttonLabel(int id);
// The interface language of the boxes' buttons, as a Windows language
// identifier: 1049 gives Russian words, anything else English (the default).
void setButtonLanguage(unsigned language);
// What Escape or the close box answers: the box's Cancel (OK for a box with
// OK alone), 0 when the box has none and cannot be closed that way.
int escapeAnswer(unsigned style);
// A Windows text as shown on screen: "\r\n" becomes one line break.
std::string displayText(std::string_view text);
// A text made safe for a terminal: control characters other than line
// break and tab (C0, DEL and the UTF-8 form of C1), which a server may put
// into names to drive the terminal, are written as "\xHH" escapes.
std::string printableText(std::string_view text);

// A message dialog: caption, text, a labelled code field, an icon, the
// visible buttons left to right with the result each gives, and an optional
// check box. Enter answers the default button, Escape and the close box the
// escape result.
struct DialogButton {
    std::string label;
    int result = 0;
};

struct MessageDialogSpec {
    std::string caption;
    std::string text; // Windows line breaks allowed
    std::string codeLabel;
    std::string code;
    unsigned iconStyle = 0; // MB_ICON* bits
    int iconId = 0;         // the caller's own icon number, shown by none
    std::vector<DialogButton> buttons;
    int defaultResult = 0;
    int escapeResult = IDCANCEL;
    bool hasCheckBox = false;
    std::string checkBoxLabel;
    bool checked = false; // the check box's state when shown
};

struct MessageDialogResult {
    int result = 0;
    bool checked = false; // the check box's state when closed
};

// Shows the dialog and returns the button chosen with the check box's state.
// Every dialog runs on the seam's one UI thread, whichever thread asks; a
// call from that thread itself runs at once.
MessageDialogResult messageDialog(const MessageDialogSpec& spec);

enum class UiBackend { Console, Script, Fltk };
// The back-end of this process (chosen on first use, see above).
UiBackend uiBackend();

// The scripted back-end.
namespace ui_script {

struct Shown {
    std::string text;
    std::string caption;
    unsigned style = 0;
};

// Makes the scripted back-end the current one, whatever ZVK_UI says.
void use();
// Queues the answer of the next box; without queued answers a box answers
// with its default button.
void pushAnswer(int answer);
// The boxes shown so far, oldest first.
std::vector<Shown> shown();
// Forgets the boxes and dialogs shown and the queued answers.
void reset();

struct ShownDialog {
    MessageDialogSpec spec;
    std::thread::id thread; // the thread it ran on
};
// Queues the answer of the next dialog; without one a dialog answers with
// its default button and leaves the check box as it was.
void pushDialogAnswer(int result, bool checked = false);
std::vector<ShownDialog> shownDialogs();

} // namespace ui_script

} // namespace zvk::platform
