/*
 * Turns the file service's packed records into values and back. Numbers are read and written as
 * little-endian at the pinned struct offsets, so the host's layout and byte order never matter.
 * Text fields go through two helpers: putText fills the whole field, cutting the text and padding
 * with NULs, and getText stops at the first NUL, flagging a field that has none. The read-status
 * codecs reuse the file-record codecs on their first 1064 bytes. The span-taking entry points
 * refuse any range that is not exactly one record.
 */
#include "launcher/xtrun_records.h"

#include <algorithm>
#include <cstring>

#include "platform/byteorder.h"

namespace zvk::launcher {

namespace {

using platform::LittleEndian;

// The text, cut to the field, and NULs to the field's end: every byte of
// the field written once.
void putText(const std::string& text, std::uint8_t* at, std::size_t width)
{
    // n is the smaller of the text and the field; a 300-byte path in the 260-byte relativePath
    // field copies 260 bytes and pads nothing, leaving no terminator, while a 10-byte name gets
    // 503 NULs after it.
    const std::size_t n = std::min(text.size(), width);
    std::memcpy(at, text.data(), n);
    std::memset(at + n, 0, width - n);
}

// The text up to the first NUL; `terminated` is cleared when the field has none.
std::string getText(const std::uint8_t* at, std::size_t width, bool& terminated)
{
    // memchr looks only within width, so an unterminated field never reads into the next field or
    // past the record.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(at, 0, width));
    if (!end) {
        terminated = false;
        end = at + width;
    }
    // Any bytes after the first NUL are dropped; an unterminated field yields all width bytes.
    return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at));
}

} // namespace

void encodeFileInfo(const FileInfo& info, std::span<std::uint8_t, kFileInfoSize> out)
{
    // Every byte of the record written once: the texts, the padding and
    // the numbers.
    std::uint8_t* p = out.data();
    putText(info.relativePath, p + offsetof(FILE_INFO, relativePath), sizeof(FILE_INFO::relativePath));
    putText(info.subFolder, p + offsetof(FILE_INFO, subFolder), sizeof(FILE_INFO::subFolder));
    putText(info.name, p + offsetof(FILE_INFO, name), sizeof(FILE_INFO::name));
    // The padding is zeroed too, so the output depends only on info and never on what the buffer
    // held before.
    std::memset(p + offsetof(FILE_INFO, pad1), 0, sizeof(FILE_INFO::pad1));
    std::memset(p + offsetof(FILE_INFO, pad2), 0, sizeof(FILE_INFO::pad2));
    LittleEndian::store(p + offsetof(FILE_INFO, time), info.time);
    LittleEndian::store(p + offsetof(FILE_INFO, size), info.size);
    LittleEndian::store(p + offsetof(FILE_INFO, reserved), info.reserved);
}

FileInfo decodeFileInfo(std::span<const std::uint8_t, kFileInfoSize> in)
{
    const std::uint8_t* p = in.data();
    FileInfo info;
    // All three texts share info.terminated, which starts true and is only ever cleared, so one
    // unterminated field among them leaves it false.
    info.relativePath =
        getText(p + offsetof(FILE_INFO, relativePath), sizeof(FILE_INFO::relativePath), info.terminated);
    info.subFolder = getText(p + offsetof(FILE_INFO, subFolder), sizeof(FILE_INFO::subFolder), info.terminated);
    info.name = getText(p + offsetof(FILE_INFO, name), sizeof(FILE_INFO::name), info.terminated);
    info.time = LittleEndian::load<std::int64_t>(p + offsetof(FILE_INFO, time));
    info.size = LittleEndian::load<std::uint64_t>(p + offsetof(FILE_INFO, size));
    info.reserved = LittleEndian::load<std::uint32_t>(p + offsetof(FILE_INFO, reserved));
    return info;
}

void encodeReadStatus(const ReadStatus& status, std::span<std::uint8_t, kReadRequestSize> out)
{
    std::uint8_t* p = out.data();
    // The request begins with a whole FILE_INFO, so its 1064-byte prefix goes to encodeFileInfo
    // and the status fields follow from offset 1064.
    encodeFileInfo(status.file, out.first<kFileInfoSize>());
    std::memset(p + offsetof(FILE_READ_STATUS_SHORT, pad), 0, sizeof(FILE_READ_STATUS_SHORT::pad));
    LittleEndian::store(p + offsetof(FILE_READ_STATUS_SHORT, endFlag), status.endFlag);
    LittleEndian::store(p + offsetof(FILE_READ_STATUS_SHORT, position), status.position);
    LittleEndian::store(p + offsetof(FILE_READ_STATUS_SHORT, count), status.count);
}

ReadStatus decodeReadStatus(std::span<const std::uint8_t, kReadRequestSize> in)
{
    const std::uint8_t* p = in.data();
    ReadStatus status;
    // The header's embedded record decodes the same way as a standalone one, including its
    // terminated flag.
    status.file = decodeFileInfo(in.first<kFileInfoSize>());
    status.endFlag = LittleEndian::load<std::uint32_t>(p + offsetof(FILE_READ_STATUS_SHORT, endFlag));
    status.position = LittleEndian::load<std::uint32_t>(p + offsetof(FILE_READ_STATUS_SHORT, position));
    status.count = LittleEndian::load<std::uint32_t>(p + offsetof(FILE_READ_STATUS_SHORT, count));
    return status;
}

void encodeShortcutInfo(const ShortcutInfo& info, std::span<std::uint8_t, kShortcutInfoSize> out)
{
    std::uint8_t* p = out.data();
    putText(info.name, p + offsetof(SHORTCUT_INFO, name), sizeof(SHORTCUT_INFO::name));
    putText(info.device, p + offsetof(SHORTCUT_INFO, device), sizeof(SHORTCUT_INFO::device));
    putText(info.program, p + offsetof(SHORTCUT_INFO, program), sizeof(SHORTCUT_INFO::program));
    putText(info.note, p + offsetof(SHORTCUT_INFO, note), sizeof(SHORTCUT_INFO::note));
}

ShortcutInfo decodeShortcutInfo(std::span<const std::uint8_t, kShortcutInfoSize> in)
{
    const std::uint8_t* p = in.data();
    ShortcutInfo info;
    // As with file records, the four texts share the one terminated flag.
    info.name = getText(p + offsetof(SHORTCUT_INFO, name), sizeof(SHORTCUT_INFO::name), info.terminated);
    info.device = getText(p + offsetof(SHORTCUT_INFO, device), sizeof(SHORTCUT_INFO::device), info.terminated);
    info.program = getText(p + offsetof(SHORTCUT_INFO, program), sizeof(SHORTCUT_INFO::program), info.terminated);
    info.note = getText(p + offsetof(SHORTCUT_INFO, note), sizeof(SHORTCUT_INFO::note), info.terminated);
    return info;
}

std::optional<FileInfo> fileInfoFrom(std::span<const std::uint8_t> bytes)
{
    // Any other length, such as 1063 or 1065 bytes, gives nothing rather than a partial record.
    if (bytes.size() != kFileInfoSize)
        return std::nullopt;
    return decodeFileInfo(bytes.first<kFileInfoSize>());
}

std::optional<ShortcutInfo> shortcutInfoFrom(std::span<const std::uint8_t> bytes)
{
    // Only a range of exactly 1445 bytes is decoded.
    if (bytes.size() != kShortcutInfoSize)
        return std::nullopt;
    return decodeShortcutInfo(bytes.first<kShortcutInfoSize>());
}

} // namespace zvk::launcher
