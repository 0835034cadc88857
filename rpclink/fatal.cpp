// The fatal-error report: one box, a line appended to ERRLOG.LOG in the
// current directory when the user agrees, then abort().
#include "rpclink/fatal.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/fs.h"
#include "platform/ui.h"
#include "rpclink9.h"

namespace platform = zvk::platform;

namespace zvk::rpclink {

namespace {

// Set at the start of every report and read by IsFatalError. Being atomic, it can be read from any
// thread.
std::atomic<bool> g_reported{false};

constexpr int kFrameInner = 77;

std::string border() { return "+" + std::string(kFrameInner, '-') + "+\n"; }

std::string framed(const std::string& text)
{
    // Centres the text in 77 columns, with an odd leftover going to the right. For example,
    // "WARNING!" (8 characters) gets 34 spaces on the left and 35 on the right.
    const std::size_t left = (kFrameInner - text.size()) / 2;
    const std::size_t right = kFrameInner - text.size() - left;
    return "|" + std::string(left, ' ') + text + std::string(right, ' ') + "|\n";
}

} // namespace

FatalId fatalId(std::uint32_t id)
{
    // For example, 200005 gives VE and 5, 100001 gives VE and -99999, and 100000 gives CO and
    // 100000.
    if (id > 100000)
        return {"VE", std::int64_t{id} - 200000};
    return {"CO", std::int64_t{id}};
}

std::string fatalMessage(std::uint32_t id, unsigned moduleNumber, unsigned line)
{
    const FatalId shown = fatalId(id);
    char head[160];
    // The number is zero-padded to 11 digits, so 5 prints as 00000000005.
    std::snprintf(head, sizeof head, "Fatal Error ID=[%s%011" PRId64 "] in Module=[%05u] in Line=[%05u].\n",
                  shown.prefix, shown.number, moduleNumber, line);
    return std::string(head) + "Please report this error to ZVK support as soon as possible." +
           "\nDo you want to store in Log file?";
}

std::vector<std::string> errlogBanner()
{
    return {
        "\n",
        border(),
        framed("WARNING!"),
        framed("THIS IS A MACHINE-GENERATED FILE."),
        framed("DON'T REMOVE ANY INFORMATION."),
        framed("PLEASE SEND THIS FILE TO ZVK SUPPORT, TEL. +7 (000) 000-00-00"),
        border(),
        "\n",
    };
}

std::string errlogLine(const std::tm& utc, const char* className, std::uint32_t id, unsigned moduleNumber,
                       unsigned line)
{
    const FatalId shown = fatalId(id);
    char text[512];
    // The date is day/month/year in UTC, and the class name is cut at 256 characters.
    std::snprintf(text, sizeof text,
                  "%02d/%02d/%04d %02d:%02d:%02d CLASS=[%.256s] ID=[%s%011" PRId64 "] MODULE=[%05u] LINE=[%05u]\n",
                  utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  className ? className : "-----", shown.prefix, shown.number, moduleNumber, line);
    return text;
}

bool appendErrlog(const char* className, std::uint32_t id, unsigned moduleNumber, unsigned line)
{
    const int fd = platform::fileOpen(
        "ERRLOG.LOG", platform::kOpenWrite | platform::kOpenCreate | platform::kOpenAppendPos, platform::Share::Any);
    if (fd < 0)
        return false;
    // One write per line, so that a report cut short leaves whole lines.
    const auto put = [fd](const std::string& text) { return platform::fileWrite(fd, text.data(), text.size()) >= 0; };
    bool ok = true;
    // The banner is written only when the position after opening is 0, that is, for an empty file.
    if (platform::fileTell(fd) == 0)
        for (const std::string& text : errlogBanner())
            ok = ok && put(text);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's struct, so the time is UTC.
    gmtime_r(&now, &utc);
    ok = ok && put(errlogLine(utc, className, id, moduleNumber, line));
    // The file is closed even after a failed write, and `ok` reports whether every write
    // succeeded.
    platform::fileClose(fd);
    return ok;
}

} // namespace zvk::rpclink

extern "C" {

const char* const __unknow_fatal_error = "UnknowFatalError";

RPCLINK9_API void ZKAPI __system_fatal_error(const char* className, uint32_t id, unsigned moduleNumber, unsigned line)
{
    // Set before the box appears, so IsFatalError returns 1 while the box is still open. The log
    // is written only on Yes, and abort follows either way.
    zvk::rpclink::g_reported = true;
    // The original sounds a beep before the box; there is no such sound here.
    const std::string message = zvk::rpclink::fatalMessage(id, moduleNumber, line);
    if (platform::messageBox(message.c_str(), "Fatal error system report",
                             platform::MB_ICONERROR | platform::MB_YESNO) == platform::IDYES)
        zvk::rpclink::appendErrlog(className, id, moduleNumber, line);
    std::abort();
}

RPCLINK9_API int ZKAPI IsFatalError(void) { return zvk::rpclink::g_reported ? 1 : 0; }

} // extern "C"
