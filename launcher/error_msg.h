// The launcher's message boxes (CErrorMsg): caption "Ошибка - <id>" for the
// stop icon, "Предупреждение - <id>" for the exclamation icon, " - <id>"
// otherwise; always system-modal.
#pragma once

#include <string>

namespace zvk::launcher {

class CErrorMsg {
public:
    virtual ~CErrorMsg() = default;
    int Show(int id, const std::string& text, unsigned flags);
    // The same with a text of the launcher's string table.
    int Show(int id, unsigned resourceId, unsigned flags);
};

// The caption of box `id` with `flags`.
std::string errorCaption(int id, unsigned flags);

// The launcher's string table ("" for an unknown id).
const char* loadString(unsigned id);

} // namespace zvk::launcher

namespace zvk::launcher {

// A plain application message box (the program's name as caption).
int appMessageBox(const std::string& text, unsigned flags);

} // namespace zvk::launcher
