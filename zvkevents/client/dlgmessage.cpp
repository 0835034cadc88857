/*
 * Builds the message dialog's description from a RetMessage and shows it through the platform
 * layer. Spec maps the message type to an icon id, and that id to an icon style. It maps the
 * button code to a button set and converts the text's line ends. DoModal shows the spec and copies
 * the check box's state back into the caller's flag. A null message is read as an empty one, which
 * shows a fixed bilingual notice instead of text.
 */
#include "zvkevents/client/dlgmessage.h"

#include <string>

#include "evlink9/language.h"
#include "zvkevents/client/texts.h"

namespace platform = zvk::platform;

namespace evlink {

namespace {

using evlink::Format;
using evlink::Lang;

// Every CR LF to LF, then every LF to CR LF: bare line feeds show as breaks.
std::string windowsLines(const std::string& text)
{
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        lf += text[i];
    }
    std::string out;
    out.reserve(lf.size() + lf.size() / 8);
    for (const char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Ids without a case here, such as 3024 and 3029 from MessageIconId, fall to the information
// style.
unsigned iconStyleOf(int icon)
{
    switch (icon) {
    case 3021:
        return platform::MB_ICONSTOP;
    case 3022:
        return platform::MB_ICONSTOP;
    case 3025:
        return platform::MB_ICONWARNING;
    case 3026:
        return platform::MB_ICONQUESTION;
    case 3028:
        return platform::MB_ICONWARNING;
    default:
        return platform::MB_ICONINFORMATION;
    }
}

} // namespace

// Example: type 3 gives 3021, which iconStyleOf turns into the stop icon; any unlisted type gives
// 3024.
int MessageIconId(std::uint64_t type)
{
    switch (type) {
    case 3:
        return 3021;
    case 4:
        return 3028;
    case 5:
        return 3025;
    case 6:
        return 3026;
    case 8:
        return 3022;
    case 9:
        return 3029;
    default:
        return 3024;
    }
}

CDlgMessage::CDlgMessage(long code, const RetMessage* message, int* applyToAll)
    : message_(message), applyToAll_(applyToAll), code_(code)
{}

platform::MessageDialogSpec CDlgMessage::Spec() const
{
    // The static empty message stands in when none was given, so the fields below are always read
    // from an object, and IsEmpty then selects the notice text.
    static const RetMessage kEmpty;
    const RetMessage& m = message_ ? *message_ : kEmpty;
    platform::MessageDialogSpec spec;
    spec.caption = m.Caption;
    spec.text = m.IsEmpty() ? Lang("Описание сообщения не доступно. Не инициализирована система сообщений или не "
                                   "доступен сервер приложений Орвик.",
                                   "The message description is not available. Not initialized message system or "
                                   "application server is not available.")
                            : windowsLines(m.Text);
    spec.codeLabel = Lang("Код сообщения:", "Code of message:");
    spec.code = std::to_string(code_);
    spec.iconId = MessageIconId(m.Type);
    spec.iconStyle = iconStyleOf(spec.iconId);
    switch (m.Buttons) {
    case 1:
        spec.buttons = {{Lang("Да", "Yes"), kButtonOne}, {Lang("Нет", "No"), kButtonTwo}};
        break;
    case 2:
        spec.buttons = {
            {Lang("Да", "Yes"), kButtonOne}, {Lang("Нет", "No"), kButtonTwo}, {Lang("Отмена", "Cancel"), kButtonFive}};
        break;
    default:
        spec.buttons = {{Lang("Выход", "Exit"), kButtonTwo}};
        break;
    }
    // Button one is the default button; when it is hidden, the first shown.
    spec.defaultResult = spec.buttons.front().result;
    // Escape always yields 2, and each of the three button sets contains a button with that
    // result.
    spec.escapeResult = kButtonTwo;
    spec.hasCheckBox = applyToAll_ != nullptr;
    if (spec.hasCheckBox) {
        spec.checkBoxLabel = Lang("Применить ко всем подобным сообщениям", "Apply to all such messages");
        spec.checked = false; // the template's check box starts clear
    }
    return spec;
}

int CDlgMessage::DoModal()
{
    const platform::MessageDialogResult r = platform::messageDialog(Spec());
    // The flag is written only when the caller passed one: 1 when the box was ticked, otherwise 0.
    if (applyToAll_)
        *applyToAll_ = r.checked ? 1 : 0;
    return r.result;
}

} // namespace evlink
