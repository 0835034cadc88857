/*
 * Shows message boxes and dialogs through one of three back-ends, chosen once and kept in a
 * mutex-guarded process-wide state. The FLTK back-end calls a dlopen'd plugin table with the mutex
 * released. The scripted back-end records each request and answers from queues under the mutex.
 * The console back-end prints escaped text to stderr and returns the default. messageDialog sends
 * every dialog through a single lazily started worker thread. Pure helpers turn style bits into
 * buttons, labels, defaults and Escape answers.
 */
#include "platform/ui.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/system.h"
#include "platform/ui_plugin.h"

namespace zvk::platform {

namespace {

using Backend = UiBackend;

// Shared by every entry point and guarded by mutex; chosen makes the back-end decision happen
// once, and ui_script::use sets it directly instead of consulting the environment.
struct UiState {
    std::mutex mutex;
    bool chosen = false;
    Backend backend = Backend::Console;
    const ZvkUiPlugin* plugin = nullptr;
    std::vector<ui_script::Shown> shown;
    std::deque<int> answers;
    std::vector<ui_script::ShownDialog> dialogs;
    std::deque<MessageDialogResult> dialogAnswers;
};

UiState& state()
{
    // A function-local static, so it is built on first use and its construction is thread-safe.
    static UiState s;
    return s;
}

// The directory of the object that holds this code: the program, or the
// shared library this copy of the seam is compiled into.
std::string ownDirectory()
{
    // dladdr on defaultButton, a function defined in this file, names the program or library
    // holding this code; the result is empty when dladdr fails or the path has no slash, and
    // "/opt/x/bin/prog" gives "/opt/x/bin".
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&defaultButton), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

// Loads the FLTK plugin (next to this object, in the installed library
// folder, in ../lib beside a program's bin directory, or through the library
// search path) and returns its table
// when it can open a display. The plugin stays loaded: every copy of the
// seam in the process gets the same handle and so the same FLTK.
const ZvkUiPlugin* loadPlugin()
{
    // Order: beside this object, the configured install folder, ../lib from this object's folder,
    // then a bare file name that dlopen looks up on the library search path.
    std::vector<std::string> candidates;
    const std::string dir = ownDirectory();
    // Beside the program (or library), then in the installed library
    // folder, so that a copy of the launcher put anywhere still finds it.
    if (!dir.empty())
        candidates.push_back(dir + "/" ZVK_UI_PLUGIN_FILE);
#ifdef ZVK_INSTALLED_LIBDIR
    candidates.push_back(ZVK_INSTALLED_LIBDIR "/" ZVK_UI_PLUGIN_FILE);
#endif
    if (!dir.empty())
        candidates.push_back(dir + "/../lib/" ZVK_UI_PLUGIN_FILE);
    candidates.push_back(ZVK_UI_PLUGIN_FILE);
    for (const auto& candidate : candidates) {
        // RTLD_NOW binds every symbol now, so a plugin with unresolved symbols fails to open here
        // rather than at a later call; RTLD_LOCAL keeps its symbols out of the global scope.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            continue;
        auto entry = reinterpret_cast<ZvkUiPluginEntry>(dlsym(handle, ZVK_UI_PLUGIN_ENTRY));
        const ZvkUiPlugin* table = entry ? entry() : nullptr;
        // Both entries are needed: displayAvailable is asked at once and messageBox is the
        // fallback when messageBoxLabelled is absent.
        if (table && zvkUiPluginHas(table, displayAvailable) && zvkUiPluginHas(table, messageBox) &&
            table->displayAvailable())
            return table;
        // The first candidate that opens decides; if its table is unusable or no display opens,
        // later candidates are not tried.
        return nullptr;
    }
    return nullptr;
}

// Caller holds the state's mutex.
Backend backendLocked(UiState& s)
{
    if (!s.chosen) {
        // Set before the environment is read, so a failed plugin load is not retried and the
        // console choice sticks for the process.
        s.chosen = true;
        const auto which = getEnv("ZVK_UI");
        if (which && *which == "script") {
            s.backend = Backend::Script;
        } else if (which && *which == "console") {
            s.backend = Backend::Console;
        } else {
            // "fltk", or unset: real windows when a display can be opened.
            s.plugin = getEnv("DISPLAY") || (which && *which == "fltk") ? loadPlugin() : nullptr;
            s.backend = s.plugin ? Backend::Fltk : Backend::Console;
        }
    }
    return s.backend;
}

} // namespace

std::vector<int> boxButtons(unsigned style)
{
    // Only the low four bits matter; MB_OK and the unlisted values 7 to 15 all give a single OK
    // button, so the vector is never empty.
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
        return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
        return {IDOK};
    }
}

namespace {
// Starts at a value other than 1049, so labels are English until setButtonLanguage says otherwise.
std::atomic<unsigned> g_buttonLanguage{1033};
} // namespace

void setButtonLanguage(unsigned language) { g_buttonLanguage.store(language); }

const char* buttonLabel(int id)
{
    // Read on every call, so a language change affects every label asked for afterwards.
    if (g_buttonLanguage.load() == 1049) {
        switch (id) {
        case IDOK:
            return "ОК";
        case IDCANCEL:
            return "Отмена";
        case IDABORT:
            return "&Прервать";
        case IDRETRY:
            return "&Повтор";
        case IDIGNORE:
            return "&Пропустить";
        case IDYES:
            return "&Да";
        case IDNO:
            return "&Нет";
        case IDTRYAGAIN:
            return "&Повторить";
        case IDCONTINUE:
            return "&Продолжить";
        default:
            return "?";
        }
    }
    switch (id) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "&Abort";
    case IDRETRY:
        return "&Retry";
    case IDIGNORE:
        return "&Ignore";
    case IDYES:
        return "&Yes";
    case IDNO:
        return "&No";
    case IDTRYAGAIN:
        return "&Try Again";
    case IDCONTINUE:
        return "&Continue";
    default:
        return "?";
    }
}

int escapeAnswer(unsigned style)
{
    const auto buttons = boxButtons(style);
    for (const int id : buttons)
        if (id == IDCANCEL)
            return IDCANCEL;
    // MB_YESNOCANCEL gives IDCANCEL, MB_OK gives IDOK, and MB_YESNO, with two buttons and no
    // Cancel, gives 0.
    return buttons.size() == 1 ? buttons.front() : 0;
}

std::string displayText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the '\r' of a "\r\n" pair is dropped; a lone '\r' is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

std::string printableText(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C0 controls other than line break and tab, plus DEL, become "\xHH" in lower-case hex;
        // ESC (0x1B) becomes "\x1b".
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            escape(c);
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int defaultButton(unsigned style)
{
    const auto buttons = boxButtons(style);
    // The default-button bits sit at bits 8 to 11 and are clamped to the last button:
    // MB_YESNO|MB_DEFBUTTON3 gives index 2, clamped to 1, so IDNO.
    std::size_t index = (style & MB_DEFMASK) >> 8;
    return buttons[std::min(index, buttons.size() - 1)];
}

UiBackend uiBackend()
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    return backendLocked(s);
}

int messageBox(const char* text, const char* caption, unsigned style)
{
    UiState& s = state();
    std::unique_lock lock(s.mutex);
    const Backend backend = backendLocked(s);
    if (backend == Backend::Fltk) {
        const ZvkUiPlugin* plugin = s.plugin;
        // The plugin pointer is copied first and the mutex released, so a modal window does not
        // block other threads that use the state.
        lock.unlock();
        if (zvkUiPluginHas(plugin, messageBoxLabelled)) {
            std::vector<const char*> labels;
            for (const int id : boxButtons(style))
                labels.push_back(buttonLabel(id));
            // The labels follow boxButtons order; the plugin gets only a pointer, so their count
            // follows from the style bits.
            return plugin->messageBoxLabelled(text, caption, style, labels.data());
        }
        return plugin->messageBox(text, caption, style);
    }
    if (backend == Backend::Script) {
        // A null text or caption is recorded as an empty string; the lock is held while recording
        // and while taking the queued answer.
        s.shown.push_back({text ? text : "", caption ? caption : "", style});
        if (s.answers.empty())
            return defaultButton(style);
        const int answer = s.answers.front();
        s.answers.pop_front();
        return answer;
    }
    // Released before printing, so slow stderr output does not hold other callers.
    lock.unlock();
    std::fprintf(stderr, "[%s] %s\n", printableText(caption ? caption : "Error").c_str(),
                 printableText(displayText(text ? text : "")).c_str());
    std::fflush(stderr);
    return defaultButton(style);
}

namespace {

// The seam's UI thread: dialogs run there one after the other, whatever
// thread asks, so that a toolkit sees one thread only. Started on first use,
// stopped when the process ends.
class UiThread {
public:
    // The worker leaves its loop only once stop_ is set and the queue is empty, so jobs already
    // queued still run before join returns.
    ~UiThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    template <class F>
    auto run(F f) -> decltype(f())
    {
        // The task lives on the caller's stack and the queued job holds it by reference;
        // done.get() blocks until the job has run, which keeps the task alive for the job, and it
        // rethrows anything f threw.
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            // The worker is started on the first run call, under the same mutex that guards the
            // queue.
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { loop(); });
                id_ = thread_.get_id();
            }
            jobs_.emplace_back([&task] { task(); });
        }
        wake_.notify_all();
        return done.get();
    }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // Unlocked while the job runs, so other threads can queue jobs meanwhile.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    std::thread::id id_;
    bool stop_ = false;
};

UiThread& uiThread()
{
    static UiThread t;
    return t;
}

MessageDialogResult showDialog(const MessageDialogSpec& spec)
{
    UiState& s = state();
    std::unique_lock lock(s.mutex);
    const Backend backend = backendLocked(s);
    // An FLTK plugin without messageDialog falls through to the console output below, not to the
    // scripted path.
    if (backend == Backend::Fltk && zvkUiPluginHas(s.plugin, messageDialog)) {
        const ZvkUiPlugin* plugin = s.plugin;
        lock.unlock();
        std::vector<ZvkUiDialogButton> buttons;
        for (const auto& b : spec.buttons)
            buttons.push_back({b.label.c_str(), b.result});
        const ZvkUiDialog d{spec.caption.c_str(),
                            spec.text.c_str(),
                            spec.codeLabel.c_str(),
                            spec.code.c_str(),
                            spec.iconStyle,
                            buttons.data(),
                            static_cast<std::uint32_t>(buttons.size()),
                            spec.defaultResult,
                            spec.escapeResult,
                            spec.hasCheckBox ? spec.checkBoxLabel.c_str() : nullptr,
                            spec.checked ? 1 : 0};
        // Starts from the spec's state for the plugin to update; the result reports it as checked
        // only when the dialog has a check box.
        int checked = d.checked;
        const int result = plugin->messageDialog(&d, &checked);
        return {result, spec.hasCheckBox && checked != 0};
    }
    if (backend == Backend::Script) {
        // Called through messageDialog, this records the UI thread's id, which lets tests check
        // where the dialog ran.
        s.dialogs.push_back({spec, std::this_thread::get_id()});
        if (s.dialogAnswers.empty())
            return {spec.defaultResult, spec.checked};
        const MessageDialogResult answer = s.dialogAnswers.front();
        s.dialogAnswers.pop_front();
        return answer;
    }
    lock.unlock();
    std::string buttons;
    for (const auto& b : spec.buttons)
        buttons += (buttons.empty() ? "" : " | ") + b.label;
    std::fprintf(stderr, "[%s] %s %s\n%s\n[%s]\n", printableText(spec.caption).c_str(),
                 printableText(spec.codeLabel).c_str(), printableText(spec.code).c_str(),
                 printableText(displayText(spec.text)).c_str(), printableText(buttons).c_str());
    std::fflush(stderr);
    return {spec.defaultResult, spec.checked};
}

} // namespace

MessageDialogResult messageDialog(const MessageDialogSpec& spec)
{
    UiThread& t = uiThread();
    // A call made on the UI thread itself runs inline; queuing it would leave the worker waiting
    // on its own job forever.
    if (t.isCurrent())
        return showDialog(spec);
    return t.run([&spec] { return showDialog(spec); });
}

namespace ui_script {

void use()
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    // Overrides any earlier choice, even after ZVK_UI was read; a plugin loaded earlier stays in
    // s.plugin but goes unused.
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
    // Clears records and queues only; the chosen back-end stays.
    s.shown.clear();
    s.answers.clear();
    s.dialogs.clear();
    s.dialogAnswers.clear();
}

void pushDialogAnswer(int result, bool checked)
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    s.dialogAnswers.push_back({result, checked});
}

std::vector<ShownDialog> shownDialogs()
{
    UiState& s = state();
    std::lock_guard lock(s.mutex);
    return s.dialogs;
}

} // namespace ui_script

} // namespace zvk::platform
