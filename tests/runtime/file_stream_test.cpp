/*
 * Exercises the runtime library's file calls and its RM_STREAM streams against real files. It
 * covers open flags and positioning, read, write, rename, remove and validate, copy and move (onto
 * itself, across the buffer size and across file systems), then stream mode letters, line reading
 * through rm_fileStreamGets and rm_fileStreamGetLine, buffered writes, and one position shared by
 * reads and writes. Every test makes its own ScratchDir, so no file carries over between tests.
 * Failures show in return values: -1 for a failed open, kFileOpErr for a copy or move from a
 * missing source, and null for a stream that does not open.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "zkrm32.h"

namespace {

using zvk::test::ScratchDir;

// rm_fileCopy and rm_fileMove return this when their source is missing.
constexpr int16_t kFileOpErr = -1018;

TEST(File, OpenFlagsCreateTruncateAndPosition)
{
    ScratchDir dir;
    const std::string p = dir.write("f.bin", "0123456789");

    // Position at the end after opening; the length is the current position.
    int h = rm_fileOpen(p.c_str(), RM_FILE_WRITE | RM_FILE_APPEND, RM_SHARE_ANY, 0, 0);
    ASSERT_GE(h, 0);
    // With append, the position starts at the end, 10. rm_fileLength reports the current position,
    // so after seeking to 3 it gives 3 while the file holds 12 bytes.
    EXPECT_EQ(rm_fileLength(h), 10);
    EXPECT_EQ(rm_fileWrite(h, "ab", 2), 2);
    EXPECT_EQ(rm_fileSeek(h, 3), 3);
    EXPECT_EQ(rm_fileLength(h), 3);
    EXPECT_EQ(rm_fileClose(h), 0);
    // The seek does not truncate, so all 12 bytes remain.
    EXPECT_EQ(dir.read("f.bin"), "0123456789ab");

    // Read only: writing fails, reading works.
    h = rm_fileOpen(p.c_str(), 0, 0, 0, 0);
    ASSERT_GE(h, 0);
    EXPECT_LT(rm_fileWrite(h, "x", 1), 0);
    char buffer[16] = {};
    // The 16-byte buffer takes all 12 bytes at once, and the next read returns 0 at the end of the
    // file.
    EXPECT_EQ(rm_fileRead(h, buffer, sizeof buffer), 12);
    EXPECT_EQ(rm_fileRead(h, buffer, sizeof buffer), 0);
    rm_fileClose(h);

    // Create or truncate first.
    h = rm_fileOpen(p.c_str(), RM_FILE_READWRITE | RM_FILE_CREATE, RM_SHARE_DENYWRITE, 0, 0);
    ASSERT_GE(h, 0);
    // Create with read-write truncates the existing 12 bytes before anything is written.
    EXPECT_EQ(rm_fileLength(h), 0);
    rm_fileClose(h);
    EXPECT_EQ(dir.read("f.bin"), "");

    // Without a create flag, a missing file is not made and the open returns -1.
    EXPECT_EQ(rm_fileOpen(dir.file("missing").c_str(), 0, 0, 0, 0), -1);
    h = rm_fileOpen(dir.file("new").c_str(), RM_FILE_WRITE | RM_FILE_CREATE, 0, 0, 0);
    EXPECT_GE(h, 0);
    rm_fileClose(h);

    // rm_fileValidate returns 0 when the path exists and nonzero otherwise. Removing an already
    // removed file also returns nonzero.
    EXPECT_EQ(rm_fileValidate(dir.file("new").c_str()), 0);
    EXPECT_EQ(rm_fileRename(dir.file("new").c_str(), dir.file("renamed").c_str()), 0);
    EXPECT_NE(rm_fileValidate(dir.file("new").c_str()), 0);
    EXPECT_EQ(rm_fileRemove(dir.file("renamed").c_str()), 0);
    EXPECT_NE(rm_fileValidate(dir.file("renamed").c_str()), 0);
    EXPECT_NE(rm_fileRemove(dir.file("renamed").c_str()), 0);
}

TEST(File, BackslashPathsReachTheFile)
{
    ScratchDir dir;
    dir.write("f.txt", "x");
    // A backslash separator still reaches the file.
    std::string windowsStyle = dir.path() + "\\f.txt";
    EXPECT_EQ(rm_fileValidate(windowsStyle.c_str()), 0);
}

TEST(File, CopyOntoItselfChangesNothing)
{
    ScratchDir dir(true);
    dir.write("a.txt", "data");
    // The same name, and the same file under another spelling: copying
    // must not remove the target, which is the source.
    for (const char* target : {"a.txt", "./a.txt", ".\\a.txt"}) {
        // Both calls return 0 for every spelling of the target, and the content stays "data".
        EXPECT_EQ(rm_fileCopy("a.txt", target), 0) << target;
        EXPECT_EQ(dir.read("a.txt"), "data") << target;
        EXPECT_EQ(rm_fileMove("a.txt", target), 0) << target;
        EXPECT_EQ(dir.read("a.txt"), "data") << target;
    }
}

TEST(File, CopyCopiesAcrossTheBufferSize)
{
    ScratchDir dir;
    // The file is 1 MiB plus 4097 bytes, so the copy spans more than one buffer and ends on a
    // partial one. Bytes from i * 7 + 3 vary by position, so a misplaced block would show.
    std::string big(1024 * 1024 + 4097, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    const std::string src = dir.write("src.bin", big);
    // The longer old content is replaced rather than overwritten in place, and the empty source
    // below leaves dst.bin empty.
    const std::string dst = dir.write("dst.bin", "old content that is longer than nothing");
    ASSERT_EQ(rm_fileCopy(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(dir.read("dst.bin"), big);
    EXPECT_EQ(dir.read("src.bin"), big);

    dir.write("empty", "");
    ASSERT_EQ(rm_fileCopy(dir.file("empty").c_str(), dst.c_str()), 0);
    EXPECT_EQ(dir.read("dst.bin"), "");
}

TEST(File, MissingSourceLeavesTheTarget)
{
    ScratchDir dir;
    const std::string dst = dir.write("dst.txt", "keep me");
    const std::string missing = dir.file("missing.txt");
    // The failed copy and the failed move both leave the target's content as it was.
    EXPECT_EQ(rm_fileCopy(missing.c_str(), dst.c_str()), kFileOpErr);
    EXPECT_EQ(dir.read("dst.txt"), "keep me");
    EXPECT_EQ(rm_fileMove(missing.c_str(), dst.c_str()), kFileOpErr);
    EXPECT_EQ(dir.read("dst.txt"), "keep me");
}

TEST(File, MoveAcrossNames)
{
    ScratchDir dir;
    const std::string src = dir.write("src.txt", "moved");
    const std::string dst = dir.write("dst.txt", "replaced");
    ASSERT_EQ(rm_fileMove(src.c_str(), dst.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(src));
    EXPECT_EQ(dir.read("dst.txt"), "moved");

    std::filesystem::create_directory(dir.file("sub"));
    // A backslash in the target path reaches the file inside sub.
    const std::string inSub = dir.file("sub") + "\\moved.txt";
    ASSERT_EQ(rm_fileMove(dst.c_str(), inSub.c_str()), 0);
    EXPECT_EQ(ScratchDir::readFile(dir.file("sub/moved.txt")), "moved");
}

TEST(File, MoveAcrossFileSystemsCopiesThenRemovesTheSource)
{
    ScratchDir dir;
    struct stat here, shm;
    // The test is skipped unless /dev/shm exists and sits on a different device from the scratch
    // folder.
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system";
    // mkstemp replaces the XXXXXX with a unique suffix and opens the file.
    char source[] = "/dev/shm/zvk-move-XXXXXX";
    const int fd = ::mkstemp(source);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "across", 6), 6);
    ::close(fd);
    const std::string target = dir.write("target.txt", "old");
    ASSERT_EQ(rm_fileMove(source, target.c_str()), 0);
    EXPECT_EQ(dir.read("target.txt"), "across");
    // The source is gone once its bytes are in the target.
    EXPECT_FALSE(std::filesystem::exists(source));
}

TEST(Stream, ModeLetters)
{
    ScratchDir dir;
    const std::string p = dir.write("s.txt", "x\n");
    struct {
        const char* mode;
        bool opens;
    } cases[] = {
        {"r", true}, {"a", true},   {"w", true},   {"r+", true}, {"w+", true},
        {"", true},  {"rb", false}, {"rt", false}, {"x", false}, {"rwa+", false},
    };
    for (const auto& c : cases) {
        RM_STREAM* s = rm_fileStreamOpen(p.c_str(), c.mode);
        EXPECT_EQ(s != nullptr, c.opens) << '"' << c.mode << '"';
        rm_fileStreamClose(s);
    }
    EXPECT_EQ(rm_fileStreamOpen(dir.file("missing").c_str(), "r"), nullptr);
    EXPECT_EQ(rm_fileStreamOpen(p.c_str(), nullptr), nullptr);
    EXPECT_EQ(rm_fileStreamClose(nullptr), 0);
}

TEST(Stream, LongLineComesBackWholeThroughGetLine)
{
    ScratchDir dir;
    std::string longLine(5000, 'q');
    longLine[0] = 'A';
    longLine[4999] = 'Z';
    const std::string p = dir.write("s.txt", longLine + "\nshort\nlast");
    RM_STREAM* s = rm_fileStreamOpen(p.c_str(), "r");
    ASSERT_NE(s, nullptr);
    // The buffer starts null with size 0. rm_fileStreamGetLine allocates it, grows it beyond 5001
    // for the long line, and reuses it on later calls, so it is freed once with rm_freeMemory.
    char* buffer = nullptr;
    int size = 0;
    ASSERT_NE(rm_fileStreamGetLine(s, &buffer, &size), nullptr);
    EXPECT_EQ(std::string(buffer), longLine + "\n");
    EXPECT_GT(size, 5001);
    ASSERT_NE(rm_fileStreamGetLine(s, &buffer, &size), nullptr);
    EXPECT_STREQ(buffer, "short\n");
    ASSERT_NE(rm_fileStreamGetLine(s, &buffer, &size), nullptr);
    // The last line has no newline and comes back as it is. The next call returns null at the end
    // of the file.
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(rm_fileStreamGetLine(s, &buffer, &size), nullptr);
    rm_freeMemory(buffer, nullptr);
    rm_fileStreamClose(s);
}

TEST(Stream, GetsWithSmallSizes)
{
    ScratchDir dir;
    const std::string p = dir.write("s.txt", "abcdef\ngh\n");
    struct {
        int size;
        std::vector<std::string> pieces;
    } cases[] = {
        {2, {"a", "b", "c", "d", "e", "f", "\n", "g", "h", "\n"}},
        {4, {"abc", "def", "\n", "gh\n"}},
        {8, {"abcdef\n", "gh\n"}},
        {100, {"abcdef\n", "gh\n"}},
    };
    for (const auto& c : cases) {
        RM_STREAM* s = rm_fileStreamOpen(p.c_str(), "r");
        ASSERT_NE(s, nullptr);
        std::vector<std::string> got;
        char buffer[128];
        while (rm_fileStreamGets(s, buffer, c.size))
            got.emplace_back(buffer);
        EXPECT_EQ(got, c.pieces) << "size " << c.size;
        rm_fileStreamClose(s);
    }

    // No room: nothing is written and nothing is read.
    RM_STREAM* s = rm_fileStreamOpen(p.c_str(), "r");
    ASSERT_NE(s, nullptr);
    // Sizes 0 and -5 leave the buffer untouched, and size 1 writes only a terminator. All three
    // return null without consuming input, so the next read still gets "abcdef\n".
    for (int size : {0, -5, 1}) {
        char buffer[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(rm_fileStreamGets(s, buffer, size), nullptr);
        EXPECT_EQ(buffer[0], size == 1 ? '\0' : 'x') << size;
        EXPECT_EQ(buffer[1], 'x');
    }
    char buffer[16];
    ASSERT_NE(rm_fileStreamGets(s, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "abcdef\n");
    // A null stream returns null.
    EXPECT_EQ(rm_fileStreamGets(nullptr, buffer, sizeof buffer), nullptr);
    rm_fileStreamClose(s);
}

TEST(Stream, WriteTruncatesAndPutsWritesThroughTheBuffer)
{
    ScratchDir dir;
    const std::string p = dir.write("s.txt", "old content that must go\n");
    RM_STREAM* s = rm_fileStreamOpen(p.c_str(), "w");
    ASSERT_NE(s, nullptr);
    // Mode "w" truncates when the stream opens, before anything is written.
    EXPECT_EQ(dir.read("s.txt"), "");
    EXPECT_EQ(rm_fileStreamPuts(s, ""), 0);
    EXPECT_EQ(rm_fileStreamPuts_(s, ""), 0);
    // rm_fileStreamPuts adds a newline and rm_fileStreamPuts_ does not. Each returns only the
    // length of the given text, so "line" returns 4 though 5 bytes are written.
    EXPECT_EQ(rm_fileStreamPuts(s, "line"), 4);
    EXPECT_EQ(rm_fileStreamPuts_(s, "no newline"), 10);
    const std::string big(10000, 'b'); // more than two buffers
    EXPECT_EQ(rm_fileStreamPuts(s, big.c_str()), 10000);
    EXPECT_EQ(rm_fileStreamClose(s), 0);
    // The newline follows "line" but not "no newline", so the big block joins it directly.
    EXPECT_EQ(dir.read("s.txt"), "line\nno newline" + big + "\n");
}

TEST(Stream, ReadAndWriteShareOnePosition)
{
    ScratchDir dir;
    const std::string p = dir.write("s.txt", "first\nsecond\n");
    RM_STREAM* s = rm_fileStreamOpen(p.c_str(), "r+");
    ASSERT_NE(s, nullptr);
    char buffer[32];
    ASSERT_NE(rm_fileStreamGets(s, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "first\n");
    // The write lands after what was read, not after the read-ahead.
    EXPECT_EQ(rm_fileStreamPuts_(s, "SEC"), 3);
    ASSERT_NE(rm_fileStreamGets(s, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "ond\n");

    // Rewinding writes the waiting bytes out before it moves.
    EXPECT_EQ(rm_fileStreamPuts_(s, "tail"), 4);
    // "tail" goes in at position 13, the end of the file, before the rewind moves back to 0.
    EXPECT_EQ(rm_fileStreamRewind(s), 0);
    ASSERT_NE(rm_fileStreamGets(s, buffer, sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "first\n");
    EXPECT_EQ(rm_fileStreamClose(s), 0);
    // The file shows both writes: "SEC" in place and "tail" at the end.
    EXPECT_EQ(dir.read("s.txt"), "first\nSECond\ntail");
}

} // namespace
