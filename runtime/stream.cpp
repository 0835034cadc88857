// Buffered text streams: one 4096-byte buffer per stream, used for reading
// lines (INI files, connect.ini) and for writing them. A stream opened for
// reading and writing switches between the two: waiting bytes are written
// out before a read, and unread buffered bytes are given back (by seeking)
// before a write, so the file position always matches what the caller saw.
#include <cstring>

#include "platform/fs.h"
#include "zkrm32.h"

namespace {

namespace pf = zvk::platform;

constexpr int kLineGrowth = 100;

// Writes the waiting bytes out; false when the file refused them.
bool flushPending(RM_STREAM* s)
{
    if (s->pending <= 0)
        return true;
    const int64_t n = pf::fileWrite(s->handle, s->buffer, static_cast<std::size_t>(s->pending));
    const bool ok = n == s->pending;
    s->pending = 0;
    return ok;
}

// Before a write: drop the read-ahead and put the file position back where
// the caller's reading stopped.
bool leaveReading(RM_STREAM* s)
{
    if (s->filled == 0)
        return true;
    const int32_t unread = s->filled - s->position;
    s->filled = 0;
    s->position = 0;
    if (unread > 0) {
        const int64_t at = pf::fileTell(s->handle);
        if (at < 0 || pf::fileSeek(s->handle, at - unread) < 0)
            return false;
    }
    return true;
}

// Makes at least one unread byte available; false at end of file or error.
bool fill(RM_STREAM* s)
{
    if (s->position < s->filled)
        return true;
    if (!flushPending(s))
        return false;
    const int64_t n = pf::fileRead(s->handle, s->buffer, RM_STREAM_BUFSIZE);
    s->position = 0;
    s->filled = n > 0 ? static_cast<int32_t>(n) : 0;
    s->buffer[s->filled] = '\0';
    return s->filled > 0;
}

// Copies up to max bytes of the current line (newline included) into out;
// returns the count copied. Stops after a newline.
int readLine(RM_STREAM* s, char* out, int max)
{
    int done = 0;
    while (done < max && fill(s)) {
        const int avail = s->filled - s->position;
        const int want = max - done < avail ? max - done : avail;
        const char* from = s->buffer + s->position;
        const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(want));
        const int take = nl ? static_cast<int>(static_cast<const char*>(nl) - from) + 1 : want;
        std::memcpy(out + done, from, static_cast<std::size_t>(take));
        s->position += take;
        done += take;
        if (nl)
            break;
    }
    return done;
}

int writeBytes(RM_STREAM* s, const char* text, std::size_t length)
{
    if (!leaveReading(s))
        return -1;
    while (length > 0) {
        if (s->pending == RM_STREAM_BUFSIZE && !flushPending(s))
            return -1;
        std::size_t room = static_cast<std::size_t>(RM_STREAM_BUFSIZE - s->pending);
        const std::size_t n = length < room ? length : room;
        std::memcpy(s->buffer + s->pending, text, n);
        s->pending += static_cast<int32_t>(n);
        text += n;
        length -= n;
    }
    return 0;
}

int putText(RM_STREAM* stream, const char* text, bool newline)
{
    if (!stream || !text)
        return -1;
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return 0;
    if (writeBytes(stream, text, length) != 0 || (newline && writeBytes(stream, "\n", 1) != 0))
        return -1;
    return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

} // namespace

extern "C" {

ZVK_EXPORT RM_STREAM* rm_fileStreamOpen(const char* path, const char* mode)
{
    if (!path || !mode || std::strlen(mode) > 3)
        return nullptr;
    unsigned flags = pf::kOpenRead;
    bool write = false;
    bool update = false;
    for (const char* m = mode; *m; ++m) {
        switch (*m) {
        case 'r':
        case 'a':
            break;
        case 'w':
            write = true;
            break;
        case '+':
            update = true;
            break;
        default:
            return nullptr;
        }
    }
    if (write)
        flags |= pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate;
    if (update)
        flags |= pf::kOpenReadWrite;
    auto* s = static_cast<RM_STREAM*>(
        rm_getMem(sizeof(RM_STREAM), nullptr, RM_MEM_ZERO, nullptr, RM_TAG(RM_MOD_FILE, __LINE__)));
    if (!s)
        return nullptr;
    s->handle = pf::fileOpen(path, flags, pf::Share::Any);
    if (s->handle < 0) {
        rm_freeMemory(s, nullptr);
        return nullptr;
    }
    return s;
}

ZVK_EXPORT char* rm_fileStreamGets(RM_STREAM* stream, char* buffer, int size)
{
    if (!stream || !buffer || size <= 0)
        return nullptr;
    const int n = readLine(stream, buffer, size - 1);
    buffer[n] = '\0';
    return n > 0 ? buffer : nullptr;
}

ZVK_EXPORT char* rm_fileStreamGetLine(RM_STREAM* stream, char** buffer, int* size)
{
    if (!stream || !buffer || !size)
        return nullptr;
    if (!*buffer || *size <= 0) {
        rm_freeMemory(*buffer, nullptr);
        *buffer =
            static_cast<char*>(rm_getMem(kLineGrowth, nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(RM_MOD_FILE, __LINE__)));
        *size = *buffer ? kLineGrowth : 0;
        if (!*buffer)
            return nullptr;
    }
    int length = 0;
    for (;;) {
        if (*size - 1 - length <= 0) {
            if (*size > INT32_MAX - kLineGrowth)
                break; // a line this long is returned in pieces
            char* grown = static_cast<char*>(rm_extendMem(*buffer, static_cast<uint32_t>(*size + kLineGrowth), nullptr,
                                                          0, 0, RM_TAG(RM_MOD_FILE, __LINE__)));
            if (!grown)
                break; // what was read so far is still the caller's
            *buffer = grown;
            *size += kLineGrowth;
        }
        const int room = *size - 1 - length;
        const int n = readLine(stream, *buffer + length, room);
        length += n;
        if (n < room || (*buffer)[length - 1] == '\n')
            break; // newline or end of file
    }
    (*buffer)[length] = '\0';
    return length > 0 ? *buffer : nullptr;
}

ZVK_EXPORT int rm_fileStreamPuts(RM_STREAM* stream, const char* text) { return putText(stream, text, true); }

ZVK_EXPORT int rm_fileStreamPuts_(RM_STREAM* stream, const char* text) { return putText(stream, text, false); }

ZVK_EXPORT int rm_fileStreamRewind(RM_STREAM* stream)
{
    if (!stream)
        return -1;
    const bool flushed = flushPending(stream); // waiting bytes are not dropped
    stream->position = 0;
    stream->filled = 0;
    stream->buffer[0] = '\0';
    return pf::fileSeek(stream->handle, 0) == 0 && flushed ? 0 : -1;
}

ZVK_EXPORT int rm_fileStreamClose(RM_STREAM* stream)
{
    if (!stream)
        return 0;
    const bool flushed = flushPending(stream);
    const bool closed = pf::fileClose(stream->handle) == 0;
    rm_freeMemory(stream, nullptr);
    return flushed && closed ? 0 : -1;
}

} // extern "C"
