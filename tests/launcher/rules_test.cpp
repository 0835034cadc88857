// Which server files count as unchanged, and which server names may be used.
#include <gtest/gtest.h>

#include "launcher/file_rules.h"

namespace zvk::launcher {
namespace {

// Sets both name and relativePath to the same string, so the comparison cases below vary only the
// name, the time and the size.
FileInfo file(const char* name, std::int64_t time, std::uint64_t size)
{
    FileInfo f;
    f.name = name;
    f.relativePath = name;
    f.time = time;
    f.size = size;
    return f;
}

// One row of the comparison table: the local file's time, size and name against a server file that
// is always named "a.exe"; expected is 0 when CompareFileInfo treats the pair as unchanged and 1
// otherwise.
struct CompareCase {
    std::int64_t localTime, serverTime;
    std::uint64_t localSize, serverSize;
    const char* localName;
    int expected;
};

TEST(CompareFileInfo, Table)
{
    // Offsets from this base show the time rule: a difference of up to 30 seconds either way
    // counts as equal (+30 gives 0, +31 gives 1), and so does one of 3570 to 3630 seconds (+3600
    // gives 0, +3569 and +3631 give 1). A server time of 0 leaves only the size to decide. Sizes
    // must match exactly, and names match without regard to case.
    const std::int64_t t = 1'700'000'000;
    const CompareCase cases[] = {
        {t, t, 10, 10, "a.exe", 0},         {t + 30, t, 10, 10, "a.exe", 0},   {t - 30, t, 10, 10, "a.exe", 0},
        {t + 31, t, 10, 10, "a.exe", 1},    {t - 31, t, 10, 10, "a.exe", 1},   {t + 3570, t, 10, 10, "a.exe", 0},
        {t - 3570, t, 10, 10, "a.exe", 0},  {t + 3600, t, 10, 10, "a.exe", 0}, {t - 3600, t, 10, 10, "a.exe", 0},
        {t + 3630, t, 10, 10, "a.exe", 0},  {t - 3630, t, 10, 10, "a.exe", 0}, {t + 3631, t, 10, 10, "a.exe", 1},
        {t - 3631, t, 10, 10, "a.exe", 1},  {t + 3569, t, 10, 10, "a.exe", 1}, {t, t, 10, 11, "a.exe", 1},
        {t + 99999, 0, 10, 10, "a.exe", 0},                             // server time unknown: size decides
        {t, 0, 10, 11, "a.exe", 1},         {t, t, 10, 10, "A.EXE", 0}, // names without regard to case
        {t, t, 10, 10, "b.exe", 1},         {t, t, 10, 10, "a.ex", 1},
    };
    for (const auto& c : cases) {
        // Labels a failing row with the time difference and the local name, e.g. "3631 a.exe".
        SCOPED_TRACE(std::to_string(c.localTime - c.serverTime) + " " + c.localName);
        EXPECT_EQ(
            CompareFileInfo(file(c.localName, c.localTime, c.localSize), file("a.exe", c.serverTime, c.serverSize)),
            c.expected);
    }
}

// One path as received from the server, split into its relative path, sub-folder and name, with
// whether safeFileEntry should accept it.
struct EntryCase {
    const char* relative;
    const char* sub;
    const char* name;
    bool safe;
};

TEST(SafeFileEntry, Table)
{
    // As the rows show, an entry passes only when relativePath is exactly subFolder, one separator
    // ('\\' or '/', or the one the sub-folder already ends with) and then name. Rows are rejected
    // for a parent or "." part, an absolute or drive path, an empty part, an empty or "."/".."
    // name, a control character, a separator inside the name, or any difference in case or length.
    const EntryCase cases[] = {
        {"a.exe", "", "a.exe", true},
        {"bin\\a.exe", "bin", "a.exe", true},
        {"bin\\x\\a.exe", "bin\\x", "a.exe", true},
        {"bin/a.exe", "bin", "a.exe", true},    // either separator
        {"bin\\a.exe", "bin\\", "a.exe", true}, // a sub-folder with its separator
        {"..\\..\\x", "..\\..", "x", false},
        {"/etc/x", "/etc", "x", false},
        {"C:\\x", "C:", "x", false},
        {"x", "", "..", false},
        {".", "", ".", false},
        {"", "", "", false},
        {"a\\\\b", "a\\", "\\b", false},
        {"a\\.\\b", "a\\.", "b", false},
        {"bin\\a.exe", "lib", "a.exe", false}, // path and name disagree
        {"other.exe", "", "a.exe", false},
        {"a\x01.exe", "", "a\x01.exe", false},   // control character
        {"bin\\a.exe", "", "bin\\a.exe", false}, // a separator in the name
        {"bin/a.exe", "bin/", "a.exe", true},
        {"bin/sub\\a.exe", "bin\\sub", "a.exe", true}, // separators mixed
        {"binxa.exe", "bin", "a.exe", false},          // no separator where one belongs
        {"bin\\a.exe", "bin", "a.ex", false},          // the path runs longer
        {"bin\\a.ex", "bin", "a.exe", false},          // the path stops short
        {"bin\\A.exe", "bin", "a.exe", false},         // case counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        FileInfo f;
        f.relativePath = c.relative;
        f.subFolder = c.sub;
        f.name = c.name;
        EXPECT_EQ(safeFileEntry(f), c.safe);
    }
    // Path and name "a" would pass on their own, like the "a.exe" row, so only the cleared
    // terminated flag can explain the rejection.
    FileInfo unterminated;
    unterminated.relativePath = unterminated.name = "a";
    unterminated.terminated = false;
    EXPECT_FALSE(safeFileEntry(unterminated));
}

} // namespace
} // namespace zvk::launcher
