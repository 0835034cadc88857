// End to end over the named-pipe and shared-memory transports: the layer
// against the development server's listeners, a server process that ends
// during a wait, and names left behind by it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "devserver/devserver.h"
#include "devserver/links.h"
#include "netlayer/pipes.h"
#include "ncp_support.h"
#include "netlayer/shmem.h"
#include "platform/pipe.h"
#include "platform/shm.h"
#include "platform/system.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ncptest::pattern;
using zvk::test::Transport;

// Sends one request through n_trans and copies any reply block into *reply before returning it
// with rm_freeMemory. The reply is cleared first, so no earlier bytes remain when no block comes
// back. Returns the n_trans status.
int trans(void* conn, const Bytes& request, Bytes* reply)
{
    void* out = nullptr;
    uint32_t n = 0;
    const int rc = n_trans(request.data(), static_cast<uint32_t>(request.size()), &out, &n, conn);
    reply->clear();
    if (out) {
        reply->assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
        rm_freeMemory(out, nullptr);
    }
    return rc;
}

struct EchoCase {
    const char* name;
    Transport transport;
    int encryption;
};

class LocalTransportsEcho : public testing::TestWithParam<EchoCase> {};

// Each size is sent as a patterned body and must return byte for byte. The sizes run from 0 and 1
// through values on either side of 32756 and 65536 up to 1 MiB. After logout, the server must
// record one ended connection with the reason "logout" within 2 s.
TEST_P(LocalTransportsEcho, BodiesOfEverySizeComeBackWhole)
{
    zvk::test::DevServerSettings settings;
    settings.transport = GetParam().transport;
    settings.encryption = GetParam().encryption;
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();
    ASSERT_EQ(n_init(), S_OKAY);
    void* conn = nullptr;
    ASSERT_EQ(n_login(env.alias().c_str(), &conn), S_OKAY);
    for (std::size_t size : {0u, 1u, 32755u, 32756u, 32757u, 65523u, 65535u, 65536u, 100000u, 1u << 20}) {
        SCOPED_TRACE(size);
        const Bytes body = pattern(size);
        Bytes reply;
        ASSERT_EQ(trans(conn, body, &reply), S_OKAY);
        EXPECT_EQ(reply, body);
    }
    EXPECT_EQ(n_logout(conn), S_OKAY);
    EXPECT_TRUE(env.server().waitForEnds(1, 2s));
    EXPECT_EQ(env.server().ended().at(0).reason, "logout");
    n_term();
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalTransportsEcho,
                         testing::Values(EchoCase{"PipesPlain", Transport::Pipes, 0},
                                         EchoCase{"PipesEnciphered", Transport::Pipes, 1},
                                         EchoCase{"LocalPlain", Transport::Local, 0},
                                         EchoCase{"LocalEnciphered", Transport::Local, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Logins over pipes need no list of network servers: the local pipe and a
// pipe on a named machine are reached directly.
TEST(LocalTransports, PipeLoginsNeedNoNeighbourhood)
{
    // The pipe server is given this machine's name. ZVK_NETSERVERS is removed after the
    // environment is set up, so n_init runs with no list of network servers.
    zvk::test::DevServerSettings settings;
    settings.transport = Transport::Pipes;
    settings.server.pipeMachine = zvk::platform::computerName();
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();
    ::unsetenv("ZVK_NETSERVERS");
    ASSERT_EQ(n_init(), S_OKAY);
    const std::string name = env.server().options().pipeName;
    // Tries both the configured alias and the pipe name written with "@" and this computer's name.
    for (const std::string& alias : {env.alias(), name + "@" + zvk::platform::computerName()}) {
        SCOPED_TRACE(alias);
        void* conn = nullptr;
        ASSERT_EQ(n_login(alias.c_str(), &conn), S_OKAY);
        Bytes reply;
        EXPECT_EQ(trans(conn, pattern(10), &reply), S_OKAY);
        EXPECT_EQ(reply, pattern(10));
        EXPECT_EQ(n_logout(conn), S_OKAY);
    }
    n_term();
}

// The server's machine is "hostx", and the alias names "HOSTX", so the test expects the machine
// name to match regardless of case. A pipe on "hosty" has no server and gives S_SVRUNAVAIL.
TEST(LocalTransports, PipeAliasNamingAMachineReachesItsServer)
{
    zvk::test::DevServerSettings settings;
    settings.transport = Transport::Pipes;
    settings.server.pipeMachine = "hostx";
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();
    ASSERT_EQ(n_init(), S_OKAY);
    // No section for this alias: every transport is tried in table order,
    // and the pipe of machine HOSTX answers.
    const std::string alias = env.server().options().pipeName + "@HOSTX";
    void* conn = nullptr;
    ASSERT_EQ(n_login(alias.c_str(), &conn), S_OKAY);
    Bytes reply;
    EXPECT_EQ(trans(conn, pattern(10), &reply), S_OKAY);
    EXPECT_EQ(reply, pattern(10));
    // conn is reused as the output of the failed login. The first connection is left for n_term to
    // end.
    EXPECT_EQ(n_login((env.server().options().pipeName + "@hosty").c_str(), &conn), S_SVRUNAVAIL);
    n_term();
}

// A development server in a child process, on both local transports; it
// ends its process when a request "die" arrives.
class ServerProcess : public testing::Test {
protected:
    // Names carry this process id, so parallel runs do not collide. A private pipe root and an
    // empty netservers file are set up. connect.ini defines "shm" (Local) and "np" (Named Pipes)
    // on the same base name. The child then serves both until a "die" request makes it _exit
    // without running destructors.
    void SetUp() override
    {
        base_ = "zvkdie" + std::to_string(::getpid());
        ASSERT_FALSE(dir_.path().empty());
        const auto root = std::filesystem::path(dir_.path()) / "pipes";
        std::filesystem::create_directory(root);
        ::setenv("ZVK_PIPE_ROOT", root.c_str(), 1);
        dir_.write("netservers", "");
        ::setenv("ZVK_NETSERVERS", dir_.file("netservers").c_str(), 1);
        dir_.write("connect.ini", "[shm]\nProtocol=Local\nName=" + base_ + "\nEncryption=0\n" +
                                      "[np]\nProtocol=Named Pipes\nName=" + base_ + "\nEncryption=0\n");
        ::setenv("CONNPATH", dir_.path().c_str(), 1);

        // fork copies only the calling thread, so forking a process that already had threads could
        // leave the child with locks held by threads that do not exist in it.
        child_ = ::fork(); // before this process has any thread
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            zvk::dev::DevServer server(options());
            server.setHandler([](zvk::dev::ConnectionContext&, std::span<const std::uint8_t> body) {
                if (body.size() == 3 && std::memcmp(body.data(), "die", 3) == 0)
                    ::_exit(0);
                return Bytes(body.begin(), body.end());
            });
            if (!server.start())
                ::_exit(1);
            for (;;)
                ::pause();
        }
        // Reaps the child as soon as it ends, so no zombie remains. Joining this thread is how a
        // test waits for the server to be gone.
        reaper_ = std::thread([pid = child_] { ::waitpid(pid, nullptr, 0); });
        // Ready when both listeners exist.
        for (int i = 0; i < 500; ++i) {
            if (zvk::platform::SharedSemaphore::open(zvk::ncp::shmSemaphoreName(base_)) &&
                std::filesystem::exists(zvk::platform::pipePath(zvk::platform::computerName(), base_)))
                return;
            zvk::platform::sleepMs(10);
        }
        FAIL() << "the server process did not start";
    }

    // n_term runs before the child is killed. The names listed below are removed by hand, because
    // a process ended by SIGKILL cannot remove its own.
    void TearDown() override
    {
        n_term();
        if (child_ > 0)
            ::kill(child_, SIGKILL);
        if (reaper_.joinable())
            reaper_.join();
        // The names the killed server could not remove.
        for (const std::string& name :
             {zvk::ncp::shmMappingName(base_), zvk::ncp::shmSendName(base_), zvk::ncp::shmReceiveName(base_),
              zvk::ncp::shmNextName(base_), zvk::ncp::shmSemaphoreName(base_)})
            zvk::platform::SharedObject::remove(name);
    }

    // One base name serves both the shared-memory and the pipe listener.
    zvk::dev::ServerOptions options() const
    {
        zvk::dev::ServerOptions o;
        o.shmName = base_;
        o.pipeName = base_;
        return o;
    }

    zvk::test::ScratchDir dir_;
    std::string base_;
    pid_t child_ = -1;
    std::thread reaper_;
};

// After one good exchange, "die" ends the server while the client waits for the reply. The 6 s
// bound leaves one second of slack over the five in the test name.
TEST_F(ServerProcess, EndingDuringAWaitGivesDisconnectedWithinFiveSeconds)
{
    ASSERT_EQ(n_init(), S_OKAY);
    void* conn = nullptr;
    ASSERT_EQ(n_login("shm", &conn), S_OKAY);
    Bytes reply;
    ASSERT_EQ(trans(conn, pattern(100), &reply), S_OKAY);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(trans(conn, Bytes{'d', 'i', 'e'}, &reply), S_SESDISCON);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
}

// Clients killed at random moments of their logins and exchanges: none
// leaves its channel's names for longer than the next open of a channel.
TEST_F(ServerProcess, KilledClientsLeaveNoChannelNamesBehind)
{
    // Counts entries in /dev/shm that start with "zvk.", then the effective uid, then the pid as 8
    // upper-case hex digits. For example, pid 4660 gives "00001234", and prefix holds those 8
    // digits plus the terminator.
    auto namesOf = [](pid_t pid) {
        char prefix[9];
        std::snprintf(prefix, sizeof prefix, "%08X", static_cast<unsigned>(pid));
        const std::string own = "zvk." + std::to_string(::geteuid()) + "." + prefix;
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
            n += e.path().filename().string().compare(0, own.size(), own) == 0;
        return n;
    };
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(12345);
    std::vector<pid_t> killed;
    int leftAtOnce = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const pid_t child = ::fork();
        // Each child repeats login, a 50000-byte exchange and logout until it is killed. A failed
        // login is simply retried.
        if (child == 0) {
            if (n_init() != S_OKAY)
                ::_exit(1);
            for (;;) {
                void* conn = nullptr;
                if (n_login("shm", &conn) != S_OKAY)
                    continue;
                Bytes reply;
                trans(conn, pattern(50000), &reply);
                n_logout(conn);
            }
        }
        ASSERT_GT(child, 0);
        // The delay is between 0.5 ms and 25 ms, so each kill lands at a different point of a
        // login or exchange.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(500, 25000)(random)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        // Names present right after death are only counted and printed, not asserted. The
        // assertion comes after the next channel is opened.
        leftAtOnce += namesOf(child) > 0;
        killed.push_back(child);
    }
    std::printf("clients killed: %zu, channel names left at once by %d\n", killed.size(), leftAtOnce);
    ASSERT_EQ(n_init(), S_OKAY);
    void* conn = nullptr;
    // This login opens a channel, the point by which channels of dead clients must have been
    // removed.
    ASSERT_EQ(n_login("shm", &conn), S_OKAY);
    for (pid_t pid : killed) {
        // A process id given to a new process since is rightly left alone.
        if (!zvk::platform::processAlive(static_cast<std::uint32_t>(pid))) {
            EXPECT_EQ(namesOf(pid), 0) << pid;
        }
    }
    EXPECT_EQ(n_logout(conn), S_OKAY);
}

// Killing the server over "np" leaves its listener channel, semaphore and pipe socket behind. A
// new server on the same names must still start, and both aliases must work through it. A third
// server on those names is refused while the second runs.
TEST_F(ServerProcess, NamesLeftByADeadServerDoNotStopANewOne)
{
    ASSERT_EQ(n_init(), S_OKAY);
    void* conn = nullptr;
    ASSERT_EQ(n_login("np", &conn), S_OKAY);
    Bytes reply;
    EXPECT_EQ(trans(conn, Bytes{'d', 'i', 'e'}, &reply), S_SESDISCON) << "the pipe's end closes at once";
    // Waits until the child has exited. child_ is then set to -1, so TearDown does not signal a
    // process id that may since belong to another process.
    reaper_.join();
    child_ = -1;

    // Its listener channel, semaphore and pipe socket are still there.
    zvk::dev::DevServer again(options());
    std::string error;
    ASSERT_TRUE(again.start(&error)) << error;
    for (const char* alias : {"shm", "np"}) {
        SCOPED_TRACE(alias);
        ASSERT_EQ(n_login(alias, &conn), S_OKAY);
        EXPECT_EQ(trans(conn, pattern(5), &reply), S_OKAY);
        EXPECT_EQ(reply, pattern(5));
        EXPECT_EQ(n_logout(conn), S_OKAY);
    }
    // A second server on the same names while this one runs is refused.
    zvk::dev::DevServer third(options());
    EXPECT_FALSE(third.start(&error));
}

} // namespace

namespace {

// A client channel opened by hand at the server's listener, to write pieces
// the transport itself never writes.
TEST(LocalTransports, ServerDropsAChannelWhosePieceExceedsItsRoom)
{
    // Acts as a client by hand. Holding the listener's semaphore, it writes its pid and a channel
    // number into the listener's piece and waits for the server's answer. It then announces a
    // piece one byte longer than kShmPiece on its own channel. The server must end the connection,
    // abandon the channel and deliver nothing to the handler.
    zvk::test::DevServerSettings settings;
    settings.transport = Transport::Local;
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();
    const std::string base = env.server().options().shmName;
    auto sem = zvk::platform::SharedSemaphore::open(zvk::ncp::shmSemaphoreName(base));
    ASSERT_TRUE(sem);
    // The semaphore is held from here until the release below, across the whole exchange through
    // the listener.
    ASSERT_TRUE(sem->wait(1000));
    zvk::ncp::ShmChannel listener;
    ASSERT_TRUE(listener.open(base));
    const std::uint32_t pid = zvk::platform::currentProcessId();
    const std::uint32_t number = 0xFFFF0001u;
    zvk::ncp::ShmChannel mine;
    ASSERT_TRUE(mine.create(zvk::ncp::shmChannelName(pid, number)));
    // Copies the listener's pid field into this channel's view.
    mine.view().pid = listener.view().pid;
    std::memcpy(listener.view().piece, &pid, 4);
    std::memcpy(listener.view().piece + 4, &number, 4);
    listener.view().length = 8;
    listener.receive->set();
    // Signalled means the server took the request and opened the channel named by that pid and
    // number.
    ASSERT_EQ(listener.send->wait(2000), zvk::platform::WaitResult::Signalled);
    sem->release();

    // The header claims a 10-byte handshake in little-endian order, but the length field of the
    // view is set past the room of a piece.
    zvk::ncp::encodeFrameHeader(mine.view().piece, 10, zvk::ncp::FrameKind::Handshake, zvk::ncp::LengthOrder::Little);
    mine.view().length = zvk::ncp::kShmPiece + 1;
    mine.send->set();
    ASSERT_TRUE(env.server().waitForEnds(1, 2s));
    EXPECT_EQ(mine.receive->wait(2000), zvk::platform::WaitResult::Abandoned) << "the server closed the channel";
    EXPECT_TRUE(env.server().received().empty());
}

// Another user holds the listener's names: the server does not start and
// says who holds them. Run as a user of its own in a child process, since
// the superuser may take anybody's names.
TEST(LocalTransports, ServerNamesTheUserWhoHoldsItsNames)
{
    // As root, the test first creates the mapping name under user 65534's prefix, so that name is
    // held by uid 0. The child drops to uid 65534, and its service start must fail. The error is
    // passed back through a pipe and must name both the mapping and "root (uid 0)".
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs two users: run as root";
    constexpr uid_t kUser = 65534;
    const std::string base = "zvksquat" + std::to_string(::getpid());
    const std::string squatted = "/zvk." + std::to_string(kUser) + "." + zvk::ncp::shmMappingName(base);
    const int fd = ::shm_open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed before the user, because once the uid is no longer 0, setgid is
        // refused.
        if (::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            ::_exit(10);
        zvk::dev::DevServer server;
        zvk::dev::ShmService service(server);
        std::string error;
        if (service.start(base, &error))
            ::_exit(11);
        (void)!::write(out[1], error.data(), error.size());
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(out[1]);
    std::string error;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        error.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::shm_unlink(squatted.c_str());
    // Removes any other names the child may have created before it failed.
    for (const char* suffix : {"_SND", "_RCV", "_PNG", ".SEM"})
        ::shm_unlink(("/zvk." + std::to_string(kUser) + "." + base + suffix).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: the server started";
    EXPECT_NE(error.find(zvk::ncp::shmMappingName(base)), std::string::npos) << error;
    EXPECT_NE(error.find("root (uid 0)"), std::string::npos) << error;
}

// A pipe folder planted where the user's own is looked for is refused, and
// both ends name it.
TEST(LocalTransports, PlantedPipeFolderIsRefusedAndNamed)
{
    // ZVK_PIPE_ROOT is removed, so the pipe folder is looked for at zvk-pipes-<euid> under
    // XDG_RUNTIME_DIR. Three plants are tried in turn: a symlink, a folder with mode 0755, and a
    // folder owned by user 65534. Each must make pipeRoot return "" and name the folder and the
    // reason.
    zvk::test::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    ::unsetenv("ZVK_PIPE_ROOT");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    dir.write("connect.ini", "[np]\nProtocol=Named Pipes\nName=planted\nEncryption=0\n");
    ::setenv("CONNPATH", dir.path().c_str(), 1);
    const std::string root =
        (std::filesystem::path(dir.path()) / ("zvk-pipes-" + std::to_string(::geteuid()))).string();
    const std::filesystem::path elsewhere = dir.file("elsewhere");
    std::filesystem::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);

    struct Case {
        const char* what;
        std::function<bool()> plant;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"a link", [&] { return ::symlink(elsewhere.c_str(), root.c_str()) == 0; }, "link"},
        {"a folder open to others",
         [&] { return ::mkdir(root.c_str(), 0755) == 0 && ::chmod(root.c_str(), 0755) == 0; }, "open to other"},
        {"another user's folder",
         [&] {
             return ::geteuid() == 0 && ::mkdir(root.c_str(), 0700) == 0 && ::chown(root.c_str(), 65534, 65534) == 0;
         },
         "belongs to user id 65534"},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error_code form does not throw when the folder is absent. For a symlink, remove_all
        // removes the link and not the folder it points to.
        std::filesystem::remove_all(root, ec);
        if (!c.plant())
            continue; // another user needs the superuser
        std::string problem;
        EXPECT_EQ(zvk::platform::pipeRoot(&problem), "");
        EXPECT_NE(problem.find(root), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;

        zvk::dev::DevServer server;
        zvk::dev::PipeService service(server);
        std::string error;
        // The server refuses to start, and its error names the planted folder.
        EXPECT_FALSE(service.start("", "planted", 4, &error));
        EXPECT_NE(error.find(root), std::string::npos) << error;

        testing::internal::CaptureStderr();
        void* h = nullptr;
        EXPECT_EQ(zvk::ncp::pipesOps().open(&h, "np"), S_SVRUNAVAIL);
        const std::string said = testing::internal::GetCapturedStderr();
        // The client prints the problem only once per process, so only the first case that ran can
        // expect it on stderr. A skipped case leaves first unchanged.
        if (first) { // said once per process
            EXPECT_NE(said.find(root), std::string::npos) << said;
        }
        first = false;
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    // Shows that neither the checks nor remove_all reached the folder the link pointed to.
    EXPECT_TRUE(std::filesystem::exists(elsewhere)) << "nothing was made or removed through the link";
}

} // namespace
