// The x_tRun records against bytes written from their layouts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "launcher/xtrun_records.h"

namespace zvk::launcher {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters without a terminator, relying on the zero-filled buffer for one.
void text(Bytes& b, std::size_t at, const char* s) { std::memcpy(b.data() + at, s, std::strlen(s)); }

// Writes the low n bytes of v in little-endian order.
void le(Bytes& b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

FileInfo sample()
{
    FileInfo f;
    f.relativePath = "bin\\app.exe";
    f.subFolder = "bin";
    f.name = "app.exe";
    f.time = 0x0102030405060708LL;
    f.size = 0x1122334455667788ULL;
    f.reserved = 0xA1B2C3D4;
    return f;
}

// The 1064-byte layout is: relative path at 0, subfolder at 260, name at 520, time at 1040 (8
// bytes), size at 1048 (8 bytes) and reserved at 1056 (4 bytes). The last 4 bytes are zero.
Bytes sampleBytes()
{
    Bytes b(1064, 0);
    text(b, 0, "bin\\app.exe");
    text(b, 260, "bin");
    text(b, 520, "app.exe");
    le(b, 1040, 0x0102030405060708ULL, 8);
    le(b, 1048, 0x1122334455667788ULL, 8);
    le(b, 1056, 0xA1B2C3D4, 4);
    return b;
}

TEST(XtRunRecords, FileInfoMatchesItsLayout)
{
    std::array<std::uint8_t, kFileInfoSize> out{};
    encodeFileInfo(sample(), out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), sampleBytes());
    const Bytes golden = sampleBytes();
    EXPECT_EQ(decodeFileInfo(std::span<const std::uint8_t, kFileInfoSize>(golden.data(), kFileInfoSize)), sample());
}

TEST(XtRunRecords, ReadStatusMatchesItsLayout)
{
    // The read status is the file record followed by three 4-byte numbers at 1064, 1068 and 1072.
    // The record is padded with zeros to 1080 bytes.
    ReadStatus s{sample(), 1, 0x00040000, 40960};
    std::array<std::uint8_t, kReadRequestSize> out{};
    encodeReadStatus(s, out);
    Bytes golden = sampleBytes();
    golden.resize(1080, 0);
    le(golden, 1064, 1, 4);
    le(golden, 1068, 0x00040000, 4);
    le(golden, 1072, 40960, 4);
    EXPECT_EQ(Bytes(out.begin(), out.end()), golden);
    EXPECT_EQ(decodeReadStatus(std::span<const std::uint8_t, kReadRequestSize>(golden.data(), kReadRequestSize)), s);
}

// The encoders write every byte of a record (texts, padding, numbers), so a
// buffer that held anything before holds exactly the record after.
TEST(XtRunRecords, EncodersWriteEveryByte)
{
    // Pre-filling with 0x00, 0xA5 and 0xFF shows that text tails and padding are overwritten with
    // zeros rather than left as they were.
    for (const std::uint8_t fill : {0x00, 0xA5, 0xFF}) {
        SCOPED_TRACE(int(fill));
        std::array<std::uint8_t, kFileInfoSize> info;
        info.fill(fill);
        encodeFileInfo(sample(), info);
        EXPECT_EQ(Bytes(info.begin(), info.end()), sampleBytes());

        std::array<std::uint8_t, kReadRequestSize> status;
        status.fill(fill);
        encodeReadStatus(ReadStatus{sample(), 1, 2, 3}, status);
        Bytes golden = sampleBytes();
        golden.resize(kReadRequestSize, 0);
        le(golden, 1064, 1, 4);
        le(golden, 1068, 2, 4);
        le(golden, 1072, 3, 4);
        EXPECT_EQ(Bytes(status.begin(), status.end()), golden);

        std::array<std::uint8_t, kShortcutInfoSize> shortcut;
        shortcut.fill(fill);
        // The layout is: name at 0, device at 128, program at 161 and note at 421, for 1445 bytes
        // in all. The terminated flag has no byte of its own.
        encodeShortcutInfo(ShortcutInfo{"n", "d", "p", "note", true}, shortcut);
        Bytes want(kShortcutInfoSize, 0);
        text(want, 0, "n");
        text(want, 128, "d");
        text(want, 161, "p");
        text(want, 421, "note");
        EXPECT_EQ(Bytes(shortcut.begin(), shortcut.end()), want);
    }
}

TEST(XtRunRecords, ShortcutInfoMatchesItsLayout)
{
    ShortcutInfo p{"Склад", "STORE", "bin\\store.exe", "note", true};
    std::array<std::uint8_t, kShortcutInfoSize> out{};
    encodeShortcutInfo(p, out);
    Bytes golden(1445, 0);
    text(golden, 0, "Склад");
    text(golden, 128, "STORE");
    text(golden, 161, "bin\\store.exe");
    text(golden, 421, "note");
    EXPECT_EQ(Bytes(out.begin(), out.end()), golden);
    // The decoded record compares equal including terminated, which is true because every field
    // ends in a zero.
    EXPECT_EQ(shortcutInfoFrom(golden), p);
}

// A field that fills its width has no terminator: it is read to the end
// of the field and the record is marked, never read past.
TEST(XtRunRecords, FieldWithoutTerminatorIsMarked)
{
    Bytes b = sampleBytes();
    // A name of 513 bytes fills its field. The time is still read at 1040, past the padding bytes
    // 1033..1039.
    std::memset(b.data() + 520, 'x', 513);
    const auto f = fileInfoFrom(b);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->terminated);
    EXPECT_EQ(f->name, std::string(513, 'x'));
    EXPECT_EQ(f->time, 0x0102030405060708LL);

    Bytes p(1445, 0);
    // A device of 33 bytes fills its field, from 128 up to the program at 161.
    std::memset(p.data() + 128, 'D', 33);
    EXPECT_FALSE(shortcutInfoFrom(p)->terminated);
}

TEST(XtRunRecords, WrongLengthIsNoRecord)
{
    // Only an exact record length decodes: 1064 bytes for a file record and 1445 for a shortcut.
    // Anything else gives an empty result.
    EXPECT_FALSE(fileInfoFrom(Bytes(1063)));
    EXPECT_FALSE(fileInfoFrom(Bytes(1065)));
    EXPECT_FALSE(shortcutInfoFrom(Bytes(1444)));
}

} // namespace
} // namespace zvk::launcher

#include "devserver/xtrun_module.h"

namespace zvk::dev {
namespace {

TEST(XtRunProgramOption, NameDeviceFileAndNote)
{
    // The text is split at the first three bars only. Further bars and their spaces stay in the
    // note. Fewer than four fields, or an empty first field, give no program.
    const auto p = parseProgram("Склад|STORE|bin\\store|a note | with bars");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Склад");
    EXPECT_EQ(p->device, "STORE");
    EXPECT_EQ(p->program, "bin\\store");
    EXPECT_EQ(p->note, "a note | with bars");
    EXPECT_FALSE(parseProgram("a|b"));
    EXPECT_FALSE(parseProgram("|b|c|d"));
}

} // namespace
} // namespace zvk::dev
