// "TLang.xml": the translation cache written and read back.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <random>

#include "evlink9/translation.h"
#include "support/kill_trials.h"
#include "file_support.h"
#include "zvkevents/client/places.h"

namespace {

using evtest::ScratchDir;

// Every document starts with this declaration, and every line ends in CR LF.
const std::string kHeader = "<?m_xmlTrans version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

TEST(Translation, EmptyCacheFile)
{
    CTranslationCache cache;
    // With no RIDs the VersionInfo element is self-closing, and no LangInfo follows.
    EXPECT_EQ(cache.Document(), kHeader + "<Trans>\r\n<VersionInfo Version=\"0\" Count=\"0\"/>\r\n</Trans>\r\n");
}

TEST(Translation, GoldenDocument)
{
    CTranslationCache cache;
    cache.version = 3;
    cache.count = 2;
    // An all-ones RID is written as a signed number, "-1".
    cache.rids = {7, 0xFFFFFFFFFFFFFFFFull};
    cache.translations[{5, 1033, "Файл", 2}] = "File";
    cache.translations[{5, 1033, "a<&>'\"b", 2}] = "x\"y";
    cache.translations[{6, 1033, "Да", 1}] = "Yes";
    cache.translations[{5, 1087, "Да", 3}] = "Иә";
    // Languages come in ascending order, and programs ascend within each language. Within a
    // program the entries follow byte order of ValueRus, so the ASCII "a<&>…" comes before "Файл".
    // All five special characters are escaped.
    EXPECT_EQ(cache.Document(),
              kHeader + "<Trans>\r\n"
                        "<VersionInfo Version=\"3\" Count=\"2\">\r\n"
                        "<MaxRIDs RID=\"7\"/>\r\n"
                        "<MaxRIDs RID=\"-1\"/>\r\n"
                        "</VersionInfo>\r\n"
                        "<LangInfo LangID=\"1033\">\r\n"
                        "<ProgInfo ProgID=\"5\">\r\n"
                        "<TransElem ValueRus=\"a&lt;&amp;&gt;&apos;&quot;b\" Ver=\"2\" ValueLang=\"x&quot;y\"/>\r\n"
                        "<TransElem ValueRus=\"Файл\" Ver=\"2\" ValueLang=\"File\"/>\r\n"
                        "</ProgInfo>\r\n"
                        "<ProgInfo ProgID=\"6\">\r\n"
                        "<TransElem ValueRus=\"Да\" Ver=\"1\" ValueLang=\"Yes\"/>\r\n"
                        "</ProgInfo>\r\n"
                        "</LangInfo>\r\n"
                        "<LangInfo LangID=\"1087\">\r\n"
                        "<ProgInfo ProgID=\"5\">\r\n"
                        "<TransElem ValueRus=\"Да\" Ver=\"3\" ValueLang=\"Иә\"/>\r\n"
                        "</ProgInfo>\r\n"
                        "</LangInfo>\r\n"
                        "</Trans>\r\n");
}

TEST(Translation, SavedCacheReadsBack)
{
    ScratchDir dir;
    CTranslationCache cache;
    // Negative version, all-ones ProgID, negative LangID, a newline, control and 0xff bytes and
    // empty strings must all survive a save and a load.
    cache.version = -4;
    cache.count = 9;
    cache.rids = {1, 0xFFFFFFFFFFFFFFFFull};
    cache.translations[{0xFFFFFFFFFFFFFFFFull, -5, "line\nbreak", 1}] = "t\x01\xff";
    cache.translations[{1, 1049, "", 0}] = "";
    const std::string path = dir.file("TLang.xml");
    ASSERT_EQ(cache.Save(path), 1);
    // A newly created file gets mode 0600.
    EXPECT_EQ(evtest::ModeOf(path), 0600u);

    CTranslationCache back;
    // Keys compare without Ver, so the loaded entry matches this key. Only the value is replaced,
    // and 99 stays.
    back.translations[{1, 1049, "", 99}] = "old"; // replaced, its Ver kept
    ASSERT_EQ(back.Load(path), 1);
    EXPECT_EQ(back.version, -4);
    EXPECT_EQ(back.count, 9);
    EXPECT_EQ(back.rids, cache.rids);
    ASSERT_EQ(back.translations.size(), 2u);
    // Map order puts the entry with LangID -5 first.
    const auto first = back.translations.begin();
    EXPECT_EQ(first->first.LangID, -5);
    EXPECT_EQ(first->first.ProgID, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(first->first.ValueRus, "line\nbreak");
    EXPECT_EQ(first->second, "t\x01\xff");
    const auto second = std::next(first);
    EXPECT_EQ(second->first.Ver, 99);
    EXPECT_EQ(second->second, "");
}

TEST(Translation, BareFirstEntryIsWrittenButNotReadBack)
{
    ScratchDir dir;
    CTranslationCache cache;
    cache.translations[{0, 0, "bare", 0}] = "b";
    cache.translations[{1, 1049, "k", 0}] = "v";
    const std::string doc = cache.Document();
    // An entry with ProgID 0 and LangID 0 is written right after VersionInfo, with no LangInfo or
    // ProgInfo around it, and Load drops it.
    EXPECT_NE(doc.find("<VersionInfo Version=\"0\" Count=\"0\"/>\r\n<TransElem ValueRus=\"bare\""), std::string::npos);
    CTranslationCache back;
    ASSERT_EQ(back.Load(dir.write("TLang.xml", doc)), 1);
    ASSERT_EQ(back.translations.size(), 1u);
    EXPECT_EQ(back.translations.begin()->first.ValueRus, "k");
}

TEST(Translation, KeysDifferingOnlyInVersionAreOne)
{
    TransMap m;
    // emplace does not replace an equal key, and Ver is not part of equality. The first key, with
    // Ver 5, and its value stay.
    m.emplace(TransKey{1, 2, "a", 5}, "first");
    m.emplace(TransKey{1, 2, "a", 6}, "second");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first.Ver, 5);
    EXPECT_EQ(m.begin()->second, "first");
}

TEST(Translation, LineEndsReadAlikeAndEarlyLanguagesAreSkipped)
{
    ScratchDir dir;
    // A LangInfo that comes before VersionInfo is skipped, and only the later one with LangID 1049
    // is read.
    const std::string body =
        "<Trans>\n<LangInfo LangID=\"1\"><ProgInfo ProgID=\"1\"><TransElem ValueRus=\"skipped\" Ver=\"1\" "
        "ValueLang=\"x\"/></ProgInfo></LangInfo>\n<VersionInfo Version=\"2\" Count=\"1\"/>\n<LangInfo "
        "LangID=\"1049\">\n<ProgInfo ProgID=\"3\">\n<TransElem ValueRus=\"a\" Ver=\"2\" ValueLang=\"b\"/>\n"
        "</ProgInfo>\n</LangInfo>\n</Trans>\n";
    // LF, CR LF and CR CR LF line ends must all give the same result.
    for (const std::string& eol : {std::string("\n"), std::string("\r\n"), std::string("\r\r\n")}) {
        // A declaration without version or encoding attributes is accepted.
        std::string text = "<?m_xmlTrans?>\n" + body;
        std::string converted;
        for (char c : text)
            converted += c == '\n' ? eol : std::string(1, c);
        CTranslationCache cache;
        ASSERT_EQ(cache.Load(dir.write("TLang.xml", converted)), 1);
        EXPECT_EQ(cache.version, 2);
        ASSERT_EQ(cache.translations.size(), 1u);
        EXPECT_EQ(cache.translations.begin()->first.ValueRus, "a");
        EXPECT_EQ(cache.translations.begin()->second, "b");
    }
}

TEST(Translation, MissingOrForeignFilesLeaveAnEmptyState)
{
    ScratchDir dir;
    CTranslationCache cache;
    cache.version = 5;
    cache.rids = {1};
    // A missing file returns 0 and resets the version and RIDs, not only the translations.
    EXPECT_EQ(cache.Load(dir.file("none.xml")), 0);
    EXPECT_EQ(cache.version, 0);
    EXPECT_TRUE(cache.rids.empty());
    // A root other than Trans returns 0, and so does a document with mismatched tags.
    EXPECT_EQ(cache.Load(dir.write("other.xml", "<Other/>")), 0);
    EXPECT_EQ(cache.Load(dir.write("bad.xml", "<Trans><a></Trans>")), 0);
}

TEST(Translation, DefaultPathIsTheCurrentDirectory)
{
    // The path is the directory set here joined with "/TLang.xml". An empty setting still gives a
    // path ending in that name.
    evlink::SetCurrentDirectory("/some/where");
    EXPECT_EQ(CTranslationCache::DefaultPath(), "/some/where/TLang.xml");
    evlink::SetCurrentDirectory("");
    EXPECT_NE(CTranslationCache::DefaultPath().find("/TLang.xml"), std::string::npos);
}

TEST(Translation, FailedSaveKeepsTheOldFileAndPermissions)
{
    ScratchDir dir;
    const std::string path = dir.write("TLang.xml", "old contents");
    ::chmod(path.c_str(), 0640);
    CTranslationCache cache;
    // One 4096-byte entry makes the document far larger than the 100-byte limit.
    cache.translations[{1, 1, std::string(4096, 'x'), 1}] = "y";
    // A file size limit makes every write of more than 100 bytes fail, for
    // root too.
    const int status = evtest::InChild([&] {
        // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        // Status 2 separates a failed setup from Save's own results, and status 0 means Save
        // returned 0.
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        return cache.Save(path) == 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    // The old contents survive the failed save, and the directory still holds one entry. So the
    // new document goes to a temporary file that is removed on failure.
    EXPECT_EQ(ScratchDir::readFile(path), "old contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}),
              1); // no temporary left
    // A rewrite keeps the permissions of the old file.
    ASSERT_EQ(cache.Save(path), 1);
    // This save runs in the parent without the limit, and it keeps the 0640 mode of the file it
    // replaces.
    EXPECT_EQ(evtest::ModeOf(path), 0640u);
}

// A process killed while it writes the cache leaves the old cache or the
// new one, never a part, and its temporary file goes at the next save.
TEST(Translation, ASaveKilledAtAnyMomentLeavesAWholeCache)
{
    ScratchDir dir;
    const std::string path = dir.file("TLang.xml");
    CTranslationCache small, large;
    small.version = 1;
    large.version = 2;
    // Three thousand entries make the large save take long enough to be killed part way.
    for (int i = 0; i < 3000; ++i)
        large.translations[{1, 1033, "text " + std::to_string(i), 1}] = std::string(40, 'x');
    ASSERT_EQ(small.Save(path), 1);
    std::mt19937 random(std::random_device{}());
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        // Odd trials write the small cache and even trials the large one, so each kill interrupts
        // a replacement of the other cache.
        const CTranslationCache& next = trial % 2 ? small : large;
        ASSERT_TRUE(zvk::test::killWriterAtRandom([&] { next.Save(path); }, random, 20000));
        CTranslationCache read;
        ASSERT_EQ(read.Load(path), 1);
        // The version tells which whole cache is on disk: 1 with no entries, or 2 with all 3000.
        EXPECT_TRUE(read.version == 1 ? read.translations.empty() : read.translations.size() == 3000u);
        // The next save takes away what the killed writer left.
        ASSERT_EQ(read.Save(path), 1);
        // The save that follows the kill must leave no temporary file in the directory.
        EXPECT_TRUE(zvk::test::temporariesIn(dir.path()).empty());
    }
}

} // namespace
