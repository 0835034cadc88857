// The offline event buffer file: layout, round trips, concurrent writers,
// failures that keep what was there.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fcntl.h>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "evlink9/cxml.h"
#include "file_support.h"
#include "support/kill_trials.h"
#include "zvkevents/client/eventbuffer.h"
#include "zvkevents/client/places.h"

namespace {

using evlink::CEventBuffer;
using evtest::ScratchDir;

const std::string kHeader = "<?m_xmlParser version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

Message Event(std::int32_t code, std::vector<std::string> params = {})
{
    Message m;
    m.Code = code;
    m.Params.assign(params.begin(), params.end());
    m.User = "user";
    m.Host = "host";
    m.Time = 100;
    m.Line = 7;
    m.File = "f.cpp";
    m.Language = 1049;
    return m;
}

// Every event of the file, delivered and so taken out of it.
std::vector<Message> TakeAll(CEventBuffer& buffer)
{
    std::vector<Message> out;
    buffer.Replay([&](const Message& m) {
        out.push_back(m);
        return true;
    });
    return out;
}
std::vector<Message> TakeAll(CEventBuffer&& buffer) { return TakeAll(buffer); }

struct Logged {
    std::vector<std::string> lines;
    CEventBuffer::LogFn fn()
    {
        return [this](const std::string& l) { lines.push_back(l); };
    }
};

TEST(EventBuffer, GoldenFileThenMixedLineEndsAfterLoad)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    CEventBuffer buffer(path);
    ASSERT_TRUE(buffer.Add(Event(5, {"p1", "a\"<&>'"})));
    const std::string first = kHeader +
                              "<ZVKConfig>\r\n"
                              "<Message User=\"user\" Host=\"host\" Pattern=\"5\" UserTime=\"100\" NumLine=\"7\" "
                              "NameFile=\"f.cpp\" CodePage=\"1049\">\r\n"
                              "<Parametr Value=\"p1\"/>\r\n"
                              "<Parametr Value=\"a&quot;&lt;&amp;&gt;&apos;\"/>\r\n"
                              "</Message>\r\n"
                              "</ZVKConfig>\r\n";
    EXPECT_EQ(ScratchDir::readFile(path), first);
    EXPECT_EQ(evtest::ModeOf(path), 0600u);

    // The file is read without its CRs; the new lines carry CR LF.
    Message second = Event(-6);
    const std::uint8_t bytes[] = {1, 2, 255};
    second.Data.Assign(3, bytes, false);
    ASSERT_TRUE(buffer.Add(second));
    std::string expected;
    for (char c : first)
        if (c != '\r')
            expected += c;
    expected.insert(expected.find("</ZVKConfig>"),
                    "<Message User=\"user\" Host=\"host\" Pattern=\"-6\" UserTime=\"100\" NumLine=\"7\" "
                    "NameFile=\"f.cpp\" CodePage=\"1049\" Data=\"{BLOB Length 3 : 0x01, 0x02, 0xFF}\"/>\r\n");
    EXPECT_EQ(ScratchDir::readFile(path), expected);
}

TEST(EventBuffer, EventsRoundTripWithArbitraryBytes)
{
    ScratchDir dir;
    CEventBuffer buffer(dir.file("b.xml"));
    std::string every;
    for (int c = 1; c < 256; ++c)
        if (c != '\r') // a line end of the file: dropped when it is read
            every += static_cast<char>(c);
    std::vector<Message> in{Event(1, {every, "", "ZVKConfig", "</ZVKConfig>\n"}), Event(2), Event(3, {"x"})};
    in[1].User = "пользователь";
    in[1].File = "C:\\src\\a.cpp";
    in[2].Data.Assign(2, "\x00\x7f", false);
    for (const Message& m : in)
        ASSERT_TRUE(buffer.Add(m));

    const std::vector<Message> out = TakeAll(buffer);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].Code, in[i].Code);
        EXPECT_EQ(std::vector<std::string>(out[i].Params.begin(), out[i].Params.end()),
                  std::vector<std::string>(in[i].Params.begin(), in[i].Params.end()));
        EXPECT_EQ(out[i].User, in[i].User);
        EXPECT_EQ(out[i].Host, in[i].Host);
        EXPECT_EQ(out[i].Time, in[i].Time);
        EXPECT_EQ(out[i].Line, in[i].Line);
        EXPECT_EQ(out[i].File, in[i].File);
        EXPECT_EQ(out[i].Language, in[i].Language);
        EXPECT_EQ(out[i].OwnerID, 0u);
        ASSERT_EQ(out[i].Data.Length(), in[i].Data.Length());
        if (in[i].Data.Length()) {
            EXPECT_EQ(std::memcmp(out[i].Data.Data(), in[i].Data.Data(), in[i].Data.Length()), 0);
        }
    }
    // The file keeps only the declaration line; nothing is taken twice.
    EXPECT_EQ(ScratchDir::readFile(dir.file("b.xml")), kHeader.substr(0, kHeader.size() - 2) + "\n");
    EXPECT_TRUE(TakeAll(buffer).empty());
    // A buffer emptied that way takes new events.
    ASSERT_TRUE(buffer.Add(Event(9)));
    const std::vector<Message> again = TakeAll(buffer);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].Code, 9);
}

// The codes of the events in the file as it is now, read past the lock.
std::vector<std::int32_t> CodesInFile(const std::string& path)
{
    CXml x;
    std::vector<std::int32_t> codes;
    if (!x.Load(path.c_str()) || !x.FindElement("ZVKConfig"))
        return codes;
    while (x.FindChild("Message")) {
        x.EnterElement();
        codes.push_back(std::atoi(x.GetAttribute("Pattern").c_str()));
        x.LeaveElement();
    }
    return codes;
}

std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to)
{
    std::vector<std::int32_t> r;
    for (std::int32_t c = from; c < to; ++c)
        r.push_back(c);
    return r;
}

TEST(EventBuffer, EventsLeaveTheFileOnlyAfterTheyAreDelivered)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    CEventBuffer buffer(path);
    std::vector<Message> in;
    for (int i = 0; i < 150; ++i)
        in.push_back(Event(i, {"p" + std::to_string(i)}));
    ASSERT_TRUE(buffer.Add(in));
    std::vector<std::int32_t> delivered;
    const std::size_t n = buffer.Replay(
        [&](const Message& m) {
            // Whatever happens now, every event not yet delivered is in the
            // file, and at most one batch besides.
            const std::int32_t stored = m.Code / 10 * 10;
            EXPECT_EQ(CodesInFile(path), Range(stored, 150)) << m.Code;
            delivered.push_back(m.Code);
            return true;
        },
        10);
    EXPECT_EQ(n, 150u);
    EXPECT_EQ(delivered, Range(0, 150));
    EXPECT_TRUE(CodesInFile(path).empty());
    EXPECT_EQ(ScratchDir::readFile(path), kHeader.substr(0, kHeader.size() - 2) + "\n");
}

TEST(EventBuffer, ALargeFileIsRewrittenABoundedNumberOfTimes)
{
    // With a fixed batch every rewrite copies what is left, so the work of a
    // replay grows with the square of the file; the batch grows with the
    // file instead, and every event is still delivered or in the file.
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    CEventBuffer buffer(path);
    constexpr std::int32_t kEvents = 4000;
    std::vector<Message> in;
    for (std::int32_t i = 0; i < kEvents; ++i)
        in.push_back(Event(i));
    ASSERT_TRUE(buffer.Add(in));
    const std::size_t batch = CEventBuffer::BatchFor(kEvents);
    EXPECT_GT(batch, CEventBuffer::kReplayBatch);

    auto sizeOf = [&] { return std::filesystem::file_size(path); };
    std::uintmax_t size = sizeOf();
    std::int32_t stored = 0; // the first event in the file
    int rewrites = 0;
    const std::size_t n = buffer.Replay([&](const Message& m) {
        if (const std::uintmax_t now = sizeOf(); now != size) {
            // Rewritten since the last event: the file holds exactly those
            // not yet delivered.
            size = now;
            ++rewrites;
            const std::vector<std::int32_t> codes = CodesInFile(path);
            EXPECT_EQ(codes, Range(m.Code, kEvents)) << m.Code;
            stored = m.Code;
        }
        // Never more than one batch both delivered and in the file.
        EXPECT_LT(static_cast<std::size_t>(m.Code - stored), batch) << m.Code;
        return true;
    });
    EXPECT_EQ(n, static_cast<std::size_t>(kEvents));
    EXPECT_TRUE(CodesInFile(path).empty());
    ++rewrites; // the last one, after the last event
    EXPECT_LE(rewrites, static_cast<int>(CEventBuffer::kMaxRewrites));
}

TEST(EventBuffer, TheBatchIsAtLeastTheOneAskedForAndGrowsWithTheFile)
{
    const struct {
        std::size_t events, least, batch;
    } cases[] = {
        {0, 64, 64},     {300, 64, 64},      {1024, 64, 64}, {1025, 64, 65},
        {3791, 64, 237}, {100000, 64, 6250}, {150, 10, 10},  {5, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CEventBuffer::BatchFor(c.events, c.least), c.batch) << c.events << " events, at least " << c.least;
}

TEST(EventBuffer, AnEventThatIsNotDeliveredStaysWithThoseBehindIt)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "send throws" : "send refuses");
        ScratchDir dir;
        const std::string path = dir.file("BufferMesage.xml");
        CEventBuffer buffer(path);
        std::vector<Message> in;
        for (int i = 0; i < 30; ++i)
            in.push_back(Event(i, {"p", std::to_string(i)}));
        in[25].Data.Assign(2, "\x01\x02", false);
        ASSERT_TRUE(buffer.Add(in));
        const std::string before = ScratchDir::readFile(path);
        auto send = [&](const Message& m) {
            if (m.Code == 23) {
                if (throws)
                    throw std::runtime_error("lost connection");
                return false;
            }
            return true;
        };
        if (throws)
            EXPECT_THROW(buffer.Replay(send, 10), std::runtime_error);
        else
            EXPECT_EQ(buffer.Replay(send, 10), 23u);
        EXPECT_EQ(CodesInFile(path), Range(23, 30));
        // What is left is the old text of those events, byte for byte.
        // (The file is read without its CRs, and written back so.)
        const std::string after = ScratchDir::readFile(path);
        std::string tail = before.substr(before.find("<Message User=\"user\" Host=\"host\" Pattern=\"23\""));
        tail.erase(std::remove(tail.begin(), tail.end(), '\r'), tail.end());
        EXPECT_EQ(after.substr(after.find("<Message ")), tail);
        const std::vector<Message> rest = TakeAll(buffer);
        ASSERT_EQ(rest.size(), 7u);
        EXPECT_EQ(rest[2].Data.Length(), 2u);
        EXPECT_EQ(std::vector<std::string>(rest[0].Params.begin(), rest[0].Params.end()),
                  (std::vector<std::string>{"p", "23"}));
    }
}

TEST(EventBuffer, AReplayWhoseRewriteFailsStopsAndKeepsTheFile)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    std::vector<Message> in;
    for (int i = 0; i < 40; ++i)
        in.push_back(Event(i));
    ASSERT_TRUE(CEventBuffer(path).Add(in));
    const std::string before = ScratchDir::readFile(path);
    const int status = evtest::InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100}; // no rewrite fits
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        Logged logged;
        CEventBuffer buffer(path, logged.fn());
        int sent = 0;
        if (buffer.Replay([&](const Message&) { return ++sent > 0; }, 16) != 16 || sent != 16)
            return 3;
        return logged.lines.size() == 1 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    // The batch that was sent is sent again next time; nothing is lost.
    EXPECT_EQ(ScratchDir::readFile(path), before);
    EXPECT_TRUE(zvk::test::temporariesIn(dir.path()).empty());
}

TEST(EventBuffer, DataTextReadsEveryHexByte)
{
    const struct {
        const char* text;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"{BLOB Length 3 : 0x01, 0x02, 0xFF}", {1, 2, 255}},
        {"{BLOB Length 2 : 0x, 0x41}", {0x41}}, // "0x" without digits is skipped
        {"{BLOB Length 1 : 0xg1}", {}},
        {"{BLOB Length 1 : 0xa}", {0x0a}},
        {"{BLOB Length 1 : 0x123}", {0x12}},
        {"0x01 without the marker", {}},
        {"", {}},
        {"{BLOB Length 1 : 0x", {}},
    };
    for (const auto& c : cases) {
        const ucBLOBrpc b = CEventBuffer::ParseDataText(c.text);
        EXPECT_EQ(std::vector<std::uint8_t>(b.Data(), b.Data() + b.Length()), c.bytes) << c.text;
    }
}

TEST(EventBuffer, TwoProcessesAddingAtOnceLoseNothing)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            CEventBuffer buffer(path);
            // Each write is synced to the disk: a few hundred keep it quick.
            for (int i = 0; i < 150; ++i)
                if (!buffer.Add(Event(k * 1000 + i, {"p"})))
                    ::_exit(1);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<Message> out = TakeAll(CEventBuffer(path));
    ASSERT_EQ(out.size(), 300u);
    // Each process's events keep their order.
    int next[2] = {0, 0};
    for (const Message& m : out) {
        const int k = m.Code / 1000;
        EXPECT_EQ(m.Code % 1000, next[k]++);
    }
}

TEST(EventBuffer, FailedWriteKeepsTheOldFileAndLogs)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    ASSERT_TRUE(CEventBuffer(path).Add(Event(1)));
    ::chmod(path.c_str(), 0640);
    const std::string before = ScratchDir::readFile(path);
    const int status = evtest::InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        Logged logged;
        CEventBuffer buffer(path, logged.fn());
        if (buffer.Add(Event(2)))
            return 3;
        // The writer names a short write "no space" or passes the
        // system's "file too large" on.
        auto line = [](int error) {
            return "x_EvSys JUPClient::AddInBuffer - Error (" + std::to_string(error) + ") in proccess parsing XML";
        };
        if (logged.lines.size() != 1 || (logged.lines[0] != line(EFBIG) && logged.lines[0] != line(ENOSPC)))
            return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ScratchDir::readFile(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}),
              2); // the file and its lock file
    // A rewrite keeps the file's permissions.
    ASSERT_TRUE(CEventBuffer(path).Add(Event(3)));
    EXPECT_EQ(evtest::ModeOf(path), 0640u);
}

TEST(EventBuffer, MissingFolderIsLogged)
{
    ScratchDir dir;
    Logged logged;
    CEventBuffer buffer(dir.file("no/such/BufferMesage.xml"), logged.fn());
    EXPECT_FALSE(buffer.Add(Event(1)));
    EXPECT_EQ(logged.lines.size(), 1u);
}

TEST(EventBuffer, MalformedFileIsSetAsideNotOverwritten)
{
    ScratchDir dir;
    const std::string path = dir.write("BufferMesage.xml", "<ZVKConfig><Message User=\"u\"></ZVKConfig>");
    CEventBuffer buffer(path);
    EXPECT_TRUE(TakeAll(buffer).empty()); // left as it is
    EXPECT_EQ(ScratchDir::readFile(path), "<ZVKConfig><Message User=\"u\"></ZVKConfig>");

    ASSERT_TRUE(buffer.Add(Event(4)));
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("BufferMesage.xml.bad.", 0) == 0)
            aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ScratchDir::readFile(aside[0]), "<ZVKConfig><Message User=\"u\"></ZVKConfig>");
    const std::vector<Message> out = TakeAll(buffer);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Code, 4);

    // An empty file is simply started anew.
    const std::string empty = dir.write("empty.xml", "");
    ASSERT_TRUE(CEventBuffer(empty).Add(Event(5)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}),
              5); // buffer, its lock, the set-aside file, empty.xml and its lock
}

TEST(EventBuffer, FileTooLargeToReadIsSetAside)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0); // sparse: 2 GiB, nothing written
    ::close(fd);
    CEventBuffer buffer(path);
    ASSERT_TRUE(buffer.Add(Event(8)));
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("BufferMesage.xml.bad.", 0) == 0) {
            ++aside;
            EXPECT_EQ(e.file_size(), std::uintmax_t{1} << 31);
        }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(TakeAll(buffer).size(), 1u);
}

TEST(EventBuffer, DefaultPathLiesBesideTheProgram)
{
    evlink::SetProgramDirectory("/opt/app");
    EXPECT_EQ(evlink::DefaultBufferPath(), "/opt/app/Message/BufferMesage.xml");
}

// A process killed while it adds events leaves every event it had stored,
// in a file that reads whole; its temporary file goes at the next write.
TEST(EventBuffer, AnAddKilledAtAnyMomentLeavesAWholeFile)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    std::mt19937 random(std::random_device{}());
    std::size_t before = 0;
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        ASSERT_TRUE(zvk::test::killWriterAtRandom(
            [&] { CEventBuffer(path).Add(std::vector<Message>(20, Event(trial, {std::string(100, 'p')}))); }, random,
            20000));
        const std::vector<std::int32_t> codes = CodesInFile(path);
        EXPECT_GE(codes.size(), before);  // nothing stored before is gone
        EXPECT_EQ(codes.size() % 20, 0u); // whole writes only
        if (codes.size() > 2000)          // kept small: start over
            std::filesystem::remove(path);
        ASSERT_TRUE(CEventBuffer(path).Add(std::vector<Message>{}));
        before = CodesInFile(path).size();
        EXPECT_TRUE(zvk::test::temporariesIn(dir.path()).empty());
    }
}

// The comparison of what an Add writes with what it wrote before: a second
// file gets the same Adds, each from a process of its own, which has never
// seen that file and so parses it as a process started anew does.
struct TwinFiles {
    ScratchDir dir;
    std::string here = dir.file("BufferA.xml");  // added to by this process
    std::string fresh = dir.file("BufferB.xml"); // by a new process each time

    // Adds to both; false when they wrote different bytes or told different
    // results.
    ::testing::AssertionResult add(const std::vector<Message>& events)
    {
        const bool stored = CEventBuffer(here, [](const std::string&) {}).Add(events);
        const int status =
            evtest::InChild([&] { return CEventBuffer(fresh, [](const std::string&) {}).Add(events) ? 1 : 0; });
        if (status != (stored ? 1 : 0))
            return ::testing::AssertionFailure() << "stored " << stored << ", a new process " << status;
        return same();
    }

    ::testing::AssertionResult same() const
    {
        if (std::filesystem::exists(here) != std::filesystem::exists(fresh))
            return ::testing::AssertionFailure() << "only one of the files exists";
        if (std::filesystem::exists(here) && ScratchDir::readFile(here) != ScratchDir::readFile(fresh))
            return ::testing::AssertionFailure() << "this process wrote\n"
                                                 << ScratchDir::readFile(here) << "\na new process\n"
                                                 << ScratchDir::readFile(fresh);
        if (setAside(here) != setAside(fresh))
            return ::testing::AssertionFailure() << "different files set aside";
        return ::testing::AssertionSuccess();
    }

    // The contents of the files set aside from `path`.
    std::vector<std::string> setAside(const std::string& path) const
    {
        const std::string prefix = std::filesystem::path(path).filename().string() + ".bad.";
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back(ScratchDir::readFile(e.path().string()));
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string RandomText(std::mt19937& random)
{
    static const std::string pieces[] = {"a",          "Z",          "0",        " ",         "\"",
                                         "'",          "<",          ">",        "&",         "&amp;",
                                         "\r",         "\n",         "\r\n",     "\t",        std::string(1, '\0'),
                                         "/",          "=",          "?",        "!",         "]]>",
                                         "<!--",       "Документ №", "\xff\xfe", "ZVKConfig", "</ZVKConfig>",
                                         "</Message>", "/>"};
    std::string text;
    for (int n = static_cast<int>(random() % 6); n > 0; --n)
        text += pieces[random() % std::size(pieces)];
    return text;
}

Message RandomEvent(std::mt19937& random)
{
    auto number = [&]() -> std::int32_t {
        switch (random() % 5) {
        case 0:
            return 0;
        case 1:
            return std::numeric_limits<std::int32_t>::min();
        case 2:
            return std::numeric_limits<std::int32_t>::max();
        default:
            return static_cast<std::int32_t>(random());
        }
    };
    Message m;
    m.Code = number();
    m.Time = number();
    m.Line = number();
    m.Language = number();
    m.User = RandomText(random);
    m.Host = RandomText(random);
    m.File = RandomText(random);
    for (int n = static_cast<int>(random() % 4); n > 0; --n)
        m.Params.push_back(RandomText(random));
    if (random() % 4 == 0) {
        std::string bytes;
        for (int n = static_cast<int>(random() % 5); n > 0; --n)
            bytes += static_cast<char>(random());
        m.Data.Assign(static_cast<std::uint32_t>(bytes.size()), bytes.data(), false);
    }
    return m;
}

std::vector<Message> RandomEvents(std::mt19937& random)
{
    static const int counts[] = {0, 1, 1, 1, 2, 3, 40};
    std::vector<Message> events;
    for (int n = counts[random() % std::size(counts)]; n > 0; --n)
        events.push_back(RandomEvent(random));
    return events;
}

// Adds one after the other write, byte for byte, what a process that reads
// the file for the first time writes, whatever the events and whatever the
// file held before the first.
TEST(EventBuffer, AddsOneAfterTheOtherWriteWhatANewProcessWrites)
{
    const struct {
        const char* name;
        bool exists;
        std::string text;
    } starts[] = {
        {"no file", false, ""},
        {"an empty file", true, ""},
        {"an empty root", true, kHeader + "<ZVKConfig/>\r\n"},
        {"nothing between the root's tags", true, "<ZVKConfig></ZVKConfig>"},
        {"a root with a line end only", true, kHeader + "<ZVKConfig>\r\n</ZVKConfig>\r\n"},
        {"a root with text", true, "<ZVKConfig>text &amp; more</ZVKConfig>\n"},
        {"line ends in CR LF, a comment, a spaced end tag and text behind the root", true,
         "<!-- n -->\r\n<ZVKConfig a=\"1\">\r\n<Message User=\"u\"/>\r\n<Other>\r\n</Other>\r\n</ZVKConfig >\r\nrest<"},
        {"white space before the end tag", true, "<ZVKConfig>\n<Other/>\n  \t</ZVKConfig>"},
    };
    std::mt19937 random(20261213);
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        TwinFiles twins;
        if (start.exists) {
            twins.dir.write("BufferA.xml", start.text);
            twins.dir.write("BufferB.xml", start.text);
        }
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(step);
            ASSERT_TRUE(twins.add(RandomEvents(random)));
        }
    }
}

// A file that another writer changed, by as little as one byte, is read as
// it is now: parsed and checked as ever, set aside when it does not parse.
TEST(EventBuffer, AFileChangedBetweenAddsIsReadAsItIsNow)
{
    auto replace = [](const std::string& path, const std::string& from, const std::string& to, bool last = false) {
        std::string text = ScratchDir::readFile(path);
        const std::size_t at = last ? text.rfind(from) : text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    auto cut = [](const std::string& path, std::uintmax_t size) { std::filesystem::resize_file(path, size); };
    auto replay = [](const std::string& path, int accepted) {
        int sent = 0;
        CEventBuffer(path).Replay([&](const Message&) { return sent++ < accepted; }, 1);
    };
    const std::string another = kHeader +
                                "<ZVKConfig>\r\n<Message User=\"w\" Host=\"h\" Pattern=\"9\"/>\r\n"
                                "<Message User=\"w\" Host=\"h\" Pattern=\"10\">\r\n<Parametr Value=\"v\"/>\r\n"
                                "</Message>\r\n</ZVKConfig>\r\n";
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
    } changes[] = {
        {"one byte of a value", [&](const std::string& p) { replace(p, "host", "hosT"); }},
        {"one byte of a value in the last event", [&](const std::string& p) { replace(p, "host", "hosT", true); }},
        {"one byte of the root's end tag", [&](const std::string& p) { replace(p, "</ZVKConfig>", "</ZVKConfiX>"); }},
        {"a CR made a space", [&](const std::string& p) { replace(p, "\r", " "); }},
        {"a CR added", [&](const std::string& p) { replace(p, "<Message", "\r<Message"); }},
        {"a line end before the root's end tag",
         [&](const std::string& p) { replace(p, "</ZVKConfig>", "\n</ZVKConfig>"); }},
        {"the last byte cut", [&](const std::string& p) { cut(p, std::filesystem::file_size(p) - 1); }},
        {"cut in half", [&](const std::string& p) { cut(p, std::filesystem::file_size(p) / 2); }},
        {"emptied", [&](const std::string& p) { cut(p, 0); }},
        {"the declaration left", [&](const std::string& p) { std::ofstream(p, std::ios::trunc) << kHeader; }},
        {"removed", [&](const std::string& p) { std::filesystem::remove(p); }},
        {"replaced by another writer's document",
         [&](const std::string& p) { std::ofstream(p, std::ios::trunc) << another; }},
        {"rewritten with the same bytes",
         [&](const std::string& p) {
             const std::string text = ScratchDir::readFile(p);
             std::filesystem::remove(p);
             std::ofstream(p, std::ios::binary) << text;
         }},
        {"an event added by another process",
         [&](const std::string& p) {
             EXPECT_EQ(evtest::InChild([&] { return CEventBuffer(p).Add(Event(77, {"x"})) ? 0 : 1; }), 0);
         }},
        {"two events taken by a replay", [&](const std::string& p) { replay(p, 2); }},
        {"every event taken by a replay", [&](const std::string& p) { replay(p, 1000); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        TwinFiles twins;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(twins.add({Event(i, {"p&" + std::to_string(i)}), Event(10 + i)}));
        // Changed twice, each time followed by an Add: the second change
        // may bring back bytes the buffer has read before.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            c.change(twins.here);
            c.change(twins.fresh);
            ASSERT_TRUE(twins.same());
            ASSERT_TRUE(twins.add({Event(20 + round, {"q"})}));
        }
        ASSERT_TRUE(twins.add({Event(30), Event(31, {"", "r"})}));
    }
}

// Buffer objects of one file in several threads: every event is stored
// once, those of each thread in their order.
TEST(EventBuffer, ThreadsAddingToOneFileLoseNothing)
{
    ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(CEventBuffer(path).Add(Event(t * 1000 + i, {"p"})));
        });
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::int32_t> codes = CodesInFile(path);
    EXPECT_EQ(codes.size(), static_cast<std::size_t>(kThreads * kEach));
    int next[kThreads] = {};
    for (const std::int32_t code : codes)
        EXPECT_EQ(code % 1000, next[code / 1000]++);
}

} // namespace
