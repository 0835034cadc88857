// File transfer end to end through the development server, in both wire
// forms: uploads and downloads of files around the 256 KiB chunk (empty,
// exactly one chunk, one byte more, 5 MiB) compared byte for byte with the
// chunk flags each sends; a download over an existing file that is
// interrupted or answered with a hostile chunk leaves the old file intact
// and nothing else behind; base names; and an upload from a source that
// delivers its bytes in short reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/adm_fixture.h"
#include "zkadm32.h"

namespace {

namespace fs = std::filesystem;
using zvk::dev::Call;
using zvk::dev::Reply;

constexpr std::size_t kChunk = 256 * 1024;

std::vector<char> content(std::size_t n, unsigned seed)
{
    std::vector<char> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : v) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return v;
}

void writeFile(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Transfer : public zvk::test::AdminSession {
protected:
    void SetUp() override
    {
        AdminSession::SetUp();
        local_ = env_->directory() / "local";
        fs::create_directory(local_);
    }

    // The flags and chunk lengths of the requests of `function`.
    std::vector<std::pair<std::int64_t, std::size_t>> chunks(std::int16_t function) const
    {
        std::vector<std::pair<std::int64_t, std::size_t>> out;
        for (const auto& r : requestsOf(function))
            out.emplace_back(r.inputs.at(2).integer().value_or(-1),
                             function == 37 ? r.inputs.at(3).bytes.size()
                                            : static_cast<std::size_t>(r.inputs.at(3).integer().value_or(0)));
        return out;
    }

    fs::path local_;
};

TEST_P(Transfer, RoundTripsAroundTheChunkSize)
{
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::int64_t, std::size_t>> upload; // flags, bytes
        std::size_t downloadAsks;
    };
    const Case cases[] = {
        {0, {{5, 0}}, 1},
        {kChunk, {{1, kChunk}, {12, 0}}, 2},
        {kChunk + 1, {{1, kChunk}, {12, 1}}, 2},
        {5u << 20, {}, 21},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "file" + std::to_string(c.size) + ".bin";
        const std::vector<char> bytes = content(c.size, seed++);
        writeFile(local_ / name, bytes);
        rpc_->clearRecords();
        ASSERT_EQ(s_fileSend((local_ / name).c_str(), "where", session_), S_OKAY);
        EXPECT_EQ(readFile(files() / name), bytes);
        if (!c.upload.empty()) {
            EXPECT_EQ(chunks(37), c.upload);
        }
        const auto sent = requestsOf(37);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].inputs.at(0).text(), name);
        EXPECT_EQ(sent[0].inputs.at(1).text(), "where");

        // The download asks for the local path's base name: it goes to
        // another directory.
        const fs::path back = local_ / "back" / name;
        fs::create_directories(back.parent_path());
        ASSERT_EQ(s_fileRecv(back.c_str(), "where", session_), S_OKAY);
        EXPECT_EQ(readFile(back), bytes);
        const auto asked = chunks(36);
        ASSERT_EQ(asked.size(), c.downloadAsks);
        EXPECT_EQ(asked[0], std::make_pair(std::int64_t{2}, kChunk));
        for (std::size_t i = 1; i < asked.size(); ++i)
            EXPECT_EQ(asked[i], std::make_pair(std::int64_t{8}, kChunk));
        EXPECT_EQ(requestsOf(36)[0].inputs.at(0).text(), name);
    }
    // Nothing but the files themselves was left behind.
    EXPECT_EQ(entries(files()).size(), 4u);
}

TEST_P(Transfer, DownloadReplacesAnExistingFileWhole)
{
    writeFile(files() / "data.txt", content(1000, 7));
    writeFile(local_ / "data.txt", content(5000, 8));
    ::chmod((local_ / "data.txt").c_str(), 0640);
    ASSERT_EQ(s_fileRecv((local_ / "data.txt").c_str(), "", session_), S_OKAY);
    EXPECT_EQ(readFile(local_ / "data.txt"), content(1000, 7));
    EXPECT_EQ(fs::status(local_ / "data.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(local_), std::vector<std::string>{"data.txt"});
}

TEST_P(Transfer, AFailedDownloadLeavesTheOldFileAndNothingElse)
{
    const std::vector<char> old = content(3000, 9);
    const fs::path target = local_ / "keep.bin";
    struct Case {
        const char* name;
        std::function<void(int call, Reply&)> answer;
        std::int16_t status;
    };
    const Case cases[] = {
        {"interrupted after the first chunk",
         [](int call, Reply& r) {
             if (call > 0) {
                 r.result = S_FILERDERR;
                 return;
             }
             r.addBlock(std::vector<std::uint8_t>(kChunk, 1));
             std::uint32_t n = kChunk;
             pl_put(r.outputs, PL_ULONG, 0, &n, 0);
         },
         S_FILERDERR},
        {"chunk longer than asked for",
         [](int, Reply& r) {
             r.addBlock(std::vector<std::uint8_t>(kChunk + 1, 2));
             std::uint32_t n = kChunk + 1;
             pl_put(r.outputs, PL_ULONG, 0, &n, 0);
         },
         S_RPCPARMMISMATCH},
        {"length claims more than the chunk",
         [](int, Reply& r) {
             r.addBlock(std::vector<std::uint8_t>(10, 3));
             std::uint32_t n = 20;
             pl_put(r.outputs, PL_ULONG, 0, &n, 0);
         },
         S_RPCPARMMISMATCH},
        {"length claims less than the chunk",
         [](int, Reply& r) {
             r.addBlock(std::vector<std::uint8_t>(10, 3));
             std::uint32_t n = 4;
             pl_put(r.outputs, PL_ULONG, 0, &n, 0);
         },
         S_RPCPARMMISMATCH},
        {"no length", [](int, Reply& r) { r.addBlock(std::vector<std::uint8_t>(10, 3)); }, S_PARMEND},
    };
    int calls = 0; // outlives the handlers, which the server keeps until it stops
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target, old);
        calls = 0;
        rpc_->on(0, 36, [&calls, &c](const Call&, Reply& reply) { c.answer(calls++, reply); });
        EXPECT_EQ(s_fileRecv(target.c_str(), "", session_), c.status);
        EXPECT_EQ(readFile(target), old);
        EXPECT_EQ(entries(local_), std::vector<std::string>{"keep.bin"});
    }
    // A target that did not exist before is not created by a failed download.
    EXPECT_EQ(s_fileRecv((local_ / "new.bin").c_str(), "", session_), S_PARMEND);
    EXPECT_EQ(entries(local_), std::vector<std::string>{"keep.bin"});
}

TEST_P(Transfer, TheServerLearnsTheBaseName)
{
    fs::create_directory(local_ / "sub");
    writeFile(local_ / "sub" / "named.txt", content(10, 3));
    ASSERT_EQ(s_fileSend((local_ / "sub" / "named.txt").c_str(), "", session_), S_OKAY);
    EXPECT_EQ(readFile(files() / "named.txt"), content(10, 3));
    // A backslash path reaches the same file, and sends the same base name.
    const std::string windowsLike = (local_ / "sub").string() + "\\named.txt";
    rpc_->clearRecords();
    ASSERT_EQ(s_fileSend(windowsLike.c_str(), "", session_), S_OKAY);
    EXPECT_EQ(requestsOf(37).at(0).inputs.at(0).text(), "named.txt");

    rpc_->clearRecords();
    for (const std::string& path :
         {local_.string() + "/", local_.string() + "/.", local_.string() + "/..", std::string("C:"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(s_fileSend(path.c_str(), "", session_), S_INVPARM);
        EXPECT_EQ(s_fileRecv(path.c_str(), "", session_), S_INVPARM);
    }
    EXPECT_EQ(s_fileSend(nullptr, "", session_), S_INVNULL);
    EXPECT_EQ(s_fileRecv("x", nullptr, session_), S_INVNULL);
    EXPECT_TRUE(rpc_->requests().empty());
}

TEST_P(Transfer, LocalAndServerFailures)
{
    EXPECT_EQ(s_fileSend((local_ / "missing.bin").c_str(), "", session_), S_FILEOPERR);
    EXPECT_EQ(s_fileRecv((local_ / "no-such-dir" / "x.bin").c_str(), "", session_), S_FILEOPERR);
    // The server refuses names it must not take, and files it does not have.
    char data[] = {'a'};
    EXPECT_EQ(sys_s_sendfile("../evil", "", 5, data, 1, session_), S_INVPARM);
    EXPECT_EQ(sys_s_sendfile("..", "", 5, data, 1, session_), S_INVPARM);
    EXPECT_EQ(sys_s_sendfile("a\\b", "", 5, data, 1, session_), S_INVPARM);
    EXPECT_EQ(sys_s_sendfile("later.bin", "", 8, data, 1, session_), S_INVPARM); // no first chunk
    EXPECT_EQ(s_fileRecv((local_ / "absent.bin").c_str(), "", session_), S_FILEOPERR);
    EXPECT_EQ(entries(files()), std::vector<std::string>{});
}

TEST_P(Transfer, UploadReadsWholeChunksFromShortReads)
{
    // A pipe hands out what its writer has written so far: the upload must
    // go on reading until a chunk is full, or it would end the file early.
    const fs::path fifo = local_ / "stream.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<char> bytes = content(kChunk + 5000, 4);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        for (std::size_t at = 0; at < bytes.size(); at += 1000) {
            out.write(bytes.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(1000, bytes.size() - at)));
            out.flush();
        }
    });
    const std::int16_t status = s_fileSend(fifo.c_str(), "", session_);
    writer.join();
    ASSERT_EQ(status, S_OKAY);
    EXPECT_EQ(chunks(37), (std::vector<std::pair<std::int64_t, std::size_t>>{{1, kChunk}, {12, 5000}}));
    EXPECT_EQ(readFile(files() / "stream.bin"), bytes);
}

TEST_P(Transfer, TheServerNeitherSendsNorWritesThroughLinks)
{
    const fs::path outside = env_->directory() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "secret.txt", content(100, 5));

    // Download: a link in the served folder and a folder name are refused;
    // nothing arrives locally.
    fs::create_symlink(outside / "secret.txt", files() / "link.txt");
    fs::create_directory(files() / "sub");
    for (const char* name : {"link.txt", "sub"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(s_fileRecv((local_ / name).c_str(), "", session_), S_FILEOPERR);
        EXPECT_FALSE(fs::exists(fs::symlink_status(local_ / name)));
    }

    // Upload: links planted where the server's temporary file or the file
    // itself will be are replaced, never written through.
    writeFile(outside / "victim.txt", content(50, 6));
    for (int connection = 0; connection < 32; ++connection)
        fs::create_symlink(outside / "victim.txt", files() / (".upload." + std::to_string(connection) + ".up.txt"));
    fs::create_symlink(outside / "victim.txt", files() / "up.txt");
    writeFile(local_ / "up.txt", content(70, 7));
    ASSERT_EQ(s_fileSend((local_ / "up.txt").c_str(), "", session_), S_OKAY);
    EXPECT_EQ(readFile(outside / "victim.txt"), content(50, 6));
    EXPECT_FALSE(fs::is_symlink(files() / "up.txt"));
    EXPECT_EQ(readFile(files() / "up.txt"), content(70, 7));
    EXPECT_EQ(readFile(outside / "secret.txt"), content(100, 5));
}

INSTANTIATE_TEST_SUITE_P(Forms, Transfer, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
