// The server log writer of record access by name and the event-system
// client: printf-style text sent to the server's log, line by line.
#pragma once

#include "zvk_base.h"

// Formats the text (at most 15359 bytes, cut on a UTF-8 character
// boundary), doubles every "%", adds a final "\n" when it is missing and
// sends each line with s_log(4, line, 0xFFFF). Never raises and reports
// nothing: a failing s_log is silent; a failure inside sends "LogWrite as
// printf internal error" instead. A null or empty format sends nothing.
ZVK_EXPORT void LogWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same with a wide format: formatted with vswprintf, turned into UTF-8,
// then cut, doubled, completed and sent exactly as above.
ZVK_EXPORT void LogWrite(const wchar_t* format, ...);
