/*
 * Builds the launcher's message boxes: the caption comes from the box id and the flags' icon bits,
 * the system-modal flag is always added, and platform::messageBox's return value is passed back.
 * The resource overload looks up its text in loadString, so an unknown id shows an empty text.
 */
#include "launcher/error_msg.h"

#include "platform/ui.h"

namespace zvk::launcher {

const char* loadString(unsigned id)
{
    switch (id) {
    case 101:
        return "&О программе RunOrvik...";
    default:
        return "";
    }
}

std::string errorCaption(int id, unsigned flags)
{
    const char* word = "";
    // Only the icon bits are compared, so button bits do not change the word; id 7 with the stop
    // icon gives "Ошибка - 7".
    if ((flags & platform::MB_ICONMASK) == platform::MB_ICONHAND)
        word = "Ошибка";
    else if ((flags & platform::MB_ICONMASK) == platform::MB_ICONEXCLAMATION)
        word = "Предупреждение";
    return std::string(word) + " - " + std::to_string(id);
}

int CErrorMsg::Show(int id, const std::string& text, unsigned flags)
{
    return platform::messageBox(text.c_str(), errorCaption(id, flags).c_str(), flags | platform::MB_SYSTEMMODAL);
}

int CErrorMsg::Show(int id, unsigned resourceId, unsigned flags)
{
    return Show(id, std::string(loadString(resourceId)), flags);
}

} // namespace zvk::launcher

namespace zvk::launcher {

int appMessageBox(const std::string& text, unsigned flags)
{
    return platform::messageBox(text.c_str(), "RunOrvik", flags);
}

} // namespace zvk::launcher
