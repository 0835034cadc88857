/*
 * Tests the string and path helpers of zkrm32: the digit check, bounded copies of narrow and
 * char16_t text, word splitting, joining, base names and path parts, path building, slash
 * conversion, and reading lines from a stream. Each test walks a table of cases. Buffers are
 * prefilled with 'x', so a missing terminator or a write past the given size shows up as a failed
 * comparison.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zkrm32.h"

namespace {

// Null and empty text both count as digits. A space, a sign or the multi-byte sequence in the last
// case all give 0.
TEST(StrPath, IsDigits)
{
    struct {
        const char* text;
        int digits;
    } cases[] = {{nullptr, 1}, {"", 1}, {"0123456789", 1}, {"12a", 0}, {" 1", 0}, {"-1", 0}, {"\xd9\xa1", 0}};
    // Both sides are reduced to bool, so any nonzero result counts as digits.
    for (const auto& c : cases)
        EXPECT_EQ(ut_isDigits(c.text) != 0, c.digits != 0) << (c.text ? c.text : "(null)");
}

// The size counts the terminator, so "abcdef" with size 4 keeps "abc". Bytes are cut with no
// regard for multi-byte letters: "a\xd0\x9f..." with size 3 keeps "a\xd0".
TEST(StrPath, StrncpyzCopiesAtMostSizeLessOneBytesAndAlwaysTerminates)
{
    struct {
        const char* source;
        int size;
        const char* expected;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"abc", 1, ""},
        {nullptr, 8, ""},
        // Bytes as they are, whatever they look like in UTF-8: "Ёёа" in a
        // single-byte Cyrillic code page, then a UTF-8 text cut mid-letter.
        {"\xa8\xb8\xe0", 3, "\xa8\xb8"},
        {"\xa8\xb8\xe0", 2, "\xa8"},
        {"\xc0\xa8\xb8", 3, "\xc0\xa8"},
        {"a\xd0\x9f\xd0\xb1", 3, "a\xd0"},
        {"\xe2\x84\x96x", 3, "\xe2\x84"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        // Without a terminator, EXPECT_STREQ would run on into the 'x' bytes and fail.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(ut_strncpyz(buffer, c.source, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.size;
    }
    // A size of zero or below writes nothing, not even a terminator.
    for (int size : {0, -1}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        ut_strncpyz(buffer, "abc", size);
        EXPECT_EQ(buffer[0], 'x') << size;
    }
}

// Unlike the narrow copy, this one never splits a surrogate pair. u"a\U0001F600" is three units;
// size 3 leaves room for two, so the pair is dropped and only "a" remains, while size 4 fits all
// three units plus the terminator.
TEST(StrPath, WcsncpyzCutsWholeCharactersAndAlwaysTerminates)
{
    struct {
        const char16_t* source;
        int size;
        std::u16string expected;
    } cases[] = {
        {u"abcdef", 4, u"abc"},
        {u"ab", 8, u"ab"},
        {nullptr, 8, u""},
        {u"a\U0001F600", 3, u"a"},
        {u"a\U0001F600", 4, u"a\U0001F600"},
        {u"abc", 1, u""},
    };
    for (const auto& c : cases) {
        char16_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'x');
        EXPECT_EQ(ut_wcsncpyz(buffer, c.source, c.size), buffer);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.size;
    }
    // Size 0 leaves the buffer untouched.
    char16_t buffer[2] = {u'x', u'x'};
    ut_wcsncpyz(buffer, u"abc", 0);
    EXPECT_EQ(buffer[0], u'x');
}

// Space, tab, CR and LF separate words, and multi-byte letters stay inside their word. Empty or
// blank text gives a count of 0 and a null array.
TEST(StrPath, SplitWords)
{
    struct {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"  ab \t cd  ", {"ab", "cd"}},
        {"one", {"one"}},
        {"a\nb\r\nc", {"a", "b", "c"}},
        {"\xd0\x9f\xd1\x80\xd0\xb8 \xd0\xbc\xd0\xb8\xd1\x80", {"\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\xbc\xd0\xb8\xd1\x80"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const auto& c : cases) {
        // ut_splitWords takes a char*, so a writable copy of the literal is passed.
        std::string text = c.text;
        // The -1 count and the pointer value 1 are sentinels, which prove the call writes both
        // outputs, including null when there are no words.
        int count = -1;
        char** words = reinterpret_cast<char**>(1);
        ASSERT_EQ(ut_splitWords(text.data(), &count, &words, nullptr), 0);
        ASSERT_EQ(count, static_cast<int>(c.words.size())) << c.text;
        if (count == 0) {
            EXPECT_EQ(words, nullptr);
            continue;
        }
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(std::string(words[i]), c.words[i]);
        // The test releases the array with one rm_freeMemory call and frees no word on its own.
        rm_freeMemory(words, nullptr);
    }
    int count = -1;
    char** words = nullptr;
    // Null text is not an error: the status is 0 and the count is 0.
    EXPECT_EQ(ut_splitWords(nullptr, &count, &words, nullptr), 0);
    EXPECT_EQ(count, 0);
}

// ut_join skips null parts, and with n = 0 it still returns an allocated empty string.
TEST(StrPath, JoinAndJoinTo)
{
    const char* parts[] = {"abc", nullptr, "def"};
    char* joined = ut_join(parts, 3, nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "abcdef");
    rm_freeMemory(joined, nullptr);
    joined = ut_join(parts, 0, nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "");
    rm_freeMemory(joined, nullptr);

    const char* utf8[] = {"ab", "\xd0\x9f\xd0\xb1"};
    const char* codePage[] = {"ab", "\xa8\xb8"}; // "Ёё" in a single-byte Cyrillic code page
    // For ut_joinTo the size counts the terminator, and the status is 0 only when everything fits.
    // "abc" + null + "def" is 6 bytes, so size 7 gives "abcdef" with 0, while size 6 gives "abcde"
    // with -1.
    struct {
        const char* const* parts;
        int n;
        int size;
        int status;
        const char* expected;
    } cases[] = {
        {parts, 3, 5, -1, "abcd"}, // the first string and the first letter of the second
        {parts, 3, 7, 0, "abcdef"},     {parts, 3, 6, -1, "abcde"},     {parts, 1, 3, -1, "ab"},
        {parts, 0, 4, 0, ""},           {utf8, 2, 4, -1, "ab\xd0"}, // bytes as they are, cut at the size
        {utf8, 2, 5, -1, "ab\xd0\x9f"}, {codePage, 2, 4, -1, "ab\xa8"}, {codePage, 2, 5, 0, "ab\xa8\xb8"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(ut_joinTo(c.parts, c.n, buffer, c.size), c.status) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        // Nothing is ever written at or past index size.
        EXPECT_EQ(buffer[c.size], 'x');
    }
    char buffer[2] = {'x', 'x'};
    // Size 0 writes nothing and reports -1.
    EXPECT_EQ(ut_joinTo(parts, 3, buffer, 0), -1);
    EXPECT_EQ(buffer[0], 'x');
}

// The base name starts after the last '\\', '/' or drive colon. A trailing separator gives an
// empty name, and null gives null.
TEST(StrPath, BaseNameAndPathParts)
{
    struct {
        const char* path;
        const char* base;
    } names[] = {
        {"C:\\dir\\file.ini", "file.ini"},
        {"C:file.ini", "file.ini"},
        {"file.ini", "file.ini"},
        {"/etc/zvk/connect.ini", "connect.ini"},
        {"dir\\", ""},
        {"a/b\\c", "c"},
        {"a\\b/c", "c"},
    };
    for (const auto& n : names)
        EXPECT_STREQ(ut_baseName(n.path), n.base) << n.path;
    EXPECT_EQ(ut_baseName(nullptr), nullptr);

    // ut_pathParts fills up to five pointers (directory, "\\", name, ".", extension) and returns
    // how many it used. "dir\\" plus a name gives 2, because no separator is added after one
    // already present.
    const char* parts[5];
    ASSERT_EQ(ut_pathParts("dir", "name", "ext", parts), 5);
    EXPECT_STREQ(parts[1], "\\");
    EXPECT_STREQ(parts[3], ".");
    EXPECT_EQ(ut_pathParts("dir\\", "name", nullptr, parts), 2);
    EXPECT_EQ(ut_pathParts("C:", nullptr, nullptr, parts), 1);
    EXPECT_EQ(ut_pathParts(nullptr, "name", "", parts), 1);
}

struct MakePathCase {
    const char* directory;
    const char* name;
    const char* extension;
    const char* expected;
};

// Every separator becomes a backslash. A directory of "." or ".\\" drops out, a name holding a
// separator or drive ignores the directory and the extension, and a drive-only directory is joined
// without a separator.
const MakePathCase kMakePathCases[] = {
    {".", "connect", "ini", "connect.ini"}, // no base directory: "." drops out
    {".\\", "connect", "ini", "connect.ini"},
    {"C:/zvk/etc", "connect", "ini", "C:\\zvk\\etc\\connect.ini"},
    {"/opt/zvk/", "connect", "ini", "\\opt\\zvk\\connect.ini"},
    {"C:\\zvk", "sub\\connect.ini", "txt", "sub\\connect.ini"}, // a name with a path stands alone
    {"C:\\zvk", "D:connect.ini", "txt", "D:connect.ini"},
    {"dir", "/abs/connect.ini", nullptr, "/abs/connect.ini"},
    {"C:", "connect", "ini", "C:connect.ini"},
    {nullptr, "connect", "ini", "connect.ini"},
    {"", "connect", "", "connect"},
    {"dir", "connect", nullptr, "dir\\connect"},
    {".\\sub", "connect", "ini", ".\\sub\\connect.ini"}, // kept relative, not dropped
    {"../up", "connect", "ini", "..\\up\\connect.ini"},
    {".hidden", "connect", "ini", ".hidden\\connect.ini"},
};

// Each case is checked twice, allocated and into a 64-byte buffer, and both must give the same
// text, with status 0 for the buffer form.
TEST(StrPath, MakePath)
{
    for (const auto& c : kMakePathCases) {
        char* path = ut_makePath(c.directory, c.name, c.extension, nullptr);
        ASSERT_NE(path, nullptr);
        EXPECT_STREQ(path, c.expected) << (c.directory ? c.directory : "(null)") << " + " << c.name;
        rm_freeMemory(path, nullptr);

        char buffer[64];
        EXPECT_EQ(ut_makePathTo(buffer, sizeof buffer, c.directory, c.name, c.extension), 0);
        EXPECT_STREQ(buffer, c.expected);
    }
}

// Size 6 leaves room for "dir\\c" (5 bytes) plus the terminator, returns -1 and leaves buffer[6]
// untouched.
TEST(StrPath, MakePathToCutsAtItsSize)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ut_makePathTo(buffer, 6, "dir", "connect", "ini"), -1);
    EXPECT_STREQ(buffer, "dir\\c");
    EXPECT_EQ(buffer[6], 'x');
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ut_makePathTo(buffer, 0, "dir", "connect", "ini"), -1);
    EXPECT_EQ(buffer[0], 'x');
}

// rm_UpdatePath returns its argument itself when there is no '/', and otherwise a new copy with
// backslashes, leaving the input unchanged. Only that copy is freed.
TEST(StrPath, UpdatePathAndDots)
{
    const char* plain = "C:\\zvk";
    EXPECT_EQ(rm_UpdatePath(plain), plain);
    const char* slashed = "C:/zvk/etc/";
    const char* updated = rm_UpdatePath(slashed);
    ASSERT_NE(updated, slashed);
    EXPECT_STREQ(updated, "C:\\zvk\\etc\\");
    EXPECT_STREQ(slashed, "C:/zvk/etc/");
    rm_freeMemory(updated, nullptr);
    EXPECT_EQ(rm_UpdatePath(nullptr), nullptr);

    // rm_catpath returns null, and ut_resolveDots returns null for every input tried here.
    EXPECT_EQ(rm_catpath(), nullptr);
    for (const char* p : {".", "..", ".\\sub", "..\\up", "name", "\\abs"})
        EXPECT_EQ(ut_resolveDots(p), nullptr) << p;
}

// A 7-byte buffer holds 6 characters. "much longer line" is cut to "much l", the rest of that line
// is skipped so the next call reads "last", and a last line with no newline is still returned.
TEST(StrPath, GetLineDropsTheNewlineAndSkipsTheRest)
{
    char text[] = "short\nmuch longer line\nlast";
    FILE* in = ::fmemopen(text, std::strlen(text), "r");
    ASSERT_NE(in, nullptr);
    char buffer[7];
    std::vector<std::string> got;
    while (ut_getLine(buffer, sizeof buffer, in))
        got.emplace_back(buffer);
    EXPECT_EQ(got, (std::vector<std::string>{"short", "much l", "last"}));
    std::fclose(in);

    char one[] = "abc\n";
    in = ::fmemopen(one, std::strlen(one), "r");
    char small[2] = {'x', 'x'};
    // Size 0 returns null without touching the buffer.
    EXPECT_EQ(ut_getLine(small, 0, in), nullptr);
    EXPECT_EQ(small[0], 'x');
    std::fclose(in);
}

} // namespace
