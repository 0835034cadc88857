// A client killed while Connect replays its offline buffer loses no event:
// each run kills a client process (SIGKILL) at a random moment of the
// replay, then counts what the development server received and what is
// left in BufferMesage.xml. Every event must be in one or the other, and
// only the batch in flight may be in both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "evlink9/cxml.h"
#include "evsys_fixture.h"
#include "support/kill_trials.h"
#include "zvkevents/client/eventbuffer.h"

namespace {

using namespace evtest;

// Reads or writes all of `size` bytes; false at the end of the pipe.
bool readAll(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Starts client processes from a process forked while the test still has
// no thread (the development server runs threads; a process forked from
// them could inherit a lock held by one). On request it forks a client
// that runs `body` with the request's text, tells its pid, and reaps it
// when told to, so the pid cannot be reused before the test has killed it.
class ClientLauncher {
public:
    using Body = std::function<int(const std::string& request)>;

    explicit ClientLauncher(Body body)
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            serve(down[0], up[1], body);
            ::_exit(0);
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    ~ClientLauncher()
    {
        if (to_ >= 0)
            ::close(to_); // the launcher ends at the end of its pipe
        if (from_ >= 0)
            ::close(from_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    ClientLauncher(const ClientLauncher&) = delete;
    ClientLauncher& operator=(const ClientLauncher&) = delete;

    bool ok() const { return pid_ > 0 && to_ >= 0; }

    // The pid of a new client running the body with `request`.
    pid_t start(const std::string& request)
    {
        const auto size = static_cast<std::uint32_t>(request.size());
        std::int32_t pid = -1;
        if (!writeAll(to_, &size, sizeof size) || !writeAll(to_, request.data(), size) ||
            !readAll(from_, &pid, sizeof pid))
            return -1;
        return pid;
    }
    // Waits for the client started last; its wait status.
    int reap()
    {
        const char go = 'r';
        std::int32_t status = -1;
        if (!writeAll(to_, &go, 1) || !readAll(from_, &status, sizeof status))
            return -1;
        return status;
    }

private:
    static void serve(int in, int out, const Body& body)
    {
        for (;;) {
            std::uint32_t size = 0;
            if (!readAll(in, &size, sizeof size))
                return;
            std::string request(size, '\0');
            if (!readAll(in, request.data(), size))
                return;
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(in);
                ::close(out);
                ::_exit(body(request)); // no destructor, no exit handler of the test
            }
            const std::int32_t pid = child;
            char go = 0;
            if (!writeAll(out, &pid, sizeof pid) || !readAll(in, &go, 1))
                return;
            std::int32_t status = -1;
            if (child > 0) {
                int s = 0;
                while (::waitpid(child, &s, 0) < 0 && errno == EINTR) {
                }
                status = s;
            }
            if (!writeAll(out, &status, sizeof status))
                return;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// The client: CONNPATH, the program's folder and the server alias, one a
// line; it logs in, connects (which replays the buffer) and ends.
int ReplayingClient(const std::string& request)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t nl; (nl = request.find('\n', at)) != std::string::npos; at = nl + 1)
        parts.push_back(request.substr(at, nl - at));
    if (parts.size() != 3)
        return 2;
    ::setenv("CONNPATH", parts[0].c_str(), 1);
    // What the library does when it is loaded (here the server's model did
    // it, after this process was forked).
    RegisterEventRecordSerialisers();
    evlink::SetProgramDirectory(parts[1]);
    evlink::SetCurrentDirectory(parts[1]);
    std::uint16_t session = 0;
    if (s_login(parts[2].c_str(), "user", "secret", "tests", &session) != 0)
        return 3;
    JUPClient client;
    client.SetSession(session);
    try {
        if (client.Connect() != 0)
            return 4;
    } catch (...) {
        return 5;
    }
    return 0;
}

// The indexes of the events of `tag` in the buffer file, as often as they
// are there; `wellFormed` is false when the file cannot be read as the
// buffer's document.
std::map<int, int> LeftInFile(const std::string& path, const std::string& tag, bool& wellFormed)
{
    std::map<int, int> left;
    CXml x;
    wellFormed = true;
    if (!std::filesystem::exists(path))
        return left;
    if (!x.Load(path.c_str())) {
        // Emptied by a replay: the declaration line alone.
        wellFormed = ScratchDir::readFile(path).find('<', 1) == std::string::npos;
        return left;
    }
    if (!x.FindElement("ZVKConfig"))
        return left;
    while (x.FindChild("Message")) {
        x.EnterElement();
        if (x.FindChild("Parametr")) {
            x.EnterElement();
            const std::string value = x.GetAttribute("Value");
            if (value.rfind(tag, 0) == 0)
                ++left[std::atoi(value.c_str() + tag.size())];
            x.LeaveElement();
        }
        x.LeaveElement();
    }
    return left;
}

TEST(BufferKill, AClientKilledDuringTheReplayLosesNoEvent)
{
    setenv("LC_ALL", "C", 1);
    ClientLauncher launcher(ReplayingClient); // before the server's threads
    ASSERT_TRUE(launcher.ok());
    ScratchDir scratch;
    EvSysPeer peer(kNative);
    ASSERT_TRUE(peer.ok()) << peer.error();
    const std::string folder = scratch.path() + "/Message";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/BufferMesage.xml";
    const std::string request =
        std::string(std::getenv("CONNPATH")) + "\n" + scratch.path() + "\n" + peer.alias() + "\n";

    constexpr int kEvents = 1500; // past 16 x 64: the batch has grown
    constexpr int kTrials = 20;
    const std::uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    int interrupted = 0, lostBefore = 0, twice = 0;
    // Runs one client over a buffer of kEvents; kills it after `delay`
    // unless it is negative. Returns how long the client ran.
    auto trial = [&](int number, std::chrono::microseconds delay) {
        SCOPED_TRACE("trial " + std::to_string(number));
        const std::string tag = "t" + std::to_string(number) + ":";
        std::filesystem::remove(path);
        std::vector<Message> events(kEvents);
        for (int i = 0; i < kEvents; ++i) {
            events[i].Code = 1000 + i;
            events[i].Params.push_back(tag + std::to_string(i));
            events[i].File = "kill.cpp";
        }
        EXPECT_TRUE(evlink::CEventBuffer(path).Add(events));
        // A rewrite killed in an earlier trial left nothing behind for long.
        for (const std::string& name : zvk::test::temporariesIn(folder))
            EXPECT_NE(name.rfind(".BufferMesage.xml.", 0), 0u) << name;

        const auto began = std::chrono::steady_clock::now();
        const pid_t pid = launcher.start(request);
        EXPECT_GT(pid, 0);
        if (delay.count() >= 0) {
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
        }
        const int status = launcher.reap();
        const auto ran = std::chrono::steady_clock::now() - began;
        if (delay.count() < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }

        std::map<int, int> received;
        for (const auto& e : peer.model().events())
            if (!e.params.empty() && e.params[0].rfind(tag, 0) == 0)
                ++received[std::atoi(e.params[0].c_str() + tag.size())];
        bool wellFormed = false;
        const std::map<int, int> left = LeftInFile(path, tag, wellFormed);
        EXPECT_TRUE(wellFormed) << ScratchDir::readFile(path).substr(0, 200);
        int lost = 0, both = 0;
        for (int i = 0; i < kEvents; ++i) {
            const int r = received.count(i) ? received.at(i) : 0;
            const int l = left.count(i) ? left.at(i) : 0;
            EXPECT_LE(r, 1) << i;
            EXPECT_LE(l, 1) << i;
            if (r + l == 0)
                ++lost;
            if (r > 0 && l > 0)
                ++both;
        }
        EXPECT_EQ(lost, 0) << "received " << received.size() << ", left " << left.size();
        EXPECT_LE(both, static_cast<int>(evlink::CEventBuffer::BatchFor(kEvents)));
        if (!received.empty() && !left.empty())
            ++interrupted;
        lostBefore += lost;
        twice += both;
        return std::chrono::duration_cast<std::chrono::microseconds>(ran);
    };

    // One replay to its end gives the span the kills are drawn from.
    const auto whole = trial(0, std::chrono::microseconds(-1));
    bool wellFormed = false;
    EXPECT_TRUE(LeftInFile(path, "t0:", wellFormed).empty());
    for (int t = 1; t <= kTrials; ++t)
        trial(t, std::chrono::microseconds(
                     std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(whole.count(), 1))(random)));
    std::cout << "replay of " << kEvents << " events: " << whole.count() / 1000 << " ms; " << interrupted << " of "
              << kTrials << " kills fell inside the replay; lost " << lostBefore << ", sent and still buffered "
              << twice << "\n";
    // The kills must have hit the replay for the test to prove anything.
    EXPECT_GE(interrupted, 1);
}

} // namespace
