// The registry store: its text codec (golden text written from the format),
// names without regard to case, the tree operations, and the file store's
// transactions, permissions and refusal to touch a corrupt file.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/winerror.h"
#include "support/registry_scratch.h"

namespace {

namespace reg = zvk::platform::registry;
using Bytes = std::vector<std::uint8_t>;

reg::Value valueOf(const reg::Hive& hive, const std::string& path, const std::string& name)
{
    reg::Value v;
    EXPECT_EQ(hive.queryValue(path, name, v), reg::kOk) << path << " " << name;
    return v;
}

TEST(RegistryCodec, EncodesTheStoreFileLineByLine)
{
    reg::Hive hive;
    const Bytes one{0x01};
    const Bytes dword{0x04, 0x03, 0x02, 0x01};
    ASSERT_EQ(hive.setValue("Software\\Orvik", "Save Password", reg::kRegBinary, one.data(), 1), reg::kOk);
    ASSERT_EQ(hive.setValue("Software\\Orvik", "IP Adress", reg::kRegDword, dword.data(), 4), reg::kOk);
    const std::string text = "Учёт 50%";
    ASSERT_EQ(hive.setValue("Software\\Orvik\\Учёт", "", reg::kRegSz,
                            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              reg::kOk);
    ASSERT_EQ(hive.createKey("Software\\a b"), reg::kOk);

    // "Учёт 50%" in UTF-8: d0a3 d187 d191 d182 20 35 30 25; the unnamed value
    // has an empty name field.
    const std::string want = "zvk-registry 1\n"
                             "key Software\n"
                             "key Software\\Orvik\n"
                             "value 3 01 Save%20Password\n"
                             "value 4 04030201 IP%20Adress\n"
                             "key Software\\Orvik\\Учёт\n"
                             "value 1 d0a3d187d191d18220353025 \n"
                             "key Software\\a%20b\n";
    EXPECT_EQ(hive.encode(), want);
    const std::optional<reg::Hive> back = reg::Hive::decode(want);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, hive);
}

TEST(RegistryCodec, EmptyHiveIsTheSignatureAlone)
{
    EXPECT_EQ(reg::Hive{}.encode(), "zvk-registry 1\n");
    EXPECT_TRUE(reg::Hive::decode("zvk-registry 1\n").has_value());
}

// Every byte value at every place of names and paths of 1 to 17 bytes (so
// at every place of a whole eight-byte run and of a shorter tail), and
// value bytes of every length up to 19, against the format written out
// byte by byte here.
TEST(RegistryCodec, WritesEveryByteAtEveryPlaceAsTheFormatSays)
{
    const auto escaped = [](const std::string& s) {
        std::string out;
        for (const char c : s) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x21 || b == 0x7F || b == '%') {
                char e[4];
                std::snprintf(e, sizeof e, "%%%02X", b);
                out += e;
            } else {
                out += c;
            }
        }
        return out;
    };
    const auto hex = [](const Bytes& data) {
        std::string out;
        for (const std::uint8_t b : data) {
            char e[3];
            std::snprintf(e, sizeof e, "%02x", b);
            out += e;
        }
        return out;
    };
    for (unsigned byte = 1; byte < 256; ++byte) {
        for (std::size_t length = 1; length <= 17; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string name(length, 'q');
                name[at] = static_cast<char>(byte);
                // A backslash would part the path: the key keeps a plain one.
                const std::string path = byte == '\\' ? std::string(length, 'k') : name;
                Bytes data(at + length, 0);
                for (std::size_t i = 0; i < data.size(); ++i)
                    data[i] = static_cast<std::uint8_t>(byte * 7 + i * 37);
                reg::Hive hive;
                ASSERT_EQ(hive.setValue(path, name, reg::kRegBinary, data.data(), data.size()), reg::kOk);
                const std::string want =
                    "zvk-registry 1\nkey " + escaped(path) + "\nvalue 3 " + hex(data) + " " + escaped(name) + "\n";
                ASSERT_EQ(hive.encode(), want) << "byte " << byte << " at " << at << " of " << length;
                const std::optional<reg::Hive> back = reg::Hive::decode(want);
                ASSERT_TRUE(back.has_value()) << want;
                ASSERT_EQ(*back, hive) << want;
            }
        }
    }
}

// A text made over the previous one (copying the lines of what did not
// change) is the tree's text, through a long run of every kind of change,
// from texts this codec writes and from one with escapes it would not
// write, and through copies of the tree.
TEST(RegistryCodec, ATextMadeOverThePreviousOneIsTheTreesText)
{
    const char* starts[] = {
        "zvk-registry 1\n",
        "zvk-registry 1\nkey A\nvalue 3 01 x\nvalue 1 6869 Name%20Two\nkey A\\b\nvalue 4 01020304 \n",
        // Escapes of bytes that stand bare in what encode() writes.
        "zvk-registry 1\nkey %41\nvalue 3 01 %78\nvalue 3 02 y\nkey %41\\%62\nvalue 3 03 z%25\n",
    };
    const char* paths[] = {"A", "a\\B", "A\\c", "D", "D\\e\\f"};
    const char* names[] = {"x", "X", "y", "Name Two", "", "z%"};
    for (const char* start : starts) {
        std::optional<reg::Hive> decoded = reg::Hive::decode(start);
        ASSERT_TRUE(decoded.has_value()) << start;
        reg::Hive hive = *decoded;
        std::string previous = start;
        std::uint32_t seed = 12345;
        const auto next = [&](std::uint32_t n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        for (int step = 0; step < 400; ++step) {
            const std::string path = paths[next(std::size(paths))];
            const std::string name = names[next(std::size(names))];
            const Bytes sizes[] = {{}, {1}, {2}, {1, 2}, {0xAB, 0xCD, 0xEF}};
            const Bytes& data = sizes[next(std::size(sizes))];
            switch (next(6)) {
            case 0:
            case 1:
                hive.setValue(path, name, 3 + next(2), data.data(), data.size());
                break;
            case 2: { // the value set again as it is
                reg::Value v;
                if (hive.queryValue(path, name, v) == reg::kOk) {
                    ASSERT_EQ(hive.setValue(path, name, v.type, v.data.data(), v.data.size()), reg::kOk);
                }
                break;
            }
            case 3:
                hive.deleteValue(path, name);
                break;
            case 4:
                if (next(4) == 0)
                    hive.deleteTree(path);
                else
                    hive.createKey(path);
                break;
            default: { // a copy goes on in its place
                const reg::Hive copy = hive;
                hive = copy;
                break;
            }
            }
            const std::string made = hive.encodeOver(previous);
            ASSERT_EQ(made, hive.encode()) << start << " step " << step;
            const std::optional<reg::Hive> back = reg::Hive::decode(made);
            ASSERT_TRUE(back.has_value());
            ASSERT_EQ(*back, hive);
            previous = made;
        }
    }
}

TEST(RegistryCodec, RefusesEverythingItDoesNotWrite)
{
    const char* cases[] = {
        "",                                                    // nothing
        "zvk-registry 2\n",                                    // another signature
        "zvk-registry 1",                                      // no final line break
        "zvk-registry 1\nkey A\nvalue 3 01 x",                 // last line cut
        "zvk-registry 1\nvalue 3 01 x\n",                      // a value before any key
        "zvk-registry 1\nkey A\nkey a\n",                      // the same key twice (case)
        "zvk-registry 1\nkey A\nvalue 3 01 x\nvalue 3 02 X\n", // the same value twice (case)
        "zvk-registry 1\nkey A\\B\n",                          // a child before its parent
        "zvk-registry 1\nkey A\\\\B\n",                        // an empty segment
        "zvk-registry 1\nkey \n",                              // the root written out
        "zvk-registry 1\nkey A\nvalue 3 0 x\n",                // odd hexadecimal
        "zvk-registry 1\nkey A\nvalue 3 0A x\n",               // upper-case hexadecimal data
        "zvk-registry 1\nkey A\nvalue 03 01 x\n",              // a leading zero in the type
        "zvk-registry 1\nkey A\nvalue 4294967296 01 x\n",      // a type beyond 32 bits
        "zvk-registry 1\nkey A\nvalue 3 01\n",                 // no name field
        "zvk-registry 1\nkey A%2\n",                           // a cut escape
        "zvk-registry 1\nkey A%zz\n",                          // a bad escape
        "zvk-registry 1\nkey A B\n",                           // a raw space
        "zvk-registry 1\nkey A\n\n",                           // an empty line
        "zvk-registry 1\nwhat A\n",                            // an unknown record
    };
    for (const char* text : cases)
        EXPECT_FALSE(reg::Hive::decode(text).has_value()) << text;
}

TEST(RegistryNames, CompareWithoutRegardToCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Software", "SOFTWARE", true}, {"Учёт", "УЧЁТ", true},  {"Ёлка", "ёлка", true}, {"Ωmega", "ωMEGA", true},
        {"Überall", "überall", true},   {"Учёт", "Учет", false}, {"a", "b", false},      {"ab", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reg::sameName(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Overlong forms and stray bytes compare as bytes; long names as short ones.
    EXPECT_FALSE(reg::sameName("\xC1\x81", "\xC1\xA1"));
    EXPECT_TRUE(reg::sameName("\xC1\x81", "\xC1\x81"));
    EXPECT_TRUE(reg::sameName("\xD0x", "\xD0X"));
    const std::string longUpper(300, 'A'), longLower(300, 'a');
    EXPECT_TRUE(reg::sameName(longUpper + "Ё", longLower + "ё"));
    EXPECT_FALSE(reg::sameName(longUpper + "Ё", longLower + "е"));

    reg::Hive hive;
    const Bytes one{1};
    ASSERT_EQ(hive.setValue("Software\\Программа", "Value", reg::kRegBinary, one.data(), 1), reg::kOk);
    const Bytes two{2};
    ASSERT_EQ(hive.setValue("SOFTWARE\\ПРОГРАММА", "VALUE", reg::kRegBinary, two.data(), 1), reg::kOk);
    ASSERT_EQ(hive.keys().size(), 2u);
    EXPECT_EQ(hive.keys()[1].path, "Software\\Программа"); // the first spelling stays
    EXPECT_EQ(valueOf(hive, "software\\программа", "value").data, two);
}

// The folded form of a name as the comparison defines it: ASCII letters
// and the letters of two-byte sequences folded, every other byte kept.
std::string foldedForm(std::string_view s)
{
    std::string out(s);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 'A' && b <= 'Z') {
            out[i] = static_cast<char>(b + 0x20);
        } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            char32_t c = (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            if (c >= 0x80) {
                if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
                    (c >= 0x410 && c <= 0x42F))
                    c += 0x20;
                else if (c >= 0x400 && c <= 0x40F)
                    c += 0x50;
                out[i] = static_cast<char>(0xC0 | (c >> 6));
                out[i + 1] = static_cast<char>(0x80 | (c & 0x3F));
            }
            ++i;
        }
    }
    return out;
}

TEST(RegistryNames, AgreeWithTheFoldedFormsOnEveryShortName)
{
    // Every name of two bytes against its folded form, its case flips and
    // neighbours, and random three-byte names against each other and their
    // flips: the comparison answers exactly what the folded forms say,
    // where lead bytes, continuation bytes and ASCII meet in every way.
    // The first disagreement ends the test.
    auto check = [](const std::string& a, const std::string& b) {
        if (reg::sameName(a, b) == (foldedForm(a) == foldedForm(b)))
            return true;
        ADD_FAILURE() << testing::PrintToString(a) << " / " << testing::PrintToString(b);
        return false;
    };
    for (unsigned x = 0; x < 0x10000; ++x) {
        const std::string a{static_cast<char>(x >> 8), static_cast<char>(x & 0xFF)};
        if (!check(a, foldedForm(a)))
            return;
        for (const unsigned flip : {0x0020u, 0x2000u, 0x0001u, 0x0100u, 0x0040u, 0x4000u}) {
            const unsigned y = x ^ flip;
            if (!check(a, std::string{static_cast<char>(y >> 8), static_cast<char>(y & 0xFF)}))
                return;
        }
    }
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<char>(seed >> 24);
    };
    for (int i = 0; i < 200000; ++i) {
        const std::string a{next(), next(), next()};
        std::string b = a;
        b[static_cast<unsigned char>(next()) % 3] ^= (next() & 1) ? 0x20 : 0x01;
        if (!check(a, b) || !check(a, {next(), next(), next()}))
            return;
    }
}

TEST(RegistryTree, SubkeysDeletionAndBadPaths)
{
    reg::Hive hive;
    for (const char* path : {"S\\Accounts\\p1\\work", "S\\Accounts\\p2", "S\\Accounts\\P1\\home", "S\\Other"})
        ASSERT_EQ(hive.createKey(path), reg::kOk) << path;
    std::vector<std::string> names;
    ASSERT_EQ(hive.subKeys("S\\Accounts", names), reg::kOk);
    EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2"}));
    ASSERT_EQ(hive.subKeys("s\\accounts\\p1", names), reg::kOk);
    EXPECT_EQ(names, (std::vector<std::string>{"work", "home"}));
    EXPECT_EQ(hive.subKeys("S\\Missing", names), reg::kNotFound);
    std::string name;
    EXPECT_EQ(hive.enumSubKey("S\\Accounts", 1, name), reg::kOk);
    EXPECT_EQ(name, "p2");
    EXPECT_EQ(hive.enumSubKey("S\\Accounts", 2, name), reg::kNoMoreItems);
    EXPECT_EQ(hive.enumSubKey("S\\Missing", 0, name), reg::kNotFound);
    ASSERT_EQ(hive.subKeys("", names), reg::kOk);
    EXPECT_EQ(names, (std::vector<std::string>{"S"}));

    EXPECT_EQ(hive.deleteTree("S\\Accounts\\P1"), reg::kOk);
    EXPECT_FALSE(hive.keyExists("S\\Accounts\\p1\\work"));
    EXPECT_TRUE(hive.keyExists("S\\Accounts\\p2"));
    EXPECT_TRUE(hive.keyExists("S\\Accounts"));
    EXPECT_EQ(hive.deleteTree("S\\Accounts\\P1"), reg::kNotFound);
    EXPECT_EQ(hive.deleteTree(""), reg::kInvalidParameter);

    EXPECT_EQ(hive.createKey("\\S"), reg::kBadPath);
    EXPECT_EQ(hive.createKey("S\\\\T"), reg::kBadPath);
    EXPECT_EQ(hive.createKey(std::string(256, 'k')), reg::kInvalidParameter);
    const Bytes big(reg::kMaxValueData + 1);
    EXPECT_EQ(hive.setValue("S", "big", reg::kRegBinary, big.data(), big.size()), reg::kInvalidParameter);

    reg::Value v;
    EXPECT_EQ(hive.queryValue("S", "none", v), reg::kNotFound);
    EXPECT_EQ(hive.deleteValue("S", "none"), reg::kNotFound);
}

TEST(RegistryStoreFile, MissingStoreReadsEmptyAndAChangeCreatesItPrivately)
{
    zvk::test::ScratchRegistry scratch;
    reg::RegistryStore store(reg::RegistryStore::defaultPath());
    EXPECT_EQ(store.file(), scratch.file());
    reg::Hive hive;
    ASSERT_EQ(store.read(hive), reg::kOk);
    EXPECT_TRUE(hive.keys().empty());

    const Bytes one{1};
    ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("K", "v", reg::kRegBinary, one.data(), 1); }),
              reg::kOk);
    struct stat st {};
    ASSERT_EQ(::stat(scratch.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(std::filesystem::path(scratch.file()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(scratch.text(), "zvk-registry 1\nkey K\nvalue 3 01 v\n");

    // A change that fails writes nothing.
    EXPECT_EQ(store.update([&](reg::Hive& h) {
        h.setValue("K", "w", reg::kRegBinary, one.data(), 1);
        return std::uint32_t{87};
    }),
              87u);
    EXPECT_EQ(scratch.text(), "zvk-registry 1\nkey K\nvalue 3 01 v\n");
}

TEST(RegistryStoreFile, DefaultPathFollowsTheEnvironment)
{
    ::unsetenv("ZVK_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-here", 1);
    EXPECT_EQ(reg::RegistryStore::defaultPath(), "/tmp/xdg-here/zvk/registry");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/tmp/home-here", 1);
    EXPECT_EQ(reg::RegistryStore::defaultPath(), "/tmp/home-here/.config/zvk/registry");
    ::setenv("ZVK_REGISTRY", "/tmp/named", 1);
    EXPECT_EQ(reg::RegistryStore::defaultPath(), "/tmp/named");
}

TEST(RegistryStoreFile, CorruptStoreAnswers1015AndIsNeverRewritten)
{
    zvk::test::ScratchRegistry scratch;
    const std::string damaged = "zvk-registry 1\nkey Software\nvalue 3 0 broken\n";
    scratch.write(damaged);
    reg::RegistryStore store(scratch.file());
    reg::Hive hive;
    EXPECT_EQ(store.read(hive), reg::kCorrupt);
    bool ran = false;
    EXPECT_EQ(store.update([&](reg::Hive&) {
        ran = true;
        return std::uint32_t{0};
    }),
              reg::kCorrupt);
    EXPECT_FALSE(ran);
    EXPECT_EQ(scratch.text(), damaged);
}

TEST(RegistryStoreFile, AStoreWrittenElsewhereIsReadAsItIsNow)
{
    // What a change or read of this process keeps is never taken for a
    // store that another writer replaced, even with a file of the same
    // length.
    zvk::test::ScratchRegistry scratch;
    reg::RegistryStore store(scratch.file());
    const Bytes one{1};
    ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("K", "v", reg::kRegBinary, one.data(), 1); }),
              reg::kOk);
    reg::Hive hive;
    ASSERT_EQ(store.read(hive), reg::kOk);
    scratch.write("zvk-registry 1\nkey K\nvalue 3 02 v\n");
    ASSERT_EQ(store.read(hive), reg::kOk);
    EXPECT_EQ(valueOf(hive, "K", "v").data, Bytes{2});
    std::shared_ptr<const reg::Hive> shared;
    ASSERT_EQ(store.read(shared), reg::kOk);
    EXPECT_EQ(valueOf(*shared, "K", "v").data, Bytes{2});
    // A change starts from the file as it is, too.
    ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("K", "w", reg::kRegBinary, one.data(), 1); }),
              reg::kOk);
    EXPECT_EQ(scratch.text(), "zvk-registry 1\nkey K\nvalue 3 02 v\nvalue 3 01 w\n");
    scratch.write("zvk-registry 1\nkey K\nvalue 3 0 broken\n");
    EXPECT_EQ(store.read(hive), reg::kCorrupt);
    EXPECT_EQ(store.read(shared), reg::kCorrupt);
}

TEST(RegistryStoreFile, ASharedTreeStaysAsReadWhileTheStoreChanges)
{
    zvk::test::ScratchRegistry scratch;
    reg::RegistryStore store(scratch.file());
    const Bytes one{1}, two{2};
    ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("K", "v", reg::kRegBinary, one.data(), 1); }),
              reg::kOk);
    std::shared_ptr<const reg::Hive> before;
    ASSERT_EQ(store.read(before), reg::kOk);
    ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("K", "v", reg::kRegBinary, two.data(), 1); }),
              reg::kOk);
    EXPECT_EQ(valueOf(*before, "K", "v").data, one);
    std::shared_ptr<const reg::Hive> after;
    ASSERT_EQ(store.read(after), reg::kOk);
    EXPECT_EQ(valueOf(*after, "K", "v").data, two);
    // A change that fails leaves the store and what readers hold alone.
    EXPECT_EQ(store.update([&](reg::Hive& h) {
        h.setValue("K", "v", reg::kRegBinary, one.data(), 1);
        return std::uint32_t{87};
    }),
              87u);
    EXPECT_EQ(valueOf(*after, "K", "v").data, two);
    reg::Hive hive;
    ASSERT_EQ(store.read(hive), reg::kOk);
    EXPECT_EQ(valueOf(hive, "K", "v").data, two);
}

TEST(RegistryStoreFile, AChangeThatLeavesTheTreeAsItWasWritesNothing)
{
    // Files with escapes this code would not make (a letter written as
    // "%4B") and files it wrote itself: a change that ends with the same
    // tree leaves the file untouched, one that does not rewrites it.
    zvk::test::ScratchRegistry scratch;
    reg::RegistryStore store(scratch.file());
    const Bytes one{1}, two{2};
    const std::string cases[] = {"zvk-registry 1\nkey %4B\nvalue 3 01 %76\n", "zvk-registry 1\nkey K\nvalue 3 01 v\n"};
    for (const std::string& text : cases) {
        scratch.write(text);
        struct stat st {};
        ASSERT_EQ(::stat(scratch.file().c_str(), &st), 0);
        const ino_t inode = st.st_ino;
        ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("k", "V", reg::kRegBinary, one.data(), 1); }),
                  reg::kOk);
        ASSERT_EQ(store.update([&](reg::Hive& h) { return h.createKey("K"); }), reg::kOk);
        EXPECT_EQ(scratch.text(), text);
        ASSERT_EQ(::stat(scratch.file().c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inode) << text;
        ASSERT_EQ(store.update([&](reg::Hive& h) { return h.setValue("K", "v", reg::kRegBinary, two.data(), 1); }),
                  reg::kOk);
        EXPECT_EQ(scratch.text(), "zvk-registry 1\nkey K\nvalue 3 02 v\n") << text;
    }
}

TEST(RegistryStoreFile, ThreadsReadingAndChangingSeeOnlyWholeTrees)
{
    // Two writers set a pair of values to the same number in each change;
    // two readers (one sharing trees, one copying them) must never see the
    // pair apart, and no writer's change is lost.
    zvk::test::ScratchRegistry scratch;
    constexpr std::uint8_t kRounds = 8;
    std::atomic<bool> torn{false};
    std::atomic<int> writersLeft{2};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            reg::RegistryStore store(scratch.file());
            const std::string key = "K\\" + std::to_string(w);
            for (std::uint8_t i = 1; i <= kRounds; ++i)
                EXPECT_EQ(store.update([&](reg::Hive& h) {
                    std::uint32_t s = h.setValue(key, "a", reg::kRegBinary, &i, 1);
                    return s != reg::kOk ? s : h.setValue(key, "b", reg::kRegBinary, &i, 1);
                }),
                          reg::kOk);
            --writersLeft;
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&, r] {
            reg::RegistryStore store(scratch.file());
            while (writersLeft > 0) {
                std::shared_ptr<const reg::Hive> shared;
                reg::Hive copy;
                const reg::Hive* hive = &copy;
                if (r == 0) {
                    ASSERT_EQ(store.read(shared), reg::kOk);
                    hive = shared.get();
                } else {
                    ASSERT_EQ(store.read(copy), reg::kOk);
                }
                for (const reg::Key& k : hive->keys()) {
                    reg::Value a, b;
                    if (hive->queryValue(k.path, "a", a) == reg::kOk &&
                        (hive->queryValue(k.path, "b", b) != reg::kOk || a.data != b.data))
                        torn = true;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(torn);
    reg::Hive hive;
    ASSERT_EQ(reg::RegistryStore(scratch.file()).read(hive), reg::kOk);
    for (const char* key : {"K\\0", "K\\1"})
        EXPECT_EQ(valueOf(hive, key, "b").data, Bytes{kRounds}) << key;
}

TEST(RegistryStatus, ErrnoValuesMapToThePlatformsCodes)
{
    const std::pair<int, std::uint32_t> cases[] = {
        {0, 0},      {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},         {EPERM, 5},   {EROFS, 5},
        {ENOMEM, 8}, {EEXIST, 183}, {EINVAL, 87}, {ENAMETOOLONG, 161}, {ENOSPC, 31},
    };
    for (const auto& [error, code] : cases)
        EXPECT_EQ(zvk::platform::win32FromErrno(error), code) << error;
    errno = EACCES;
    EXPECT_EQ(zvk::platform::lastWin32Error(), 5u);
    EXPECT_EQ(zvk::platform::winErrorText(1015), "The configuration registry database is corrupt.");
}

} // namespace
