// The named-pipe transport against raw pipe listeners of the test: where an
// alias leads, a busy pipe, discovery in the network neighbourhood, frames.
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ncp_support.h"
#include "netlayer/pipes.h"
#include "platform/pipe.h"
#include "platform/system.h"
#include "zvk_status.h"

namespace {

using namespace std::chrono_literals;
using zvk::ncp::Frame;
using zvk::ncp::FrameKind;
using zvk::ncp::pipesOps;
using zvk::platform::PipeHandle;
using zvk::platform::PipeListener;

// connect.ini and the neighbourhood file in a scratch directory; the pipes
// live below it.
class PipesTest : public ::testing::Test {
protected:
    // Must run before any pipe call. It points CONNPATH at a fresh connect.ini, ZVK_PIPE_ROOT at a
    // "pipes" folder below it, and ZVK_NETSERVERS at a neighbourhood file holding `neighbourhood`.
    // It also clears RNNAME, so a value left in the environment cannot choose the machine an alias
    // leads to.
    void setUp(const std::string& ini, const std::string& neighbourhood = "")
    {
        // The ConnectIni is kept as a member so its scratch directory, and with it connect.ini,
        // the pipes and the neighbourhood file, outlives the whole test.
        ini_ = std::make_unique<ncptest::ConnectIni>(ini);
        root_ = ini_->dir() / "pipes";
        // The pipe root must exist before any listener binds a socket below it.
        std::filesystem::create_directory(root_);
        ::setenv("ZVK_PIPE_ROOT", root_.c_str(), 1);
        // The temporary stream writes the text and closes at the end of the statement. An empty
        // text still leaves an existing, empty neighbourhood file.
        std::ofstream(ini_->dir() / "netservers") << neighbourhood;
        ::setenv("ZVK_NETSERVERS", (ini_->dir() / "netservers").c_str(), 1);
        ::unsetenv("RNNAME");
    }

    // A listener at machine/name.
    PipeListener& listen(const std::string& machine, const std::string& name, int backlog = 8)
    {
        // Each listener lives on the heap so the reference handed back stays valid while
        // `listeners_` grows.
        auto l = std::make_unique<PipeListener>();
        std::string error;
        // EXPECT rather than ASSERT because the function must return a reference; a failed listen
        // is reported with its error text and the listener is kept anyway.
        EXPECT_TRUE(l->listen(zvk::platform::pipePath(machine, name), backlog, &error)) << error;
        listeners_.push_back(std::move(l));
        return *listeners_.back();
    }

    // Owns connect.ini and its directory for the test's lifetime; tests reach its dir() to add or
    // remove files next to it.
    std::unique_ptr<ncptest::ConnectIni> ini_;
    std::filesystem::path root_;
    // Every listener made through listen(); the one test that needs a fresh listener at an earlier
    // path clears this between cases.
    std::vector<std::unique_ptr<PipeListener>> listeners_;
};

TEST_F(PipesTest, AliasFormsLeadToTheirPipes)
{
    // The local computer's name: an alias naming it must take the local form, as a plain name
    // does.
    const std::string self = zvk::platform::computerName();
    setUp("[db@host1]\n"
          "[nodealias@host1]\nNode=host2\n"
          "[named@host1]\nName=other\n"
          "[both@host1]\nNode=host2\nName=third\n");
    // One alias, the RNNAME value to set (empty means unset), and the machine and pipe name where
    // the open must arrive.
    struct Case {
        std::string alias;
        std::string rnname;
        std::string machine; // where the connection must arrive
        std::string name;
    };
    // The last case shows the cut: "host1234567890123456" keeps its first 15 characters,
    // "host12345678901".
    const std::vector<Case> cases = {
        {"db@host1", "", "host1", "db"},
        {"db@" + self, "", self, "db"},                      // this computer: the local form
        {"nodealias@host1", "", "host2", "nodealias@host1"}, // Node wins; the whole alias names the pipe
        {"named@host1", "", "host1", "other"},
        {"both@host1", "", "host2", "third"},
        {"plain", "", self, "plain"},                             // no machine: the local pipe
        {"plain", "host3", "host3", "plain"},                     // RNNAME names the machine
        {"db@host1234567890123456", "", "host12345678901", "db"}, // 15 characters after the at sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias + " / RNNAME=" + c.rnname);
        // RNNAME is set or cleared per case, so a value from one case never leaks into the next.
        if (c.rnname.empty())
            ::unsetenv("RNNAME");
        else
            ::setenv("RNNAME", c.rnname.c_str(), 1);
        // A listener only at the expected place: if the open went anywhere else, accept below
        // finds nothing.
        PipeListener& l = listen(c.machine, c.name);
        void* h = nullptr;
        // On failure the message shows where pipeTarget resolved the alias, to compare with the
        // case's machine and name.
        ASSERT_EQ(pipesOps().open(&h, c.alias.c_str()), S_OKAY)
            << zvk::ncp::pipeTarget(c.alias.c_str()).machine << "/" << zvk::ncp::pipeTarget(c.alias.c_str()).name;
        // A valid accepted handle proves the connection reached this very listener.
        PipeHandle peer = l.accept(2000);
        EXPECT_TRUE(peer.valid());
        // Closing must reset the caller's handle to null.
        pipesOps().close(&h);
        EXPECT_EQ(h, nullptr);
        // Dropping the listeners keeps two cases with the same pipe path (both "plain" ones) from
        // meeting each other's listener.
        listeners_.clear();
    }
    ::unsetenv("RNNAME");
    void* h = nullptr;
    // No listener exists for "nowhere": the open fails as unavailable and leaves the handle null.
    EXPECT_EQ(pipesOps().open(&h, "db@nowhere"), S_SVRUNAVAIL);
    EXPECT_EQ(h, nullptr);
}

TEST_F(PipesTest, PathTextsAndSocketPaths)
{
    setUp("");
    const std::string self = zvk::platform::computerName();
    // A named machine gives the UNC-style form with PIPE between machine and name.
    EXPECT_EQ(zvk::ncp::pipePathText("host1", "db"), "\\\\host1\\PIPE\\db");
    // An empty machine and the local computer's own name both give "." as the machine.
    EXPECT_EQ(zvk::ncp::pipePathText("", "db"), "\\\\.\\PIPE\\db");
    EXPECT_EQ(zvk::ncp::pipePathText(self, "db"), "\\\\.\\PIPE\\db");
    // The mapping to a socket path lower-cases machine and name and ignores the case of "pipe":
    // HOST1 and DB become root/host1/db.
    EXPECT_EQ(zvk::platform::pipePathOf("\\\\HOST1\\pipe\\DB"), root_.string() + "/host1/db");
    EXPECT_EQ(zvk::platform::pipePathOf("\\\\.\\PIPE\\db"), zvk::platform::pipePath(self, "db"));
    // Only the PIPE kind maps; anything else gives an empty path.
    EXPECT_EQ(zvk::platform::pipePathOf("\\\\host1\\FILE\\db"), "");
    // ".." as a machine would climb out of the pipe root, so it is refused with an empty path.
    EXPECT_EQ(zvk::platform::pipePathOf("\\\\..\\PIPE\\db"), "");
    // Unix socket paths have a small fixed limit, so a 200-character name cannot map.
    EXPECT_EQ(zvk::platform::pipePathOf("\\\\host1\\PIPE\\" + std::string(200, 'x')), "") << "too long for a socket";
}

TEST_F(PipesTest, BusyPipeIsWaitedFor)
{
    setUp("");
    // A backlog of 0 lets the queue hold just one connection that hasn't been accepted.
    PipeListener& l = listen(zvk::platform::computerName(), "busy", 0);
    // The listener's queue holds one connection it has not accepted: the
    // next one finds the pipe busy.
    PipeHandle filler;
    // The filler takes the only queue slot and is never accepted until later.
    ASSERT_EQ(filler.connect(l.path()), zvk::platform::PipeConnect::Ok);
    PipeHandle probe;
    // The probe confirms the pipe now reports Busy, so the open below really meets a busy pipe.
    ASSERT_EQ(probe.connect(l.path()), zvk::platform::PipeConnect::Busy);

    const auto t0 = std::chrono::steady_clock::now();
    // The open runs on its own thread so this thread can free the slot while it waits.
    auto opened = std::async(std::launch::async, [] {
        void* h = nullptr;
        const int rc = pipesOps().open(&h, "busy");
        pipesOps().close(&h);
        return rc;
    });
    // Still unfinished after 300 ms: the open is waiting on the busy pipe, not failing at once.
    EXPECT_EQ(opened.wait_for(300ms), std::future_status::timeout) << "the open waits while the pipe is busy";
    // Accepting the filler frees the slot; the waiting open can then connect.
    PipeHandle first = l.accept(1000);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(opened.get(), S_OKAY);
    // The measured time proves the open did not return before the slot was freed.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    // The second accept takes the connection the open made.
    EXPECT_TRUE(l.accept(1000).valid());
}

TEST_F(PipesTest, FramesGoAsHeaderThenPiecesAndComeBackWhole)
{
    setUp("");
    PipeListener& l = listen(zvk::platform::computerName(), "frames");
    void* h = nullptr;
    ASSERT_EQ(pipesOps().open(&h, "frames"), S_OKAY);
    PipeHandle peer = l.accept(1000);
    ASSERT_TRUE(peer.valid());

    // 65635 bytes: one full piece of 65535 and a last piece of 100.
    std::vector<std::uint8_t> body(65535 + 100);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<std::uint8_t>(i * 7);
    const Frame out = ncptest::dataFrame(static_cast<std::uint32_t>(body.size()));
    ASSERT_EQ(pipesOps().send(h, body.data(), &out), S_OKAY);
    // Messages: the header alone, then pieces of at most 65535 bytes.
    std::vector<std::uint8_t> msg(70000);
    bool more = true;
    // `more` false means the first message ended after the 12 header bytes, with no body in it.
    ASSERT_EQ(peer.read(msg.data(), msg.size(), &more), 12);
    EXPECT_FALSE(more);
    // On pipes the header's length is little-endian, unlike the TCP frames that readFrame reads.
    const auto hdr = zvk::ncp::decodeFrameHeader({msg.data(), 12}, zvk::ncp::LengthOrder::Little);
    ASSERT_TRUE(hdr);
    EXPECT_EQ(hdr->length, body.size());
    // Each read returns one message: the first body piece holds exactly 65535 bytes, in order.
    ASSERT_EQ(peer.read(msg.data(), msg.size()), 65535);
    EXPECT_EQ(std::memcmp(msg.data(), body.data(), 65535), 0);
    ASSERT_EQ(peer.read(msg.data(), msg.size()), 100);

    // The reply: header and the start of the body in one message, the rest
    // in another; the reader takes what a message leaves next.
    std::vector<std::uint8_t> reply = ncptest::frameBytes(FrameKind::Data, body);
    zvk::ncp::encodeFrameHeader(reply.data(), static_cast<std::uint32_t>(body.size()), FrameKind::Data,
                                zvk::ncp::LengthOrder::Little);
    // The first message carries 12 header bytes and 65523 body bytes; the second the remaining 112
    // (65647 − 65535).
    ASSERT_TRUE(peer.write(reply.data(), 65535));
    ASSERT_TRUE(peer.write(reply.data() + 65535, reply.size() - 65535));
    void* in = nullptr;
    Frame f{};
    // receive must join the body across both messages into one buffer of the full length.
    ASSERT_EQ(pipesOps().receive(h, &in, &f), S_OKAY);
    ASSERT_EQ(f.length, body.size());
    EXPECT_EQ(std::memcmp(in, body.data(), body.size()), 0);
    // The received body is the caller's to free, through rm_freeMemory.
    rm_freeMemory(in, nullptr);
    pipesOps().close(&h);
}

TEST_F(PipesTest, HostileHeadersAreRefused)
{
    setUp("");
    PipeListener& l = listen(zvk::platform::computerName(), "hostile");
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
        int expected;
    };
    std::vector<std::uint8_t> badMagic(12, 0);
    std::vector<std::uint8_t> huge(12);
    // kMaxBody + 1 is the smallest length the receiver must refuse; the expected code is a
    // disconnect, not an incompatible server.
    zvk::ncp::encodeFrameHeader(huge.data(), zvk::ncp::kMaxBody + 1, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    // Only the first 6 of the 12 header bytes are sent.
    std::vector<std::uint8_t> shortHeader(huge.begin(), huge.begin() + 6);
    // A 20-byte message whose header promises 4 body bytes: 12 + 4 = 16, so 4 bytes reach past the
    // frame.
    std::vector<std::uint8_t> pastFrame(20);
    zvk::ncp::encodeFrameHeader(pastFrame.data(), 4, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    const std::vector<Case> cases = {
        {"wrong magic", badMagic, S_INCOMPSERVER},
        {"length above the limit", huge, S_SESDISCON},
        {"header cut short", shortHeader, S_INCOMPSERVER},
        {"message reaching past the frame", pastFrame, S_INCOMPSERVER},
    };
    // Each case opens a fresh connection, so one refused header cannot disturb the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* h = nullptr;
        ASSERT_EQ(pipesOps().open(&h, "hostile"), S_OKAY);
        PipeHandle peer = l.accept(1000);
        ASSERT_TRUE(peer.write(c.message.data(), c.message.size()));
        void* in = nullptr;
        Frame f{};
        EXPECT_EQ(pipesOps().receive(h, &in, &f), c.expected);
        // On every refusal the body pointer stays null, so there is nothing to free.
        EXPECT_EQ(in, nullptr);
        pipesOps().close(&h);
    }
    // The peer going away mid-body.
    void* h = nullptr;
    ASSERT_EQ(pipesOps().open(&h, "hostile"), S_OKAY);
    {
        PipeHandle peer = l.accept(1000);
        std::vector<std::uint8_t> hdr(12);
        zvk::ncp::encodeFrameHeader(hdr.data(), 100, FrameKind::Data, zvk::ncp::LengthOrder::Little);
        ASSERT_TRUE(peer.write(hdr.data(), hdr.size()));
    }
    void* in = nullptr;
    Frame f{};
    // A body cut off by the peer leaving is a disconnect.
    EXPECT_EQ(pipesOps().receive(h, &in, &f), S_SESDISCON);
    pipesOps().close(&h);
}

TEST_F(PipesTest, DiscoveryKeepsOneOfTwoAnsweringServers)
{
    // Domain D1 lists hostA, hostB and hostZ. Listeners run only on the first two, so both of them
    // can answer and hostZ never does.
    setUp("[Named Pipes Configuration]\nNamedServices=Yes\n[disc]\nDomain=D1\n",
          "[D1]\nhostA\nhostB\nhostZ\n[D2]\nhostC\n");
    char note[zvk::ncp::kDescribeSize] = {};
    // configure reads the named section and writes a note on the name-services state.
    ASSERT_EQ(pipesOps().configure("Named Pipes Configuration", note), 0);
    EXPECT_STREQ(note, "Name Services: Enabled");
    PipeListener& a = listen("hostA", "disc");
    PipeListener& b = listen("hostB", "disc");
    void* h = nullptr;
    ASSERT_EQ(pipesOps().open(&h, "disc"), S_OKAY);
    // A frame from the client reaches exactly one server; any other that
    // was connected sees its connection closed.
    const Frame out = ncptest::dataFrame(0);
    // An empty data frame with no body: its whole message is the 12-byte header.
    ASSERT_EQ(pipesOps().send(h, nullptr, &out), S_OKAY);
    int frames = 0;
    for (PipeListener* l : {&a, &b}) {
        // A listener the discovery never reached has nothing to accept within 200 ms and is
        // skipped.
        PipeHandle peer = l->accept(200);
        if (!peer.valid())
            continue;
        std::uint8_t buf[64];
        const std::int64_t n = peer.read(buf, sizeof buf);
        // 12 bytes is the frame's header; 0 means the client closed that connection without
        // sending.
        EXPECT_TRUE(n == 12 || n == 0) << n;
        frames += n == 12;
    }
    EXPECT_EQ(frames, 1);
    pipesOps().close(&h);
}

TEST_F(PipesTest, DiscoveryAcrossDomainsAndItsFailures)
{
    // "nodomain" has no Domain key; its only listener is on hostC, which only D2 lists.
    setUp("[Named Pipes Configuration]\nNamedServices=1\n[nodomain]\n[d1only]\nDomain=D1\n",
          "[D1]\nhostA\n[D2]\nhostB\nhostC\n");
    ASSERT_EQ(pipesOps().configure("Named Pipes Configuration", nullptr), 0);
    PipeListener& c = listen("hostC", "nodomain");
    void* h = nullptr;
    // With no Domain key, discovery goes on past D1 into D2 and finds hostC.
    ASSERT_EQ(pipesOps().open(&h, "nodomain"), S_OKAY) << "every domain is searched";
    EXPECT_TRUE(c.accept(1000).valid());
    pipesOps().close(&h);
    // D1 holds only hostA, where nothing listens.
    EXPECT_EQ(pipesOps().open(&h, "d1only"), S_SVRUNAVAIL) << "nobody answers in D1";
    // The neighbourhood cannot be read: the domain list fails.
    std::filesystem::remove(ini_->dir() / "netservers");
    EXPECT_EQ(pipesOps().open(&h, "nodomain"), S_NINTERR);
    EXPECT_EQ(pipesOps().open(&h, "d1only"), S_SVRUNAVAIL);
}

// Only discovery asks the neighbourhood: a pipe on this computer and an
// alias naming its machine connect without it.
TEST_F(PipesTest, PipesRunWithoutTheNeighbourhood)
{
    // "noded" names its machine; "search" names neither machine nor pipe, so with name services on
    // it needs discovery.
    setUp("[Named Pipes Configuration]\nNamedServices=Yes\n[local]\nName=here\n[noded]\nNode=hostN\nName=there\n"
          "[search]\n");
    ASSERT_EQ(pipesOps().configure("Named Pipes Configuration", nullptr), 0);
    PipeListener& here = listen(zvk::platform::computerName(), "here");
    PipeListener& there = listen("hostN", "there");
    // The neighbourhood is missing in two ways: the variable unset, and pointing at a file that
    // doesn't exist.
    for (const char* missing : {"unset", "missing file"}) {
        SCOPED_TRACE(missing);
        if (std::string(missing) == "unset")
            ::unsetenv("ZVK_NETSERVERS");
        else
            ::setenv("ZVK_NETSERVERS", (ini_->dir() / "missing").c_str(), 1);
        // Named pipes must still report they can run; term() then shuts them down before the opens
        // below.
        EXPECT_TRUE(zvk::ncp::startNamedPipes().canRun);
        pipesOps().term();
        void* h = nullptr;
        // An alias with a Node goes straight to that machine without asking the neighbourhood.
        ASSERT_EQ(pipesOps().open(&h, "noded"), S_OKAY);
        EXPECT_TRUE(there.accept(1000).valid());
        pipesOps().close(&h);
        // With name services on, a pipe without a machine is searched for:
        // that needs the neighbourhood.
        EXPECT_EQ(pipesOps().open(&h, "search"), S_NINTERR);
        EXPECT_EQ(h, nullptr);
    }
    // Without name services the pipe is the local one.
    ASSERT_EQ(pipesOps().configure("No Such Configuration", nullptr), 0);
    void* h = nullptr;
    ASSERT_EQ(pipesOps().open(&h, "local"), S_OKAY);
    EXPECT_TRUE(here.accept(1000).valid());
    pipesOps().close(&h);
}

TEST_F(PipesTest, StaleSocketIsReplacedAndALiveOneIsNot)
{
    setUp("");
    // A path under a machine that is never used elsewhere, so only this test's listeners touch it.
    const std::string path = zvk::platform::pipePath("hostS", "stale");
    {
        // A listener that went away without removing its socket.
        PipeListener first;
        ASSERT_TRUE(first.listen(path, 4, nullptr));
        const std::string copy = path + ".keep";
        // A hard link keeps the socket file when close() removes its name.
        ASSERT_EQ(::link(path.c_str(), copy.c_str()), 0);
        first.close();
        // Renaming the link back leaves a socket file at the path with nobody listening: a stale
        // pipe.
        ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    PipeListener second;
    std::string error;
    // listen must replace the stale socket rather than fail because the path exists.
    ASSERT_TRUE(second.listen(path, 4, &error)) << error;
    PipeListener third;
    // Here the socket belongs to a live listener, so it must not be taken over.
    EXPECT_FALSE(third.listen(path, 4, &error)) << "a live listener keeps its pipe";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the pipe's socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
