#include "platform/ui.h"

#include <cstdio>
#include <deque>
#include <mutex>

#include "platform/system.h"

namespace zvk::platform {

namespace {

enum class Backend { Console, Script };

struct UiState {
    std::mutex mutex;
    bool chosen = false;
    Backend backend = Backend::Console;
    std::vector<ui_script::Shown> shown;
    std::deque<int> answers;
};

UiState& state()
{
    static UiState s;
    return s;
}

// Caller holds the state's mutex.
Backend backendLocked(UiState& s)
{
    if (!s.chosen) {
        s.chosen = true;
        const auto which = getEnv("ZVK_UI");
        s.backend = which && *which == "script" ? Backend::Script : Backend::Console;
    }
    return s.backend;
}

} // namespace

int defaultButton(unsigned style)
{
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},                   // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},           // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},         // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},              // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},                  // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},        // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},   // MB_CANCELTRYCONTINUE
    };
    const unsigned type = style & MB_TYPEMASK;
    if (type >= sizeof kButtons / sizeof kButtons[0])
        return IDOK;
    unsigned index = (style & MB_DEFMASK) >> 8;
    if (index > 2)
        index = 2;
    return kButtons[type][index];
}

int messageBox(const char* text, const char* caption, unsigned style)
{
    UiState& s = state();
    std::unique_lock lock(s.mutex);
    if (backendLocked(s) == Backend::Script) {
        s.shown.push_back({text ? text : "", caption ? caption : "", style});
        if (s.answers.empty())
            return defaultButton(style);
        const int answer = s.answers.front();
        s.answers.pop_front();
        return answer;
    }
    lock.unlock();
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
    return defaultButton(style);
}

namespace ui_script {

void use()
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    s.chosen = true;
    s.backend = Backend::Script;
}

void pushAnswer(int answer)
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    s.answers.push_back(answer);
}

std::vector<Shown> shown()
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    return s.shown;
}

void reset()
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    s.shown.clear();
    s.answers.clear();
}

} // namespace ui_script

} // namespace zvk::platform
