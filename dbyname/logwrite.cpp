#include "dbyname/logwrite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "dbyname/logsink.h"
#include "platform/utf8.h"
#include "zkadm32.h"

namespace zvk::dbyname {

namespace {

constexpr std::size_t kBuffer = 15360;   // bytes, the terminator included
constexpr std::int16_t kLevel = 4;
constexpr std::uint16_t kLogSession = 0xFFFF;

std::mutex gSinkMutex;
LogSink gSink;

void sendLine(const std::string& line)
{
    {
        std::lock_guard lock(gSinkMutex);
        if (gSink)
            gSink(line);
    }
    s_log(kLevel, line.c_str(), kLogSession);
}

} // namespace

void setLogSink(LogSink sink)
{
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}

} // namespace zvk::dbyname

ZVK_EXPORT void LogWrite(const char* format, ...)
{
    using namespace zvk::dbyname;
    if (!format || !*format)
        return;
    try {
        // A few bytes beyond the bound show where a cut character ends.
        std::string text(kBuffer + 4, '\0');
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text.data(), text.size(), format, args);
        va_end(args);
        if (n < 0)
            throw std::runtime_error("format");
        // What was formatted, cut to the bound without ending inside a
        // UTF-8 character (the bytes beyond the bound show where it ends).
        text.resize(std::min<std::size_t>(static_cast<std::size_t>(n), text.size() - 1));
        text = zvk::platform::utf8Prefix(std::move(text), kBuffer - 1);

        std::string doubled;
        doubled.reserve(text.size() + 16);
        for (const char c : text) {
            doubled += c;
            if (c == '%')
                doubled += '%';
        }
        if (doubled.empty() || doubled.back() != '\n')
            doubled += '\n';

        std::size_t start = 0;
        for (std::size_t nl = doubled.find('\n'); nl != std::string::npos; nl = doubled.find('\n', start)) {
            sendLine(doubled.substr(start, nl - start));
            start = nl + 1;
        }
    } catch (...) {
        try {
            sendLine("LogWrite as printf internal error");
        } catch (...) {
        }
    }
}
