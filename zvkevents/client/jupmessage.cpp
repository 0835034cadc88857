// JUPClient: record ids and translations through the cache (GetTrWord),
// and message reporting: the event is sent, and the server's answer is
// shown in the message dialog when it asks for it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "evlink9/language.h"
#include "zvkevents/client/texts.h"
#include "zvkevents/client/dlgmessage.h"
#include "zvkevents/client/jupframe.h"
#include "zvkevents/client/report_clock.h"
#include "zvkevents/client/session_link.h"

namespace {

using evlink::Format;
using evlink::Lang;

// ---- GetTrWord's escapes and report throttle --------------------------------

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so the replacement is never scanned again. For
    // example, turning "\n" into "\\n" continues past the new backslash and n instead of matching
    // inside them.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::string escapeForServer(std::string s)
{
    // Newline, carriage return and tab each become a backslash plus a letter before the text is
    // sent. For example, "a\tb" is sent as the four characters a, \, t, b. unescapeFromServer
    // applies the reverse mapping to the reply.
    s = replaceAll(std::move(s), "\n", "\\n");
    s = replaceAll(std::move(s), "\r", "\\r");
    return replaceAll(std::move(s), "\t", "\\t");
}

std::string unescapeFromServer(std::string s)
{
    s = replaceAll(std::move(s), "\\n", "\n");
    s = replaceAll(std::move(s), "\\r", "\r");
    return replaceAll(std::move(s), "\\t", "\t");
}

std::int64_t realNow() { return static_cast<std::int64_t>(std::time(nullptr)); }
// An atomic function pointer, so setReportClockForTesting can swap the clock while other threads
// read it in mayReport.
std::atomic<std::int64_t (*)()> g_clock{realNow};

// In seconds: a failing lookup is reported only when more than 30 seconds have passed since the
// previous failing lookup.
constexpr std::int64_t kReportInterval = 30;

// The last time a failing lookup was reported; on first use, now less 59
// seconds, so that the first failure is shown.
struct ReportThrottle {
    std::mutex lock;
    bool started = false;
    std::int64_t last = 0;

    // Every call moves last to now, reported or not, so failures arriving less than 30 seconds
    // apart stay silent. Trace: the first call at 1000 sets last to 941, 59 > 30, report. At 1020
    // the gap is 20, silent. At 1045 the gap is 25, silent. At 1080 the gap is 35, report.
    bool mayReport()
    {
        // Guards started and last, since several threads may hit failing lookups at once.
        std::lock_guard hold(lock);
        const std::int64_t now = g_clock.load()();
        if (!started) {
            started = true;
            last = now - 59;
        }
        const bool report = now - last > kReportInterval;
        last = now;
        return report;
    }
};

ReportThrottle& throttle()
{
    // A function-local static is constructed once, on first use, with thread-safe initialisation.
    static ReportThrottle t;
    return t;
}

// "\n\n\nFile: %s \nLine: %d" when flag 4 is set and the line is not 0.
std::string fileLineText(std::int16_t flags, long line, const std::string& file)
{
    if (!(flags & 4) || line == 0)
        return {};
    return Format(Lang("\n\n\nФайл: %s \nСтрока: %d", "\n\n\nFile: %s \nLine: %d"), file.c_str(),
                  static_cast<int>(line));
}

// What is shown when the event could not be registered.
std::string notRegisteredText()
{
    return Lang("Нет возможности зарегистрировать ошибку с данным кодом",
                "It is not possible to register a message with this code");
}

// Picks report's handling. kTwoStrings hides three specific codes. kNoStrings shows even an empty
// answer. kDefault swaps in the caller's text when flag 0x1000 is set.
enum Variant { kStrings, kTwoStrings, kNoStrings, kDefault };

} // namespace

// Passing null restores the real clock.
void evlink::setReportClockForTesting(std::int64_t (*now)()) { g_clock = now ? now : realNow; }

// Fetches the full record-id list with an empty filter. If the count and the ids match the cache,
// nothing changes. Otherwise the version is increased, which makes older cached translations count
// as stale in GetTrWord. A failed fetch leaves the cache as it was.
void JUPClient::UpdateRIDs()
{
    try {
        ucVector<std::uint64_t> list;
        unsigned long n = 0;
        GetRIDs(list, n, "");
        if (static_cast<std::int32_t>(n) == cache_.count && list.size() == cache_.rids.size() &&
            std::equal(list.begin(), list.end(), cache_.rids.begin()))
            return;
        ++cache_.version;
        cache_.count = static_cast<std::int32_t>(n);
        cache_.rids.assign(list.begin(), list.end());
    } catch (const CUsrvLiteEx&) {
        // The cache keeps its state.
    }
}

// Returns the text, never an exception. A fresh cache entry is returned as is. Otherwise, when
// connected, the server is asked and its answer is cached. Any failure returns the best text so
// far.
std::string JUPClient::GetTrWord(long lang, std::uint64_t prog, std::string orig)
{
    // Starts as the original, so the untranslated text is returned when nothing better is found.
    std::string result = orig;
    try {
        TransKey key{prog, static_cast<std::int32_t>(lang), orig, cache_.version};
        const auto found = cache_.translations.find(key);
        if (found != cache_.translations.end()) {
            // A hit is final only when the cache has a nonzero version and the entry was stored at
            // that version or later. Otherwise its text is only a fallback while the server is
            // asked again.
            if (cache_.version != 0 && found->first.Ver >= cache_.version)
                return found->second;
            result = found->second;
        }
        // Offline, the stale cached text or the original is returned without a call.
        if (!IsConnected())
            return result;
        try {
            std::string out;
            // A return of 0 means the server supplied a translation. Only then is the cache
            // updated.
            if (GetWord(lang, prog, escapeForServer(orig), out) == 0) {
                result = unescapeFromServer(out);
                // Erase first, because emplace would keep an existing entry and its older Ver.
                // This way the stored key carries the current version.
                cache_.translations.erase(key);
                cache_.translations.emplace(key, result);
            }
        } catch (const CUsrvLiteEx& e) {
            // Throttled so that a failing server does not raise a dialog for every lookup.
            if (throttle().mayReport())
                TEvnMessage(nullptr, e, nullptr);
        }
    } catch (...) {
        // Never lets anything out: the text as far as it got.
    }
    return result;
}

// ---- reporting -----------------------------------------------------------------

int JUPClient::run_CDlgMessage(CWnd*, long code, RetMessage& message, int* applyToAll)
{
    // With show_ at 0, no dialog is opened and -1 is returned.
    if (show_ == 0)
        return -1;
    evlink::CDlgMessage dialog(code, &message, applyToAll);
    return dialog.DoModal();
}

// Returns 0 when nothing is shown, the dialog's result when one is shown, and 2 when anything
// other than CUsrvLiteEx escapes, including from the dialog.
int JUPClient::report(CWnd* parent, long code, const ucVector<std::string>& params, int* applyAll, long line,
                      const std::string& file, int variant, const std::string* defaultText, char buttons)
{
    // Code 0 is not sent and shows nothing.
    if (code == 0)
        return 0;
    RetMessage answer;
    try {
        try {
            answer = SendEvent(code, params, line, file);
            // With kDefault and flag 0x1000, the server's text is replaced by the caller's text,
            // or by an empty text when none is given. The caption and buttons are also set here,
            // and the dialog is shown regardless of flag 2.
            if (variant == kDefault && (answer.Flags & 0x1000)) {
                answer.Text = defaultText ? *defaultText : std::string{};
                answer.Caption = Lang("Сообщение", "Message");
                answer.Buttons = buttons;
                answer.Text += fileLineText(answer.Flags, line, file);
                return run_CDlgMessage(parent, code, answer, applyAll);
            }
            bool show = (answer.Flags & 2) != 0;
            // These three codes are never shown through the two-string overload, even when the
            // server asks for display.
            if (variant == kTwoStrings && (code == 31407 || code == 31408 || code == 31236))
                show = false;
            // With no parameters, an empty answer is still shown.
            if (variant == kNoStrings && answer.IsEmpty())
                show = true;
            if (!show)
                return 0;
            answer.Text += fileLineText(answer.Flags, line, file);
            return run_CDlgMessage(parent, code, answer, applyAll);
        } catch (const CUsrvLiteEx&) {
            // When the event cannot be sent, the dialog still opens, with a fixed text under the
            // same code.
            answer.Text = notRegisteredText();
            return run_CDlgMessage(parent, code, answer, applyAll);
        }
    } catch (...) {
        return 2;
    }
}

// The overloads differ only in the variant passed. Two strings use kTwoStrings, no strings use
// kNoStrings, and one, three, four or a list use kStrings.
int JUPClient::TEvnMessageL(CWnd* parent, long code, const std::string& s1, int* applyAll, long line, std::string file)
{
    return report(parent, code, {s1}, applyAll, line, file, kStrings, nullptr, 0);
}
int JUPClient::TEvnMessageL(CWnd* parent, long code, const std::string& s1, const std::string& s2, int* applyAll,
                            long line, std::string file)
{
    return report(parent, code, {s1, s2}, applyAll, line, file, kTwoStrings, nullptr, 0);
}
int JUPClient::TEvnMessageL(CWnd* parent, long code, const std::string& s1, const std::string& s2,
                            const std::string& s3, int* applyAll, long line, std::string file)
{
    return report(parent, code, {s1, s2, s3}, applyAll, line, file, kStrings, nullptr, 0);
}
int JUPClient::TEvnMessageL(CWnd* parent, long code, const std::string& s1, const std::string& s2,
                            const std::string& s3, const std::string& s4, int* applyAll, long line, std::string file)
{
    return report(parent, code, {s1, s2, s3, s4}, applyAll, line, file, kStrings, nullptr, 0);
}
int JUPClient::TEvnMessageL(CWnd* parent, long code, int* applyAll, long line, std::string file)
{
    return report(parent, code, {}, applyAll, line, file, kNoStrings, nullptr, 0);
}
int JUPClient::TEvnMessageL(CWnd* parent, long code, const ucVector<std::string>& params, int* applyAll, long line,
                            std::string file)
{
    return report(parent, code, params, applyAll, line, file, kStrings, nullptr, 0);
}
int JUPClient::TEvnMessageL_Default(CWnd* parent, long code, const ucVector<std::string>& params, int* applyAll,
                                    const std::string& defaultText, char buttons, long line, std::string file)
{
    // report keeps only a pointer to defaultText, which stays valid for the whole call.
    return report(parent, code, params, applyAll, line, file, kDefault, &defaultText, buttons);
}

int JUPClient::TEvnMessageL(CWnd* parent, const CUsrvLiteEx& ex, int* applyAll, long line, std::string file)
{
    // The dialog's code comes from the exception itself.
    const long code = ex.GetCode();
    RetMessage answer;
    try {
        try {
            answer = SendEvent(ex, line, file);
            if (!(answer.Flags & 2))
                return 0;
            answer.Text += "\n\n";
            // Flag 4 adds the exception's own extra text, file and line. Then fileLineText also
            // adds the caller's file and line when a line was given.
            if (answer.Flags & 4)
                answer.Text +=
                    Format(Lang("\nДоп. информация: %s\nФайл: %s \nСтрока: %d", "\nAdd. info: %s\nFile: %s \nLine: %d"),
                           ex.GetExtraText(), ex.GetFile().c_str(), ex.GetLine());
            answer.Text += fileLineText(answer.Flags, line, file);
            return run_CDlgMessage(parent, code, answer, applyAll);
        } catch (const CUsrvLiteEx&) {
            answer.Text = notRegisteredText();
            return run_CDlgMessage(parent, code, answer, applyAll);
        }
    } catch (...) {
        // The word "Error " is shown; the detailed text goes to the log.
        try {
            // Each step may throw again; the inner catch swallows that so 2 is still returned.
            LogWrite("%s", Format(Lang("Ошибка '%s' с кодом '%d' необработана. Файл %s строка %d",
                                       "Message '%s' with code '%d' not processed. File %s line %d"),
                                  ex.GetErrorText().c_str(), ex.GetCode(), ex.GetFile().c_str(), ex.GetLine())
                               .c_str());
            answer.Text = Lang("Ошибка ", "Error ");
            run_CDlgMessage(parent, code, answer, applyAll);
        } catch (...) {
        }
        return 2;
    }
}

int JUPClient::TEvnMessage(CWnd* parent, long code, int* applyToAll)
{
    return TEvnMessageL(parent, code, applyToAll, 0, "");
}
int JUPClient::TEvnMessage(CWnd* parent, long code, const std::string& s1, int* applyToAll)
{
    return TEvnMessageL(parent, code, s1, applyToAll, 0, "");
}
int JUPClient::TEvnMessage(CWnd* parent, long code, const std::string& s1, const std::string& s2, int* applyToAll)
{
    return TEvnMessageL(parent, code, s1, s2, applyToAll, 0, "");
}
int JUPClient::TEvnMessage(CWnd* parent, long code, const std::string& s1, const std::string& s2, const std::string& s3,
                           int* applyToAll)
{
    return TEvnMessageL(parent, code, s1, s2, s3, applyToAll, 0, "");
}
int JUPClient::TEvnMessage(CWnd* parent, long code, const std::string& s1, const std::string& s2, const std::string& s3,
                           const std::string& s4, int* applyToAll)
{
    return TEvnMessageL(parent, code, s1, s2, s3, s4, applyToAll, 0, "");
}
int JUPClient::TEvnMessage(CWnd* parent, long code, const ucVector<std::string>& params, int* applyToAll)
{
    return TEvnMessageL(parent, code, params, applyToAll, 0, "");
}
int JUPClient::TEvnMessage(CWnd* parent, const CUsrvLiteEx& ex, int* applyToAll)
{
    return TEvnMessageL(parent, ex, applyToAll, 0, "");
}

RetMessage JUPClient::OpenMessage(CWnd* parent, std::uint64_t& id)
{
    RetMessage answer;
    // Id 0 returns an empty answer without asking the server.
    if (id == 0)
        return answer;
    try {
        try {
            answer = GetMessageA(id);
            // The dialog's result is dropped; the caller gets the answer shown.
            run_CDlgMessage(parent, answer.Code, answer, nullptr);
        } catch (const CUsrvLiteEx&) {
            answer.Text = Lang("Нет возможности открыть ошибку с данным кодом",
                               "It is not possible to register a message with this code");
            run_CDlgMessage(parent, answer.Code, answer, nullptr);
        }
    } catch (...) {
    }
    return answer;
}
