// The records of the file service "x_tRun": they travel byte for byte as the
// bytes of a call's parameter value or of an array block's elements, in
// little-endian order. Text fields are NUL-terminated single-byte strings
// padded to their width with NULs.
//
// The structs below give the layouts (sizes and offsets are pinned); the
// codecs turn records into values and back without relying on the host's
// byte order, and report a text field that fills its width without a
// terminator, so that a caller never reads past a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zvk::launcher {

inline constexpr std::size_t kChunkBytes = 40960; // data bytes of one read reply

#pragma pack(push, 1)
struct FILE_INFO {
    char relativePath[260]; // sub-folder and name joined with '\'
    char subFolder[260];    // empty for files in the device's root
    char name[513];
    char pad1[7];
    std::int64_t time; // seconds since 1970-01-01 UTC; 0 = not known
    std::uint64_t size;
    std::uint32_t reserved; // not interpreted; 0 in records the launcher builds
    char pad2[4];
};

struct FILE_READ_STATUS_SHORT {
    FILE_INFO file;
    std::uint32_t endFlag;  // non-zero: the reply carries the last chunk
    std::uint32_t position; // set by the server, sent back unchanged
    std::uint32_t count;    // data bytes in the reply
    char pad[4];
};

struct FILE_READ_STATUS {
    FILE_READ_STATUS_SHORT header;
    std::uint8_t data[kChunkBytes];
};

struct SHORTCUT_INFO {
    char name[128];
    char device[33];
    char program[260];
    char note[1024];
};
#pragma pack(pop)

static_assert(sizeof(FILE_INFO) == 1064);
static_assert(offsetof(FILE_INFO, subFolder) == 260 && offsetof(FILE_INFO, name) == 520 &&
              offsetof(FILE_INFO, time) == 1040 && offsetof(FILE_INFO, size) == 1048 &&
              offsetof(FILE_INFO, reserved) == 1056);
static_assert(sizeof(FILE_READ_STATUS_SHORT) == 1080);
static_assert(offsetof(FILE_READ_STATUS_SHORT, endFlag) == 1064 && offsetof(FILE_READ_STATUS_SHORT, position) == 1068 &&
              offsetof(FILE_READ_STATUS_SHORT, count) == 1072);
static_assert(sizeof(FILE_READ_STATUS) == 42040 && offsetof(FILE_READ_STATUS, data) == 1080);
static_assert(sizeof(SHORTCUT_INFO) == 1445);
static_assert(offsetof(SHORTCUT_INFO, device) == 128 && offsetof(SHORTCUT_INFO, program) == 161 &&
              offsetof(SHORTCUT_INFO, note) == 421);

inline constexpr std::size_t kFileInfoSize = sizeof(FILE_INFO);
inline constexpr std::size_t kReadRequestSize = sizeof(FILE_READ_STATUS_SHORT);
inline constexpr std::size_t kReadReplySize = sizeof(FILE_READ_STATUS);
inline constexpr std::size_t kShortcutInfoSize = sizeof(SHORTCUT_INFO);

// FILE_INFO as values.
struct FileInfo {
    std::string relativePath, subFolder, name;
    std::int64_t time = 0;
    std::uint64_t size = 0;
    std::uint32_t reserved = 0;
    // Decoding: false when a text field filled its width without a NUL (the
    // value then holds the whole width). Encoding: texts that fill their
    // field leave no terminator (a test server sends such records).
    bool terminated = true;
    bool operator==(const FileInfo&) const = default;
};

// The header of a read request or reply.
struct ReadStatus {
    FileInfo file;
    std::uint32_t endFlag = 0, position = 0, count = 0;
    bool operator==(const ReadStatus&) const = default;
};

struct ShortcutInfo {
    std::string name, device, program, note;
    bool terminated = true;
    bool operator==(const ShortcutInfo&) const = default;
};

// Encoders write exactly the record's size; texts longer than their field
// are cut to it.
void encodeFileInfo(const FileInfo& info, std::span<std::uint8_t, kFileInfoSize> out);
void encodeReadStatus(const ReadStatus& status, std::span<std::uint8_t, kReadRequestSize> out);
void encodeShortcutInfo(const ShortcutInfo& info, std::span<std::uint8_t, kShortcutInfoSize> out);

// Decoders read exactly the record's size.
FileInfo decodeFileInfo(std::span<const std::uint8_t, kFileInfoSize> in);
ReadStatus decodeReadStatus(std::span<const std::uint8_t, kReadRequestSize> in);
ShortcutInfo decodeShortcutInfo(std::span<const std::uint8_t, kShortcutInfoSize> in);

// The same on a byte range that must hold exactly one record (nothing
// otherwise).
std::optional<FileInfo> fileInfoFrom(std::span<const std::uint8_t> bytes);
std::optional<ShortcutInfo> shortcutInfoFrom(std::span<const std::uint8_t> bytes);

} // namespace zvk::launcher
