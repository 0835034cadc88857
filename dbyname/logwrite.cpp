#include "dbyname/logwrite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <string>

#include "dbyname/logsink.h"
#include "platform/utf8.h"
#include "zkadm32.h"

namespace zvk::dbyname {

namespace {

constexpr std::size_t kBuffer = 15360; // bytes, the terminator included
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

namespace zvk::dbyname {

namespace {

// The formatted text (UTF-8) from here on alike for both forms: cut to the
// buffer without ending inside a character, every "%" doubled, a final "\n"
// added when missing, and each line sent.
void sendFormatted(std::string text)
{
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
}

void sendInternalError()
{
    try {
        sendLine("LogWrite as printf internal error");
    } catch (...) {
    }
}

// One wide character as UTF-8; what is no character (a surrogate, a value
// beyond U+10FFFF) becomes U+FFFD.
void appendWide(std::string& out, wchar_t w)
{
    const auto c = static_cast<std::uint32_t>(w);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        zvk::platform::appendUtf8(out, 0xFFFD);
    } else if (c < 0x10000) {
        zvk::platform::appendUtf8(out, static_cast<char32_t>(c));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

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
        text.resize(std::min<std::size_t>(static_cast<std::size_t>(n), text.size() - 1));
        sendFormatted(std::move(text));
    } catch (...) {
        sendInternalError();
    }
}

ZVK_EXPORT void LogWrite(const wchar_t* format, ...)
{
    using namespace zvk::dbyname;
    if (!format || !*format)
        return;
    try {
        // As many wide characters as the narrow buffer holds bytes, and a
        // few more: every character is at least one byte of UTF-8, so what
        // lies beyond them is cut off in any case.
        std::wstring text(kBuffer + 4, L'\0');
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(text.data(), text.size(), format, args);
        va_end(args);
        std::size_t length = 0;
        if (n >= 0) {
            length = static_cast<std::size_t>(n);
        } else {
            // -1 both for a text that did not fit (the buffer then holds
            // its beginning) and for a value that cannot be converted.
            length = std::wcslen(text.c_str());
            if (length != text.size() - 1)
                throw std::runtime_error("format");
        }
        std::string utf8;
        utf8.reserve(length);
        for (std::size_t i = 0; i < length && utf8.size() < kBuffer + 4; ++i)
            appendWide(utf8, text[i]);
        sendFormatted(std::move(utf8));
    } catch (...) {
        sendInternalError();
    }
}
