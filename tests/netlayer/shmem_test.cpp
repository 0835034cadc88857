// The shared-memory transport against a server played by the test with the
// platform's shared objects: the connection request, pieces of frames and
// their boundary, hostile lengths, a server that is gone.
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ncp_support.h"
#include "netlayer/shmem.h"
#include "netlayer/frame.h"
#include "platform/shm.h"
#include "zvk_status.h"

namespace {

using namespace std::chrono_literals;
using zvk::ncp::Frame;
using zvk::ncp::FrameKind;
using zvk::ncp::kShmPiece;
using zvk::ncp::shmemOps;
using zvk::ncp::ShmChannel;
using zvk::platform::WaitResult;

std::string uniqueBase(const char* what)
{
    static int n = 0;
    return std::string("zvkshm-") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

// The server's listener channel and semaphore under a base name, and the
// channel of the one client it accepted.
struct FakeServer {
    std::string base;
    ShmChannel listener;
    std::unique_ptr<zvk::platform::SharedSemaphore> semaphore;
    ShmChannel client;

    explicit FakeServer(std::string b, std::uint32_t pid = zvk::platform::currentProcessId()) : base(std::move(b))
    {
        EXPECT_TRUE(listener.create(base));
        listener.view().pid = pid;
        semaphore = zvk::platform::SharedSemaphore::create(zvk::ncp::shmSemaphoreName(base), 1, 1);
        EXPECT_TRUE(semaphore);
    }

    std::uint32_t number = 0; // the accepted client's connection number
    // Descriptors of the client's objects ("_EXT", "_SND", "_RCV", "_PNG"),
    // opened by name before the answer, as a hostile server keeps them.
    std::vector<int> raw;

    ~FakeServer()
    {
        for (int fd : raw)
            ::close(fd);
    }

    // Takes the next request; answers `answer` (0 refuses).
    bool accept(std::uint32_t answer = 1)
    {
        if (listener.receive->wait(5000) != WaitResult::Signalled)
            return false;
        auto& v = listener.view();
        if (v.length != 8)
            return false;
        std::uint32_t pid;
        std::memcpy(&pid, v.piece, 4);
        std::memcpy(&number, v.piece + 4, 4);
        const std::string name = zvk::ncp::shmChannelName(pid, number);
        for (const char* suffix : {"_EXT", "_SND", "_RCV", "_PNG"})
            raw.push_back(::shm_open(("/zvk." + std::to_string(::geteuid()) + "." + name + suffix).c_str(),
                                     O_RDWR | O_CLOEXEC, 0));
        const bool ok = client.open(name);
        std::memcpy(v.piece, &answer, 4);
        v.length = 4;
        listener.send->set();
        return ok;
    }

    // Writes a piece to the client.
    void put(const std::vector<std::uint8_t>& bytes, std::uint32_t length)
    {
        if (!bytes.empty())
            std::memcpy(client.view().piece, bytes.data(), std::min<std::size_t>(bytes.size(), kShmPiece));
        client.view().length = length;
        client.receive->set();
    }
};

// Opens base through the transport while `server` accepts.
void* connect(FakeServer& server)
{
    auto opened = std::async(std::launch::async, [&] {
        void* h = nullptr;
        const int rc = shmemOps().open(&h, server.base.c_str());
        return rc == S_OKAY ? h : nullptr;
    });
    EXPECT_TRUE(server.accept());
    return opened.get();
}

TEST(Shmem, ConnectionRequestAndChannel)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("req"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(server.client.view().pid, zvk::platform::currentProcessId()) << "the client names the server's id";
    EXPECT_TRUE(server.semaphore->wait(0)) << "the semaphore was given back";
    server.semaphore->release();
    shmemOps().close(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(server.client.send->wait(0), WaitResult::Abandoned) << "closing tells the server at once";

    // A refused request and a missing listener.
    auto refused = std::async(std::launch::async, [&] {
        void* h2 = nullptr;
        return shmemOps().open(&h2, server.base.c_str());
    });
    EXPECT_TRUE(server.accept(0));
    EXPECT_EQ(refused.get(), S_SVRUNAVAIL);
}

TEST(Shmem, MissingSemaphoreFailsAtOnce)
{
    ncptest::ConnectIni ini("");
    const auto t0 = std::chrono::steady_clock::now();
    void* h = nullptr;
    EXPECT_EQ(shmemOps().open(&h, uniqueBase("none").c_str()), S_SVRUNAVAIL);
    EXPECT_EQ(h, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST(Shmem, PieceBoundaryOfSending)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("send"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    auto& v = server.client.view();
    struct Case {
        std::uint32_t body;
        std::vector<std::uint32_t> pieces;
    };
    const std::vector<Case> cases = {
        {0, {12}},
        {32756, {32768}},    // one piece
        {32757, {32768, 1}}, // a second piece of one byte
        {32756 + 32768, {32768, 32768}},
        {32756 + 32769, {32768, 32768, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto body = ncptest::pattern(c.body);
        const Frame out = ncptest::dataFrame(c.body);
        auto sent = std::async(std::launch::async, [&] { return shmemOps().send(h, body.data(), &out); });
        std::vector<std::uint8_t> got;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0)
                server.client.next->set(); // the next piece, please
            ASSERT_EQ(server.client.send->wait(2000), WaitResult::Signalled);
            ASSERT_EQ(v.length, c.pieces[i]);
            got.insert(got.end(), v.piece, v.piece + v.length);
        }
        ASSERT_EQ(sent.get(), S_OKAY);
        EXPECT_EQ(server.client.send->wait(50), WaitResult::TimedOut) << "no further piece";
        const auto hdr = zvk::ncp::decodeFrameHeader({got.data(), 12}, zvk::ncp::LengthOrder::Little);
        ASSERT_TRUE(hdr);
        EXPECT_EQ(hdr->length, c.body);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 12));
    }
    shmemOps().close(&h);
}

TEST(Shmem, PieceBoundaryOfReceiving)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("recv"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    for (std::uint32_t size : {0u, 1u, 32756u, 32757u, 100000u}) {
        SCOPED_TRACE(size);
        const auto body = ncptest::pattern(size);
        std::vector<std::uint8_t> bytes(12);
        zvk::ncp::encodeFrameHeader(bytes.data(), size, FrameKind::Data, zvk::ncp::LengthOrder::Little);
        bytes.insert(bytes.end(), body.begin(), body.end());
        auto received = std::async(std::launch::async, [&] {
            void* in = nullptr;
            Frame f{};
            const int rc = shmemOps().receive(h, &in, &f);
            std::vector<std::uint8_t> out;
            if (in)
                out.assign(static_cast<std::uint8_t*>(in), static_cast<std::uint8_t*>(in) + f.length);
            rm_freeMemory(in, nullptr);
            return std::make_pair(rc, out);
        });
        int pieces = 0;
        for (std::size_t at = 0; at < bytes.size() || at == 0; ++pieces) {
            if (pieces > 0) {
                ASSERT_EQ(server.client.next->wait(2000), WaitResult::Signalled);
            }
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, kShmPiece);
            server.put(
                {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)},
                static_cast<std::uint32_t>(n));
            at += n;
            if (at == bytes.size())
                break;
        }
        const auto [rc, out] = received.get();
        ASSERT_EQ(rc, S_OKAY);
        EXPECT_EQ(out, body);
        EXPECT_EQ(server.client.next->wait(0), WaitResult::TimedOut) << "no piece asked for beyond the frame";
    }
    shmemOps().close(&h);
}

TEST(Shmem, HostileLengthsAreRefused)
{
    ncptest::ConnectIni ini("");
    std::vector<std::uint8_t> good(12);
    zvk::ncp::encodeFrameHeader(good.data(), 40000, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    std::vector<std::uint8_t> huge(12);
    zvk::ncp::encodeFrameHeader(huge.data(), zvk::ncp::kMaxBody + 1, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    std::vector<std::uint8_t> small(12);
    zvk::ncp::encodeFrameHeader(small.data(), 4, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> first;
        std::uint32_t firstLength;
        std::uint32_t secondLength; // 0: no second piece
        int expected;
    };
    const std::vector<Case> cases = {
        {"piece above the mapping's room", good, kShmPiece + 1, 0, S_INCOMPSERVER},
        {"piece shorter than a header", good, 11, 0, S_INCOMPSERVER},
        {"wrong magic", std::vector<std::uint8_t>(12, 0), 12, 0, S_INCOMPSERVER},
        {"body above the limit", huge, 12, 0, S_SESDISCON},
        {"first piece past its frame", small, 32, 0, S_INCOMPSERVER},
        {"later piece above the room", good, kShmPiece, kShmPiece + 1, S_INCOMPSERVER},
        {"later piece past its frame", good, kShmPiece, 40000 - 32756 + 1, S_INCOMPSERVER},
        {"empty later piece", good, kShmPiece, 0xFFFFFFFF, S_INCOMPSERVER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(uniqueBase("hostile"));
        void* h = connect(server);
        ASSERT_NE(h, nullptr);
        auto received = std::async(std::launch::async, [&] {
            void* in = nullptr;
            Frame f{};
            const int rc = shmemOps().receive(h, &in, &f);
            EXPECT_EQ(in, nullptr);
            return rc;
        });
        server.put(c.first, c.firstLength);
        if (c.secondLength) {
            ASSERT_EQ(server.client.next->wait(2000), WaitResult::Signalled);
            server.put({}, c.secondLength == 0xFFFFFFFF ? 0 : c.secondLength);
        }
        EXPECT_EQ(received.get(), c.expected);
        shmemOps().close(&h);
    }
}

TEST(Shmem, SemaphoreLeftHeldByAnEndedProcessIsTakenOver)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("held"));
    const pid_t child = ::fork();
    if (child == 0) {
        auto sem = zvk::platform::SharedSemaphore::open(zvk::ncp::shmSemaphoreName(server.base));
        ::_exit(sem && sem->wait(1000) ? 0 : 1); // ends while it holds the semaphore
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    // A client process that ended during its open must not stop every
    // later client.
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    shmemOps().close(&h);
}

// A client killed between taking the semaphore's unit and writing its
// process id (or between clearing its id and giving the unit back) leaves
// the unit taken by nobody: the next client takes it over after a while
// instead of waiting for ever.
TEST(Shmem, SemaphoreTakenByNobodyIsTakenOver)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("lost"));
    {
        auto word = zvk::platform::SharedObject::open(zvk::ncp::shmSemaphoreName(server.base), 12);
        ASSERT_NE(word, nullptr);
        const std::uint32_t zero = 0;
        std::memcpy(word->data(), &zero, sizeof zero);     // the count: taken
        std::memcpy(word->data() + 8, &zero, sizeof zero); // the holder: nobody
    }
    const auto t0 = std::chrono::steady_clock::now();
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 1900ms);
    EXPECT_LT(waited, 5s);
    shmemOps().close(&h);
}

TEST(Shmem, ServerThatIsGoneFailsTheWait)
{
    ncptest::ConnectIni ini("");
    // A process that has ended (and was reaped) stands for the server.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    FakeServer server(uniqueBase("gone"), static_cast<std::uint32_t>(child));
    const auto t0 = std::chrono::steady_clock::now();
    void* h = nullptr;
    EXPECT_EQ(shmemOps().open(&h, server.base.c_str()), S_SVRUNAVAIL) << "nobody answers the request";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// The names of this user's shared objects that belong to process `pid`'s
// client channels.
std::vector<std::string> clientNamesOf(std::uint32_t pid)
{
    char prefix[9];
    std::snprintf(prefix, sizeof prefix, "%08X", static_cast<unsigned>(pid));
    const std::string own = "zvk." + std::to_string(::geteuid()) + ".";
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string n = e.path().filename().string();
        if (n.size() == own.size() + 20 && n.compare(0, own.size(), own) == 0 && n.compare(own.size(), 8, prefix) == 0)
            out.push_back(n);
    }
    return out;
}

// A server that has ended but whose parent has not reaped it (a zombie):
// kill(pid, 0) still finds it, yet it will never answer.
TEST(Shmem, AnEndedServerNotYetReapedFailsTheWait)
{
    ncptest::ConnectIni ini("");
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
    struct Reap {
        pid_t pid;
        ~Reap() { ::waitpid(pid, nullptr, 0); }
    } reap{child};

    // A connection made while the server answered; then nothing comes.
    FakeServer server(uniqueBase("zombie"), static_cast<std::uint32_t>(child));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    auto received = std::async(std::launch::async, [&] {
        void* in = nullptr;
        Frame f{};
        return shmemOps().receive(h, &in, &f);
    });
    if (received.wait_for(7s) != std::future_status::ready) {
        ::waitpid(child, nullptr, 0); // reaped: now the old check sees it gone and the wait ends
        reap.pid = -1;
        received.wait();
        FAIL() << "the wait on an ended server did not end";
    }
    EXPECT_EQ(received.get(), S_SESDISCON);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
    const Frame out = ncptest::dataFrame(40000);
    const auto body = ncptest::pattern(40000);
    EXPECT_EQ(shmemOps().send(h, body.data(), &out), S_SESDISCON) << "the second piece is never asked for";
    shmemOps().close(&h);

    // A request to a listener whose server has ended is not answered.
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(shmemOps().open(&h, server.base.c_str()), S_SVRUNAVAIL);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 6s);
}

// A server shrinks the client's objects (which it holds open) and signals:
// the client reports a lost connection and never touches the missing pages.
TEST(Shmem, ShrunkChannelObjectsFailTheConnectionWithoutAFault)
{
    ncptest::ConnectIni ini("");
    enum Object { Mapping = 0, Receive = 2 };
    struct Case {
        const char* what;
        Object shrunk;
        bool send;       // the client sends (else it receives)
        bool afterPiece; // the object shrinks after a first piece arrived
    };
    const Case cases[] = {
        {"mapping, then a piece is signalled", Mapping, false, false},
        {"mapping, between two pieces", Mapping, false, true},
        {"mapping, then the client sends", Mapping, true, false},
        {"receive event, then the client waits", Receive, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(uniqueBase("shrunk"));
        void* h = connect(server);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(server.raw.size(), 4u);
        ASSERT_GE(server.raw[c.shrunk], 0);
        std::future<int> result;
        if (c.send) {
            ASSERT_EQ(::ftruncate(server.raw[c.shrunk], 0), 0);
            const auto body = ncptest::pattern(10);
            const Frame out = ncptest::dataFrame(10);
            EXPECT_EQ(shmemOps().send(h, body.data(), &out), S_SESDISCON);
        } else {
            result = std::async(std::launch::async, [&] {
                void* in = nullptr;
                Frame f{};
                const int rc = shmemOps().receive(h, &in, &f);
                rm_freeMemory(in, nullptr);
                return rc;
            });
            if (c.afterPiece) {
                std::vector<std::uint8_t> first(12);
                zvk::ncp::encodeFrameHeader(first.data(), 40000, FrameKind::Data, zvk::ncp::LengthOrder::Little);
                first.resize(kShmPiece);
                server.put(first, kShmPiece);
                ASSERT_EQ(server.client.next->wait(2000), WaitResult::Signalled);
            }
            ASSERT_EQ(::ftruncate(server.raw[c.shrunk], 0), 0);
            if (c.shrunk != Receive)
                server.client.receive->set(); // the server's own view is not touched any more
            ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
            EXPECT_EQ(result.get(), S_SESDISCON);
        }
        shmemOps().close(&h);
    }
}

// Opens the object behind a name a second time, as the peer that shrinks it.
int openRaw(const std::string& name)
{
    return ::shm_open(("/zvk." + std::to_string(::geteuid()) + "." + name).c_str(), O_RDWR, 0);
}

TEST(Shmem, ATouchOfAShrunkObjectReadsZerosAndIsNoFault)
{
    const std::string name = uniqueBase("touch");
    auto object = zvk::platform::SharedObject::create(name, kShmPiece);
    ASSERT_TRUE(object);
    std::memset(object->data(), 0x5A, kShmPiece);
    const int raw = openRaw(name);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::ftruncate(raw, 0), 0);
    ::close(raw);
    // The touch a size check cannot protect: the check came before the shrink.
    volatile std::uint8_t* bytes = object->data();
    EXPECT_EQ(bytes[kShmPiece - 1], 0);
    EXPECT_EQ(bytes[0], 0);
    bytes[5] = 1; // goes to private memory, nobody sees it
    EXPECT_TRUE(object->faulted());
    EXPECT_FALSE(object->intact());
}

// A server shrinking the client's event at any moment while the client
// signals and waits on it: every outcome is an abandoned event, none a fault.
TEST(Shmem, EventsShrunkAtRandomMomentsAreAbandonedNeverAFault)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        const std::string name = uniqueBase("race");
        auto event = zvk::platform::SharedEvent::create(name);
        ASSERT_TRUE(event);
        const int raw = openRaw(name);
        ASSERT_GE(raw, 0);
        const auto delay = std::chrono::microseconds(random() % 300);
        std::thread shrinker([&] {
            std::this_thread::sleep_for(delay);
            EXPECT_EQ(::ftruncate(raw, 0), 0);
        });
        WaitResult r = WaitResult::Signalled;
        for (int i = 0; i < 1000000 && r == WaitResult::Signalled; ++i) {
            event->set();
            r = event->wait(1000);
        }
        shrinker.join();
        ::close(raw);
        EXPECT_EQ(r, WaitResult::Abandoned);
    }
}

// Faults the guard does not own: a file mapping cut short, touched.
void touchCutFile()
{
    char path[] = "/tmp/zvk-guard-XXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    if (fd < 0 || ::ftruncate(fd, 8192) != 0)
        std::_Exit(3);
    auto* p = static_cast<volatile char*>(::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0)
        std::_Exit(3);
    p[4096] = 1;
}

// The guard takes only faults of its own mappings; every other SIGBUS goes
// where it went before the guard was installed: to the default action, or
// to the handler that was there, called as the kernel would call it.
TEST(ShmemDeathTest, FaultsOutsideGuardedMappingsGoWhereTheyWentBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // each child installs the guard afresh
    auto set = [](void (*handler)(int), int flags) {
        struct sigaction earlier {};
        earlier.sa_handler = handler;
        earlier.sa_flags = flags;
        sigemptyset(&earlier.sa_mask);
        ::sigaction(SIGBUS, &earlier, nullptr);
    };
    auto guardSomething = [] {
        auto object = zvk::platform::SharedObject::create(uniqueBase("guard"), 4096);
        if (!object)
            std::_Exit(3);
        return object;
    };
    // SIGBUS, or a sanitizer's report of it and its failing exit.
    auto ended = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };

    EXPECT_EXIT(
        {
            auto object = guardSomething();
            touchCutFile();
            std::_Exit(0);
        },
        ended, "");
    EXPECT_EXIT(
        {
            set([](int) { std::_Exit(42); }, 0);
            auto object = guardSomething();
            touchCutFile();
            std::_Exit(0);
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            struct sigaction earlier {};
            earlier.sa_sigaction = [](int, siginfo_t* info, void*) { std::_Exit(info->si_code > 0 ? 43 : 44); };
            earlier.sa_flags = SA_SIGINFO;
            sigemptyset(&earlier.sa_mask);
            ::sigaction(SIGBUS, &earlier, nullptr);
            auto object = guardSomething();
            touchCutFile();
            std::_Exit(0);
        },
        testing::ExitedWithCode(43), "");
    // A one-shot handler that returns: the retried touch takes the default
    // action instead of calling it for ever.
    EXPECT_EXIT(
        {
            set([](int) {}, SA_RESETHAND);
            auto object = guardSomething();
            touchCutFile();
            std::_Exit(0);
        },
        ended, "");
    // An ignored SIGBUS that somebody sends stays ignored.
    EXPECT_EXIT(
        {
            set(SIG_IGN, 0);
            auto object = guardSomething();
            ::kill(::getpid(), SIGBUS);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Once the server has sent its first piece (it has the channel open), the
// client's four names are gone: a client killed later leaves nothing in the
// shared-memory folder.
TEST(Shmem, ChannelNamesGoOnceTheServerHasOpenedThem)
{
    ncptest::ConnectIni ini("");
    FakeServer server(uniqueBase("names"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    const auto body = ncptest::pattern(100);
    const Frame out = ncptest::dataFrame(100);
    ASSERT_EQ(shmemOps().send(h, body.data(), &out), S_OKAY);
    ASSERT_EQ(server.client.send->wait(2000), WaitResult::Signalled);
    std::vector<std::uint8_t> reply(12);
    zvk::ncp::encodeFrameHeader(reply.data(), 0, FrameKind::Data, zvk::ncp::LengthOrder::Little);
    server.put(reply, 12);
    void* in = nullptr;
    Frame f{};
    ASSERT_EQ(shmemOps().receive(h, &in, &f), S_OKAY);
    EXPECT_TRUE(clientNamesOf(zvk::platform::currentProcessId()).empty());
    // The channel works on.
    ASSERT_EQ(shmemOps().send(h, body.data(), &out), S_OKAY);
    ASSERT_EQ(server.client.send->wait(2000), WaitResult::Signalled);
    EXPECT_EQ(server.client.view().length, 112u);
    shmemOps().close(&h);

    // A refused request takes its names away too.
    auto refused = std::async(std::launch::async, [&] {
        void* h2 = nullptr;
        return shmemOps().open(&h2, server.base.c_str());
    });
    EXPECT_TRUE(server.accept(0));
    EXPECT_EQ(refused.get(), S_SVRUNAVAIL);
    EXPECT_TRUE(clientNamesOf(zvk::platform::currentProcessId()).empty());
}

// Channels left by clients that died before their server opened them go
// when this user next opens a channel; those of a live process stay.
TEST(Shmem, ChannelsOfDeadClientsAreRemovedAtTheNextOpen)
{
    ncptest::ConnectIni ini("");
    std::vector<pid_t> dead;
    for (int i = 0; i < 3; ++i) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ShmChannel left;
            left.create(zvk::ncp::shmChannelName(zvk::platform::currentProcessId(), 1));
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause(); // killed while its channel exists
        }
        ASSERT_GT(child, 0);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(clientNamesOf(static_cast<std::uint32_t>(child)).size(), 4u);
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        dead.push_back(child);
    }
    // A live process's channel (this one's, under another number).
    ShmChannel live;
    ASSERT_TRUE(live.create(zvk::ncp::shmChannelName(zvk::platform::currentProcessId(), 0xABCDEF)));
    FakeServer server(uniqueBase("stale"));
    void* h = connect(server);
    ASSERT_NE(h, nullptr);
    for (pid_t pid : dead)
        EXPECT_TRUE(clientNamesOf(static_cast<std::uint32_t>(pid)).empty()) << pid;
    const std::string liveName = zvk::ncp::shmChannelName(zvk::platform::currentProcessId(), 0xABCDEF);
    for (const char* suffix : {"_EXT", "_SND", "_RCV", "_PNG"})
        EXPECT_TRUE(std::filesystem::exists("/dev/shm/zvk." + std::to_string(::geteuid()) + "." + liveName + suffix))
            << "the live channel stays";
    shmemOps().close(&h);
}

// Another user squats the names of this client's next channels: the client
// passes over them. Run as a user of its own in a child process, since the
// superuser may remove anybody's names.
TEST(Shmem, ChannelNamesSquattedByAnotherUserArePassedOver)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs two users: run as root";
    constexpr uid_t kUser = 65534;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const std::string base = uniqueBase("squat");
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        if (::read(go[0], &c, 1) != 1 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            ::_exit(10);
        FakeServer server(base);
        auto opened = std::async(std::launch::async, [&] {
            void* h = nullptr;
            const int rc = shmemOps().open(&h, base.c_str()) == S_OKAY && h ? 0 : 11;
            shmemOps().close(&h);
            return rc;
        });
        if (!server.accept())
            ::_exit(12);
        const int rc = opened.get();
        ::_exit(rc != 0 ? rc : server.number > 3 ? 0 : 13);
    }
    ASSERT_GT(child, 0);
    // The child's numbers 1 to 3, taken by this (another) user.
    std::vector<std::string> squatted;
    for (std::uint32_t n = 1; n <= 3; ++n)
        for (const char* suffix : {"_EXT", "_SND", "_RCV", "_PNG"}) {
            squatted.push_back("/zvk." + std::to_string(kUser) + "." +
                               zvk::ncp::shmChannelName(static_cast<std::uint32_t>(child), n) + suffix);
            const int fd = ::shm_open(squatted.back().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            EXPECT_GE(fd, 0);
            ::close(fd);
        }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const std::string& n : squatted)
        ::shm_unlink(n.c_str());
    for (const char* suffix : {"_EXT", "_SND", "_RCV", "_PNG", ".SEM"})
        ::shm_unlink(("/zvk." + std::to_string(kUser) + "." + base + suffix).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: open failed, 12: no request, 13: a squatted number";
}

} // namespace
