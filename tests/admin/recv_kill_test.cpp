// Downloads killed at random moments: the local file is the old one or the
// new one, never a part, and the next download removes what the killed one
// left. The server is the development server program, so that the test
// process itself runs no threads when it forks the downloading children.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <string>

#include "support/kill_trials.h"
#include "support/program.h"
#include "support/scratch_dir.h"
#include "zkadm32.h"

namespace {

namespace fs = std::filesystem;

std::string bytes(std::size_t n, unsigned seed)
{
    std::string v(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : v) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return v;
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

class RecvKill : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir_ / "served");
        fs::create_directory(dir_ / "local");
        server_ = std::make_unique<zvk::test::SpawnedProgram>(
            ZVK_DEVSERVER_PROGRAM, std::vector<std::string>{"--files", (dir_ / "served").string()});
        ASSERT_GT(server_->pid, 0);
        const std::string line = server_->firstLine();
        ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
        std::ofstream(dir_ / "connect.ini")
            << "[prog]\nhost=127.0.0.1\nport=" << line.substr(5) << "\nProtocol=TCP/IP\nEncryption=1\n";
        ::setenv("CONNPATH", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        server_.reset();
        ::unsetenv("CONNPATH");
    }

    zvk::test::ScratchDir scratch_{zvk::test::ScratchDir::Options{.prefix = "zvk-recvkill-"}};
    fs::path dir_ = scratch_.path();
    std::unique_ptr<zvk::test::SpawnedProgram> server_;
};

// Logs in and downloads `target`, `rounds` times (0: until killed); the
// exit status of a child that ends by itself is 0 when every call succeeded.
[[noreturn]] void downloader(const std::string& target, int rounds)
{
    std::uint16_t session = 0;
    if (s_login("prog", "admin", "secret", "tests", &session) != S_OKAY)
        std::_Exit(2);
    for (int i = 0; rounds == 0 || i < rounds; ++i)
        if (s_fileRecv(target.c_str(), "", session) != S_OKAY)
            std::_Exit(3);
    s_logout(session);
    std::_Exit(0);
}

TEST_F(RecvKill, AKilledDownloadLeavesTheOldFileOrTheNewAndTheNextCleansUp)
{
    const std::string oldBytes = bytes(300 * 1024, 1), newBytes = bytes(1024 * 1024 + 17, 2);
    std::ofstream(dir_ / "served" / "data.bin", std::ios::binary) << newBytes;
    const fs::path target = dir_ / "local" / "data.bin";
    std::ofstream(target, std::ios::binary) << oldBytes;
    const std::set<std::string> expected{"data.bin"};

    std::mt19937 random(1618);
    int killsThatLeftAFile = 0, strayAfterLastKill = 0, strayBefore = 0;
    for (int trial = 0; trial < 20; ++trial) {
        ASSERT_TRUE(zvk::test::killWriterAtRandom([&] { downloader(target.string(), 0); }, random, 40000));
        const std::string now = readFile(target);
        EXPECT_TRUE(now == oldBytes || now == newBytes) << "trial " << trial << ": " << now.size() << " bytes";
        strayAfterLastKill = zvk::test::strayEntries(dir_ / "local", expected);
        killsThatLeftAFile += strayAfterLastKill > strayBefore;
        // The next download runs in a child too: this process stays free of
        // the client's connections and threads for the next fork.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            downloader(target.string(), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readFile(target), newBytes);
        EXPECT_EQ(namesIn(dir_ / "local"), expected) << "trial " << trial;
        strayBefore = zvk::test::strayEntries(dir_ / "local", expected);
        std::ofstream(target, std::ios::binary | std::ios::trunc) << oldBytes;
    }
    std::cout << "killed downloads that left a file: " << killsThatLeftAFile
              << " of 20; stray files after the "
                 "last kill: "
              << strayAfterLastKill
              << ", after the next download: " << zvk::test::strayEntries(dir_ / "local", expected) << "\n";
}

} // namespace
