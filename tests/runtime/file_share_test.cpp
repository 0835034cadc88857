// rm_fileOpen's create-or-truncate bits and its share modes, within one
// process and across two.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "zkrm32.h"

namespace {

using zvk::test::ScratchDir;

TEST(FileOpen, EitherCreateBitCreatesAMissingFileAndTruncatesAnExistingOne)
{
    for (const int flags : {0x101, 0x202, 0x301, 0x302}) {
        for (const bool exists : {false, true}) {
            SCOPED_TRACE(std::to_string(flags) + (exists ? " existing" : " missing"));
            ScratchDir dir;
            // An existing file starts as "old bytes". Reading back exactly "new" shows it was
            // truncated, because an overwrite in place would leave "new bytes".
            const std::string p = exists ? dir.write("f.bin", "old bytes") : dir.file("f.bin");
            // RM_SHARE_ANY keeps share modes out of this check, so only the flags decide whether
            // the open creates and truncates.
            const int h = rm_fileOpen(p.c_str(), flags, RM_SHARE_ANY, 0, 0);
            ASSERT_GE(h, 0);
            EXPECT_EQ(rm_fileSeek(h, 0), 0);
            EXPECT_EQ(rm_fileWrite(h, "new", 3), 3);
            EXPECT_EQ(rm_fileClose(h), 0);
            EXPECT_EQ(dir.read("f.bin"), "new");
        }
    }
}

// Opens path and keeps the handle until the end of the scope.
struct Handle {
    // h keeps rm_fileOpen's result, and a negative value means the open failed. The destructor
    // closes only a valid handle, and copying is deleted so each handle is closed once.
    Handle(const std::string& path, int flags, int share) : h(rm_fileOpen(path.c_str(), flags, share, 0, 0)) {}
    ~Handle()
    {
        if (h >= 0)
            rm_fileClose(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool open() const { return h >= 0; }
    int h;
};

// Zero serves both as the open flags for reading only and as a share mode, and the two names keep
// the cases readable.
constexpr int kRead = 0;
constexpr int kCompat = 0;

TEST(FileOpen, DenyWritersRefusesOtherWritersButNotReaders)
{
    ScratchDir dir;
    const std::string p = dir.write("f.bin", "kept");
    {
        Handle denying(p, kRead, RM_SHARE_DENYWRITE);
        ASSERT_TRUE(denying.open());
        struct {
            int flags;
            int share;
            bool opens;
        } cases[] = {
            {RM_FILE_WRITE, RM_SHARE_ANY, false},
            {RM_FILE_WRITE, kCompat, false},
            {RM_FILE_READWRITE, RM_SHARE_ANY, false},
            {RM_FILE_READWRITE | RM_FILE_CREATE, RM_SHARE_ANY, false}, // and truncates nothing
            {RM_FILE_WRITE | RM_FILE_CREATE, RM_SHARE_DENYWRITE, false},
            {kRead, RM_SHARE_ANY, true},
            {kRead, kCompat, true},
            {kRead, RM_SHARE_DENYWRITE, true},
        };
        // Each Handle closes at the end of its iteration, so no case sees another case's handle.
        for (const auto& c : cases) {
            Handle other(p, c.flags, c.share);
            EXPECT_EQ(other.open(), c.opens) << c.flags << "/" << c.share;
        }
        // The library's streams honour it too.
        EXPECT_EQ(rm_fileStreamOpen(p.c_str(), "w"), nullptr);
        EXPECT_EQ(rm_fileStreamOpen(p.c_str(), "r+"), nullptr);
        RM_STREAM* reader = rm_fileStreamOpen(p.c_str(), "r");
        EXPECT_NE(reader, nullptr);
        rm_fileStreamClose(reader);
        // The content is still "kept", so the refused create-and-truncate open truncated nothing.
        EXPECT_EQ(dir.read("f.bin"), "kept");
    }
    // Once the denying handle is closed, writers open again.
    Handle writer(p, RM_FILE_WRITE | RM_FILE_CREATE, RM_SHARE_ANY);
    EXPECT_TRUE(writer.open());
}

TEST(FileOpen, DenyWritersFailsWhileAnotherHandleWrites)
{
    ScratchDir dir;
    const std::string p = dir.write("f.bin", "x");
    {
        // Two write-only handles and one read-write handle side by side:
        // writers do not exclude each other.
        Handle w1(p, RM_FILE_WRITE, RM_SHARE_ANY);
        Handle w2(p, RM_FILE_WRITE, kCompat);
        ASSERT_TRUE(w1.open() && w2.open());
        {
            Handle rw(p, RM_FILE_READWRITE, RM_SHARE_ANY);
            ASSERT_TRUE(rw.open());
            // A read handle that denies writers is refused while any writing handle is open.
            EXPECT_FALSE(Handle(p, kRead, RM_SHARE_DENYWRITE).open());
        }
        EXPECT_FALSE(Handle(p, kRead, RM_SHARE_DENYWRITE).open());
        EXPECT_TRUE(Handle(p, kRead, RM_SHARE_ANY).open());
        // w1 is closed by hand and its h set to -1, so its destructor does not close it a second
        // time.
        rm_fileClose(w1.h);
        w1.h = -1;
        EXPECT_FALSE(Handle(p, kRead, RM_SHARE_DENYWRITE).open()) << "the second writer is still open";
    }
    // Both writers closed at the end of the scope, so denying writers now succeeds.
    EXPECT_TRUE(Handle(p, kRead, RM_SHARE_DENYWRITE).open());

    // A handle that writes and denies writers: readers only, and no other
    // handle that denies writers (it would deny this one).
    Handle both(p, RM_FILE_READWRITE, RM_SHARE_DENYWRITE);
    ASSERT_TRUE(both.open());
    EXPECT_FALSE(Handle(p, kRead, RM_SHARE_DENYWRITE).open());
    EXPECT_FALSE(Handle(p, RM_FILE_WRITE, RM_SHARE_ANY).open());
    EXPECT_TRUE(Handle(p, kRead, RM_SHARE_ANY).open());
}

TEST(FileOpen, ShareModesHoldAcrossProcesses)
{
    ScratchDir dir;
    const std::string p = dir.write("f.bin", "kept");
    // The child reports on ready whether its open succeeded. It then blocks on done, so its
    // denying handle stays open while the parent tries its own opens.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int h = rm_fileOpen(p.c_str(), kRead, RM_SHARE_DENYWRITE, 0, 0);
        const char c = h >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        char end;
        (void)!::read(done[0], &end, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // The child's handle denies writers, so a read-write create is refused, and the next line
    // confirms it truncated nothing.
    EXPECT_FALSE(Handle(p, RM_FILE_READWRITE | RM_FILE_CREATE, RM_SHARE_ANY).open());
    EXPECT_EQ(dir.read("f.bin"), "kept");
    EXPECT_TRUE(Handle(p, kRead, RM_SHARE_ANY).open());
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // After the child has exited, its handle is gone and the writer opens.
    EXPECT_TRUE(Handle(p, RM_FILE_READWRITE | RM_FILE_CREATE, RM_SHARE_ANY).open());
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

} // namespace
