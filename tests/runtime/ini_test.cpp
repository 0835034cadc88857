#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomicfile.h"
#include "support/scratch_dir.h"
#include "zkrm32.h"

namespace {

using zvk::test::ScratchDir;

// The zero-separated list of a buffer as one string with "|" per zero byte,
// up to the closing double zero.
std::string listOf(const char* buffer)
{
    std::string out;
    for (const char* p = buffer; *p; p += std::strlen(p) + 1)
        out += std::string(p) + "|";
    return out;
}

struct ParseCase {
    const char* name;
    std::string_view text;
    const char* section;
    const char* key;
    int16_t status;
    const char* value;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class IniParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IniParse, ReadsTheValue)
{
    const ParseCase& c = GetParam();
    ScratchDir dir;
    const std::string file = dir.write("t.ini", std::string(c.text));
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(rm_iniGetPrivate(c.section, c.key, buffer, sizeof buffer, 0, file.c_str()), c.status);
    if (c.status == 0) {
        EXPECT_STREQ(buffer, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniParse,
    ::testing::Values(ParseCase{"Plain", "[A]\nk=v\n", "A", "k", 0, "v"},
                      ParseCase{"BlanksAroundEqualsAndAtEnd", "[A]\nk1 \t= \t v 1 \t\n", "A", "k1", 0, "v 1"},
                      ParseCase{"ValueFollowedByNote", "[A]\nk=value ; a note\n", "A", "k", 0, "value"},
                      ParseCase{"CommentLinesIgnored", "; top\n[A]\n;k=no\nk=yes\n", "A", "k", 0, "yes"},
                      ParseCase{"CrLfLines", "[A]\r\nk=v\r\n", "A", "k", 0, "v"},
                      ParseCase{"NamesIgnoreCase", "[Sect]\nKey=v\n", "sECT", "kEY", 0, "v"},
                      ParseCase{"RepeatedKeyLastWins", "[A]\nk=1\nk=2\n", "A", "k", 0, "2"},
                      ParseCase{"ValueHoldsEquals", "[A]\nk=a=b\n", "A", "k", 0, "a=b"},
                      ParseCase{"EmptyValue", "[A]\nk=\n", "A", "k", 0, ""},
                      ParseCase{"HeaderWithNote", "[A] ; note\nk=v\n", "A", "k", 0, "v"},
                      ParseCase{"LastLineWithoutNewline", "[A]\nk=v", "A", "k", 0, "v"},
                      ParseCase{"OtherLinesIgnored", "[A]\nnot a key\nk=v\n", "A", "k", 0, "v"},
                      // A section that appears again is a section of its own: look-ups find
                      // the first, and a key of the later one is not seen.
                      ParseCase{"SectionAgainIsNotMerged", "[A]\nk=1\n[B]\n[A]\nk=2\nz=9\n", "A", "k", 0, "1"},
                      ParseCase{"KeyOfARepeatedSection", "[A]\nk=1\n[B]\n[A]\nk=2\nz=9\n", "A", "z", 2, ""},
                      ParseCase{"EqualsFirstIsAKeyOfEmptyName", "[A]\nk=1\n=first\n  = second\n", "A", "", 0, "second"},
                      ParseCase{"EmptyNameIsNotAnotherKey", "[A]\n=v\n", "A", "k", 2, ""},
                      ParseCase{"KeyBeforeAnySectionIgnored", "k=v\n[A]\n", "A", "k", 2, ""},
                      ParseCase{"KeyOfAnotherSection", "[A]\n[B]\nk=v\n", "A", "k", 2, ""},
                      ParseCase{"MissingSection", "[A]\nk=v\n", "Z", "k", 2, ""},
                      ParseCase{"MissingKey", "[A]\nk=v\n", "A", "q", 2, ""},
                      ParseCase{"ZeroByteEndsTheLine", std::string_view("[A]\nk=ab\0cd\n", 12), "A", "k", 0, "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ini, ValueCutAtSizeCopiesTheBytesAsTheyAre)
{
    ScratchDir dir;
    // "a" then two letters in UTF-8; "Ёё" and a letter in a single-byte
    // Cyrillic code page (0xA8, 0xB8 look like UTF-8 continuation bytes).
    const std::string file =
        dir.write("t.ini", "[A]\nk=a\xd0\x9f\xd0\xb1\nplain=abcdef\ncp=\xa8\xb8\xe0\n[\xa8\xb8\xe0]\nn=1\n");
    struct {
        const char* key;
        int16_t size;
        const char* expected;
    } cases[] = {
        {"plain", 4, "abc"},           {"plain", 1, ""},  {"k", 3, "a\xd0"},     {"k", 4, "a\xd0\x9f"},
        {"k", 6, "a\xd0\x9f\xd0\xb1"}, {"cp", 2, "\xa8"}, {"cp", 3, "\xa8\xb8"}, {"cp", 4, "\xa8\xb8\xe0"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        ASSERT_EQ(rm_iniGetPrivate("A", c.key, buffer, c.size, 0, file.c_str()), 0);
        EXPECT_STREQ(buffer, c.expected) << c.key << " size " << c.size;
    }
    // A section list of code-page names is cut the same way.
    char list[4];
    ASSERT_EQ(rm_iniGetPrivate(nullptr, nullptr, list, sizeof list, 0, file.c_str()), 0);
    EXPECT_EQ(std::string(list, sizeof list), std::string("A\0\xa8\0", 4));
    // No room at all: nothing is written.
    for (int16_t size : {0, -1}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(rm_iniGetPrivate("A", "plain", buffer, size, 0, file.c_str()), 2);
        EXPECT_EQ(buffer[0], 'x');
    }
}

TEST(Ini, ListsSectionsAndKeys)
{
    ScratchDir dir;
    const std::string file = dir.write("t.ini", "junk=1\n[A]\none=1\ntwo = 2 ; c\n[B]\n[Empty]\n");
    char buffer[4096];
    ASSERT_EQ(rm_iniGetPrivate(nullptr, nullptr, buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_EQ(listOf(buffer), "A|B|Empty|");
    EXPECT_EQ(std::memcmp(buffer, "A\0B\0Empty\0\0", 11), 0);

    ASSERT_EQ(rm_iniGetPrivate("a", nullptr, buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_EQ(listOf(buffer), "one|two|");
    ASSERT_EQ(rm_iniGetPrivate("A", nullptr, buffer, sizeof buffer, 1, file.c_str()), 0);
    EXPECT_EQ(listOf(buffer), "one=1|two=2|");
    ASSERT_EQ(rm_iniGetPrivate("Empty", nullptr, buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_EQ(listOf(buffer), "");
    EXPECT_EQ(rm_iniGetPrivate("None", nullptr, buffer, sizeof buffer, 0, file.c_str()), 2);

    // A short buffer gets at most size - 1 bytes of the list and a zero
    // byte: a buffer sized to the names without the closing zero holds them
    // all, a shorter one ends in a cut name.
    struct {
        const char* section;
        int16_t size;
        std::string_view expected; // all size bytes
    } cuts[] = {
        {nullptr, 4, {"A\0B\0", 4}},
        {nullptr, 3, {"A\0\0", 3}},
        {nullptr, 2, {"A\0", 2}},
        {nullptr, 1, {"\0", 1}},
        {nullptr, 9, {"A\0B\0Empt\0", 9}},
        {nullptr, 10, {"A\0B\0Empty\0", 10}},
        {nullptr, 11, {"A\0B\0Empty\0\0", 11}},
        {"A", 4, {"one\0", 4}},
        {"A", 5, {"one\0\0", 5}},
        {"A", 7, {"one\0tw\0", 7}},
        {"A", 8, {"one\0two\0", 8}},
        {"A", 9, {"one\0two\0\0", 9}},
    };
    for (const auto& c : cuts) {
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(rm_iniGetPrivate(c.section, nullptr, buffer, c.size, 0, file.c_str()), 0);
        EXPECT_EQ(std::string_view(buffer, c.expected.size()), c.expected) << c.size;
        for (int i = c.size; i < c.size + 4; ++i)
            EXPECT_EQ(buffer[i], 'x') << "written past the size at " << i;
    }
}

// A large file of many distinct names, a huge line, binary bytes and no
// final line end is read whole, in the time a linear reader takes (a search
// per line made such a file of two megabytes take minutes).
TEST(Ini, LargeHostileFileIsReadWhole)
{
    ScratchDir dir;
    std::string text = "[Keys]\n";
    for (int i = 0; i < 200000; ++i)
        text += "key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    for (int i = 0; i < 20000; ++i)
        text += "[S" + std::to_string(i) + "]\n";
    text += "[Odd]\nbin=\x01\xff\x7f\n";
    text += "huge=" + std::string(1 << 20, 'h') + "\n";
    text += "[KEYS]\nKEY7=again\nlate=1"; // a section of its own: look-ups find the first
    const std::string file = dir.write("big.ini", text);

    struct {
        const char* section;
        const char* key;
        std::string value;
    } cases[] = {
        {"Keys", "key0", "0"},
        {"keys", "key199999", "199999"},
        {"Keys", "key7", "7"},
        {"Odd", "bin", "\x01\xff\x7f"},
        {"Odd", "huge", std::string(1 << 20, 'h').substr(0, 32766)},
    };
    static char buffer[32767];
    for (const auto& c : cases) {
        ASSERT_EQ(rm_iniGetPrivate(c.section, c.key, buffer, sizeof buffer, 0, file.c_str()), 0) << c.key;
        EXPECT_EQ(std::string(buffer), c.value) << c.key;
    }
    ASSERT_EQ(rm_iniGetPrivate(nullptr, nullptr, buffer, sizeof buffer, 0, file.c_str()), 0);
    // The list of names is longer than the buffer: it is cut at size - 1
    // bytes and terminated, without the closing zero of a whole list.
    EXPECT_EQ(std::string_view(buffer, 13), std::string_view("Keys\0S0\0S1\0S2", 13));
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
    EXPECT_EQ(rm_iniGetPrivate("Keys", "late", buffer, sizeof buffer, 0, file.c_str()), 2);
}

TEST(Ini, MissingFileIsNotFoundAndNotCached)
{
    ScratchDir dir;
    const std::string file = dir.file("later.ini");
    char buffer[64];
    EXPECT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, file.c_str()), 2);
    EXPECT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, nullptr), 2);
    dir.write("later.ini", "[A]\nk=v\n");
    ASSERT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_STREQ(buffer, "v");
}

struct RewriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class IniRewrite : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(IniRewrite, RewritesTheFile)
{
    const RewriteCase& c = GetParam();
    ScratchDir dir;
    const std::string file = c.before ? dir.write("t.ini", c.before) : dir.file("t.ini");
    ASSERT_EQ(rm_iniSetPrivate(c.section, c.key, c.value, file.c_str()), 0);
    EXPECT_EQ(dir.read("t.ini"), c.after);
    // No temporary file is left beside it, only the rewrite's lock file.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"t.ini", ".t.ini.lock"}));
    // What was set reads back.
    if (c.key && c.value) {
        char buffer[64];
        ASSERT_EQ(rm_iniGetPrivate(c.section, c.key, buffer, sizeof buffer, 0, file.c_str()), 0);
        EXPECT_STREQ(buffer, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniRewrite,
    ::testing::Values(RewriteCase{"KeyReplaced", "; head\r\n[A]\r\nk = old ; note\r\nother=1\r\n\r\n[B]\r\nk=b\r\n",
                                  "a", "K", "new", "; head\r\n[A]\r\nK=new\r\nother=1\r\n\r\n[B]\r\nk=b\r\n"},
                      RewriteCase{"KeyAddedAfterLastKeyOfItsSection", "[A]\nx=1\n; about B\n\n[B]\ny=2\n", "A", "k",
                                  "v", "[A]\r\nx=1\r\nk=v\r\n; about B\r\n\r\n[B]\r\ny=2\r\n"},
                      RewriteCase{"KeyAddedToEmptySection", "[A]\n[B]\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
                      RewriteCase{"SectionAppended", "[A]\nx=1", "New", "k", "v", "[A]\r\nx=1\r\n[New]\r\nk=v\r\n"},
                      RewriteCase{"FileCreated", nullptr, "A", "k", "v", "[A]\r\nk=v\r\n"},
                      RewriteCase{"EveryCopyOfARepeatedKey", "[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\r\nk=3\r\nk=3\r\n"},
                      RewriteCase{"RepeatedSectionAddsToTheFirst", "[A]\nx=1\n[B]\n[A]\ny=1\n", "A", "k", "v",
                                  "[A]\r\nx=1\r\nk=v\r\n[B]\r\n[A]\r\ny=1\r\n"},
                      // The key of a later occurrence is replaced, and added to the first
                      // occurrence that readers see.
                      RewriteCase{"KeyOnlyInALaterOccurrence", "[A]\nx=1\n[B]\n[A]\nk=1\n", "A", "k", "v",
                                  "[A]\r\nx=1\r\nk=v\r\n[B]\r\n[A]\r\nk=v\r\n"},
                      RewriteCase{"NullKeyRemovesEveryOccurrence", "[A]\nk=1\n[B]\nk=2\n[a]\nk=3\n", "A", nullptr,
                                  nullptr, "[B]\r\nk=2\r\n"},
                      RewriteCase{"KeyOfEmptyNameIsKept", "[A]\n=e\nk=1\n", "A", "k", "2", "[A]\r\n=e\r\nk=2\r\n"},
                      RewriteCase{"NullValueRemovesTheKey", "[A]\nk=1\nx=2\n[B]\nk=3\n", "A", "k", nullptr,
                                  "[A]\r\nx=2\r\n[B]\r\nk=3\r\n"},
                      RewriteCase{"NullKeyRemovesTheSection", "top\n[A]\nk=1\n; c\n[B]\nk=3\n", "A", nullptr, nullptr,
                                  "top\r\n[B]\r\nk=3\r\n"},
                      RewriteCase{"RemovingNothingLeavesTheFile", "[A]\nk=1\n", "A", "q", nullptr, "[A]\nk=1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ini, RewriteRefusesUnsafeNamesAndKeepsTheFile)
{
    ScratchDir dir;
    const std::string file = dir.write("t.ini", "[A]\nk=v\n");
    EXPECT_EQ(rm_iniSetPrivate(nullptr, "k", "v", file.c_str()), -52);
    EXPECT_EQ(rm_iniSetPrivate("A", "k", "v", nullptr), -52);
    struct {
        const char* section;
        const char* key;
        const char* value;
    } bad[] = {
        {"A", "k", "v\r\n[Injected]"},
        {"A", "k\n", "v"},
        {"A", "k=x", "v"},
        {"A", "[k", "v"},
        {"A", "", "v"},
        {"A]", "k", "v"},
        {"A\n", "k", "v"},
        {"A;", "k", "v"},
        // Keys and values that would read back otherwise.
        {"A", " k", "v"},
        {"A", "k ", "v"},
        {"A", "\tk", "v"},
        {"A", "k\t", "v"},
        {"A", "k[1]", "v"},
        {"A", "k;c", "v"},
        {"A", "k", "a;b"},
        {"A", "k", "a\rb"},
        {"A", "k", ";"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(rm_iniSetPrivate(b.section, b.key, b.value, file.c_str()), S_INVPARM) << b.section << "/" << b.key;
    EXPECT_EQ(dir.read("t.ini"), "[A]\nk=v\n");
}

// Configuration reads of several files, one path written with backslashes
// and one a prefix of another: each read finds its own file's value, and a
// copy that a plain rewrite left untrusted is read through the check again.
TEST(Ini, TrustedReadsFindEachFileWhateverItsSpelling)
{
    ScratchDir dir;
    const std::string a = dir.write("c.ini", "[S]\nk=a\n");
    const std::string b = dir.write("c.ini2", "[S]\nk=b\n");
    std::string aBack = a;
    std::replace(aBack.begin(), aBack.end(), '/', '\\');
    const std::string aDotted = dir.path() + "/./c.ini"; // another key: read as a file of its own
    struct Case {
        const std::string* file;
        const char* value;
    };
    const Case cases[] = {{&a, "a"}, {&b, "b"},       {&aBack, "a"}, {&a, "a"},    {&aBack, "a"},
                          {&b, "b"}, {&aDotted, "a"}, {&b, "b"},     {&aBack, "a"}};
    char buffer[64];
    for (const Case& c : cases) {
        ASSERT_EQ(rm_iniGetTrusted("S", "k", buffer, sizeof buffer, 0, c.file->c_str()), 0) << *c.file;
        EXPECT_STREQ(buffer, c.value) << *c.file;
    }

    // A rewrite that did not read through the check leaves the cached copy
    // untrusted: the next configuration read takes the file again.
    ASSERT_EQ(rm_iniSetPrivate("S", "n", "1", a.c_str()), 0);
    ASSERT_EQ(rm_iniGetTrusted("S", "n", buffer, sizeof buffer, 0, aBack.c_str()), 0);
    EXPECT_STREQ(buffer, "1");
    ASSERT_EQ(rm_iniSetPrivate("S", "n", "2", a.c_str()), 0);
    ASSERT_EQ(::chmod(a.c_str(), 0666), 0); // from now on nobody may trust it
    dir.write("c.ini2", "[S]\nk=changed\n");
    EXPECT_EQ(rm_iniGetTrusted("S", "n", buffer, sizeof buffer, 0, a.c_str()), 2);
    EXPECT_EQ(rm_iniGetTrusted("S", "n", buffer, sizeof buffer, 0, aBack.c_str()), 2);
    ASSERT_EQ(rm_iniGetTrusted("S", "k", buffer, sizeof buffer, 0, b.c_str()), 0);
    EXPECT_STREQ(buffer, "b"); // the cached copy, as before
}

TEST(Ini, CacheKeepsFirstReadButSeesItsOwnRewrite)
{
    ScratchDir dir;
    const std::string file = dir.write("t.ini", "[A]\nk=1\n");
    char buffer[64];
    ASSERT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_STREQ(buffer, "1");

    dir.write("t.ini", "[A]\nk=2\nd=disk\n");
    ASSERT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_STREQ(buffer, "1");
    EXPECT_EQ(rm_iniGetPrivate("A", "d", buffer, sizeof buffer, 0, file.c_str()), 2);

    // The same name in another case is another file, read and cached on
    // its own; a rewrite of one leaves the other's cached copy alone.
    const std::string upper = dir.write("T.INI", "[A]\nk=upper\n");
    ASSERT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, upper.c_str()), 0);
    EXPECT_STREQ(buffer, "upper");
    ASSERT_EQ(rm_iniSetPrivate("A", "u", "U", upper.c_str()), 0);
    EXPECT_EQ(rm_iniGetPrivate("A", "u", buffer, sizeof buffer, 0, file.c_str()), 2);
    ASSERT_EQ(rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, file.c_str()), 0);
    EXPECT_STREQ(buffer, "1");

    // Its own rewrite reloads the cache from the file as rewritten.
    ASSERT_EQ(rm_iniSetPrivate("A", "n", "3", file.c_str()), 0);
    for (auto [key, value] : {std::pair{"k", "2"}, {"d", "disk"}, {"n", "3"}}) {
        ASSERT_EQ(rm_iniGetPrivate("A", key, buffer, sizeof buffer, 0, file.c_str()), 0) << key;
        EXPECT_STREQ(buffer, value);
    }
}

TEST(Ini, RewriteReplacesTheFileAtomicallyAndKeepsItsPermissions)
{
    ScratchDir dir;
    const std::string file = dir.write("t.ini", "[A]\nk=0\n");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

    // A reader never finds the file missing while it is being rewritten.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::thread watcher([&] {
        struct stat st;
        while (!done.load())
            if (::stat(file.c_str(), &st) != 0)
                ++missing;
    });
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(rm_iniSetPrivate("A", "k", std::to_string(i).c_str(), file.c_str()), 0);
    done = true;
    watcher.join();
    EXPECT_EQ(missing.load(), 0);

    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.read("t.ini"), "[A]\r\nk=299\r\n");
}

TEST(Ini, DefaultFileInTheCurrentDirectoryFeedsTheEnvironment)
{
    ScratchDir dir(true);
    ASSERT_EQ(rm_iniSet("Environment", "zvkIniVar", "from-ini"), 0);
    ASSERT_EQ(rm_iniSet("Other", "zvkOtherVar", "x"), 0);
    EXPECT_EQ(dir.read("ZVK.ini"), "[Environment]\r\nzvkIniVar=from-ini\r\n[Other]\r\nzvkOtherVar=x\r\n");

    ASSERT_NE(rm_getLocalEnv("ZVKINIVAR"), nullptr);
    EXPECT_STREQ(rm_getLocalEnv("ZVKINIVAR"), "from-ini");
    EXPECT_STREQ(rm_getenv("zvkinivar"), "from-ini");
    EXPECT_EQ(rm_getLocalEnv("ZVKOTHERVAR"), nullptr);

    char buffer[64];
    ASSERT_EQ(rm_iniGet("ENVIRONMENT", "ZVKINIVAR", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "from-ini");
}

// Layers read their own files from threads of their own: first reads that
// fill the cache, later reads and a rewrite of another file run side by side.
TEST(Ini, ThreadsReadAndRewriteDifferentFilesSideBySide)
{
    ScratchDir dir;
    constexpr int kThreads = 4;
    constexpr int kFiles = 40;
    for (int t = 0; t < kThreads; ++t)
        for (int f = 0; f < kFiles; ++f)
            dir.write("f" + std::to_string(t) + "_" + std::to_string(f) + ".ini",
                      "[A]\nk=" + std::to_string(t * 1000 + f) + "\n");
    const std::string rewritten = dir.write("rewritten.ini", "[A]\nk=0\n");

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            char buffer[32];
            for (int round = 0; round < 5; ++round)
                for (int f = 0; f < kFiles; ++f) {
                    const std::string file = dir.file("f" + std::to_string(t) + "_" + std::to_string(f) + ".ini");
                    if (rm_iniGetPrivate("A", "k", buffer, sizeof buffer, 0, file.c_str()) != 0 ||
                        std::string(buffer) != std::to_string(t * 1000 + f))
                        ++wrong;
                }
        });
    threads.emplace_back([&] {
        for (int i = 1; i <= 100; ++i)
            if (rm_iniSetPrivate("A", "k", std::to_string(i).c_str(), rewritten.c_str()) != 0)
                ++wrong;
    });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(dir.read("rewritten.ini"), "[A]\r\nk=100\r\n");
}

// ZVK.ini in the current directory is used only when this user (or root)
// owns it and neither group nor others may write it: a planted file reads
// as missing, is named on stderr, and is not rewritten.
struct PlantedIni {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool used;
};

void ExpectPlantedIniHandled(const PlantedIni& c)
{
    SCOPED_TRACE(c.name);
    ScratchDir dir(true);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string file = dir.write("ZVK.ini", "[A]\nk=planted\n");
    ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    char buffer[64] = "x";
    testing::internal::CaptureStderr();
    const int16_t got = rm_iniGet("A", "k", buffer, sizeof buffer, 0);
    const int16_t set = rm_iniSet("A", "k", "mine");
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.used) {
        EXPECT_EQ(got, 0);
        EXPECT_STREQ(buffer, "planted");
        EXPECT_EQ(set, 0);
        EXPECT_TRUE(err.empty()) << err;
    } else {
        EXPECT_EQ(got, 2);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(set, S_FILEOPERR);
        EXPECT_NE(err.find(file), std::string::npos) << err;
        EXPECT_EQ(dir.read("ZVK.ini"), "[A]\nk=planted\n") << "left as it was";
    }
}

TEST(Ini, DefaultFileSharedForWritingIsSkipped)
{
    const PlantedIni cases[] = {
        {"group-writable", ::geteuid(), 0664, false},
        {"writable by others", ::geteuid(), 0602, false},
        {"own, 0644", ::geteuid(), 0644, true},
    };
    for (const PlantedIni& c : cases)
        ExpectPlantedIniHandled(c);
}

TEST(Ini, DefaultFileOfAnotherUserIsSkipped)
{
    // Giving the file to another user needs root (and any other user might
    // be "nobody" itself).
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file to another user (chown) needs root";
    ExpectPlantedIniHandled({"owned by nobody", 65534, 0644, false});
}

// A link in ZVK.ini's place is not followed, even to a file of this user's:
// another user could point it anywhere.
TEST(Ini, DefaultFileThatIsALinkIsSkipped)
{
    ScratchDir dir(true);
    const std::string target = dir.write("own.ini", "[A]\nk=linked\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    std::filesystem::create_symlink(target, dir.file("ZVK.ini"));
    char buffer[64] = "x";
    testing::internal::CaptureStderr();
    const int16_t got = rm_iniGet("A", "k", buffer, sizeof buffer, 0);
    const int16_t set = rm_iniSet("A", "k", "mine");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, 2);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(set, S_FILEOPERR);
    EXPECT_NE(err.find(dir.file("ZVK.ini") + ": a symbolic link"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("ZVK.ini")));
    EXPECT_EQ(dir.read("own.ini"), "[A]\nk=linked\n");
}

// The file checked is the file read: ZVK.ini swapped, over and over, with a
// file that others may write is either refused or read as this user's own,
// never read after the other passed the check.
TEST(Ini, DefaultFileSwappedWhileReadIsNeverReadUnchecked)
{
    ScratchDir root;
    std::atomic<bool> stop{false};
    std::atomic<const char*> swapIn{nullptr};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            const char* dir = swapIn.load();
            if (!dir)
                continue;
            const std::string base(dir);
            if (::renameat2(AT_FDCWD, (base + "/ZVK.ini").c_str(), AT_FDCWD, (base + "/planted").c_str(),
                            RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    });
    int own = 0, refused = 0, planted = 0;
    std::vector<std::string> dirs; // kept until the swapper is done with them
    dirs.reserve(200);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    testing::internal::CaptureStderr();
    for (int trial = 0; trial < 200 && std::chrono::steady_clock::now() < until; ++trial) {
        dirs.push_back(root.file(std::to_string(trial)));
        const std::string& dir = dirs.back();
        std::filesystem::create_directory(dir);
        const std::string file = dir + "/ZVK.ini", other = dir + "/planted";
        std::ofstream(file) << "[A]\nk=own\n";
        std::ofstream(other) << "[A]\nk=planted\n";
        ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
        std::filesystem::current_path(dir);
        const int before = swaps.load();
        swapIn.store(dir.c_str());
        while (swaps.load() == before)
            std::this_thread::yield();
        // A refused file is not cached: read until a file is taken.
        char buffer[64] = "";
        int16_t got = 2;
        for (int attempt = 0; attempt < 1000 && got != 0; ++attempt)
            got = rm_iniGet("A", "k", buffer, sizeof buffer, 0);
        swapIn.store(nullptr);
        if (got == 0 && std::string(buffer) == "own")
            ++own;
        else if (got == 0)
            ++planted;
        else
            ++refused;
    }
    stop.store(true);
    swapper.join();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(planted, 0) << own << " read as own, " << refused << " refused, " << swaps.load() << " swaps";
    EXPECT_GT(swaps.load(), 0);
}

// rm_iniSet reads the file it rewrites through the same check, under the
// rewrite's lock: a file swapped in while the rewrite waits for the lock
// is not copied into a file of this user's.
TEST(Ini, DefaultFileSwappedBeforeItsRewriteIsNotRewritten)
{
    ScratchDir dir(true);
    const std::string file = dir.write("ZVK.ini", "[A]\nk=own\n");
    const std::string other = dir.write("planted", "[A]\nk=planted\n[B]\nx=1\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
    int16_t set = -1;
    std::string err;
    std::optional<zvk::platform::FileLock> held(std::in_place, dir.file(".ZVK.ini.lock"));
    ASSERT_TRUE(held->held());
    testing::internal::CaptureStderr();
    std::thread setter([&] { set = rm_iniSet("A", "k", "mine"); });
    // The setter is past any check of its own and waits for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool swapped = ::rename(other.c_str(), file.c_str()) == 0;
    held.reset();
    setter.join();
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(set, S_FILEOPERR);
    EXPECT_EQ(dir.read("ZVK.ini"), "[A]\nk=planted\n[B]\nx=1\n") << "left as it was";
    EXPECT_NE(err.find(file + ": writable by group or others"), std::string::npos) << err;
}

TEST(Ini, DefaultFileFollowsTheCurrentDirectory)
{
    ScratchDir first(true);
    first.write("ZVK.ini", "[A]\nk=first\n");
    char buffer[64];
    ASSERT_EQ(rm_iniGet("A", "k", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "first");

    ScratchDir second(true);
    second.write("ZVK.ini", "[A]\nk=second\n");
    ASSERT_EQ(rm_iniGet("A", "k", buffer, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "second");
}

} // namespace
