// The one file writer: a killed writer leaves the old file or the new one
// and its temporary file goes at the next write; links are never followed;
// modes; the lock file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "support/kill_trials.h"
#include "support/scratch_dir.h"

namespace pf = zvk::platform;
namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder, and the helpers read and replace whole files in binary
// mode and report permission bits.
class FileWriter : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir + "/" + name; }
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const std::string& p, const std::string& bytes)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // lstat reports a link itself rather than what it points to; the 07777 mask keeps the
    // permission, setuid, setgid and sticky bits and drops the file type.
    static unsigned modeOf(const std::string& p)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // scratch is declared before dir, so it is built first and dir can be initialised from its
    // path.
    zvk::test::ScratchDir scratch{zvk::test::ScratchDir::Options{.prefix = "zvk-platform-"}};
    std::string dir = scratch.path();
};

// Names in `folder` that are temporary files of the atomic writer.
std::vector<std::string> temporariesIn(const std::string& folder)
{
    std::vector<std::string> found;
    // Only names that isTemporaryName accepts are counted, so the target and any other files never
    // show up.
    for (const auto& e : fs::directory_iterator(folder))
        if (pf::isTemporaryName(e.path().filename().string()))
            found.push_back(e.path().filename().string());
    return found;
}

// A version of the file: `size` bytes all equal to one letter, so that a
// torn file (parts of two versions, or a short one) shows.
std::string version(unsigned v, std::size_t size) { return std::string(size, static_cast<char>('a' + v % 26)); }

// True only when the length matches and every byte equals the first; 256 KiB of 'b' passes, while
// a mix of 'a' and 'b' or a short file fails.
bool isWholeVersion(const std::string& bytes, std::size_t size)
{
    return bytes.size() == size && bytes.find_first_not_of(bytes[0]) == std::string::npos;
}

TEST_F(FileWriter, KilledWriterLeavesOldOrNewAndTheNextWriteRemovesItsTemporaryFile)
{
    // 256 KiB written in 64 chunks of 4096 bytes gives the kill many points within a write to land
    // on.
    constexpr std::size_t kSize = 256 * 1024;
    const std::string target = path("data.bin");
    ASSERT_TRUE(pf::writeFileAtomically(target, version(0, kSize)));
    // A fixed seed makes the kill times the same from run to run.
    std::mt19937 random(12345);
    int leftBehind = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // v is reset each trial, so ++v makes every writer write version 1, the letter 'b'; the
        // exit codes 3, 4 and 5 tell which step failed.
        unsigned v = 0;
        ASSERT_TRUE(zvk::test::killWriterAtRandom(
            [&] {
                pf::AtomicFile f;
                if (!f.open(target))
                    std::_Exit(3);
                const std::string chunk = version(++v, 4096);
                for (std::size_t done = 0; done < kSize; done += chunk.size())
                    if (!f.write(chunk))
                        std::_Exit(4);
                if (!f.commit())
                    std::_Exit(5);
            },
            random, 30000));
        // Whatever instant the kill hit, the target must be one whole version, either the one
        // written before or all 'b'.
        EXPECT_TRUE(isWholeVersion(read(target), kSize)) << "trial " << trial;
        // A kill may land before open or after commit, so leftovers are only counted and printed,
        // never required.
        leftBehind += static_cast<int>(temporariesIn(dir).size());
        ASSERT_TRUE(pf::writeFileAtomically(target, version(trial, kSize)));
        // The next plain write must sweep away the killed writer's temporary file.
        EXPECT_TRUE(temporariesIn(dir).empty()) << "trial " << trial;
    }
    std::cout << "temporary files of killed writers before the next write: " << leftBehind << " of 20\n";
}

// A writer that stops mid-file on command, so that the kill lands there.
pid_t writerStoppedMidFile(const std::string& target, const std::string& partial)
{
    // The pipe orders the two processes: the child writes its byte only after open and write
    // succeed, so when the parent's read returns 1 the temporary file exists and holds partial.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        pf::AtomicFile f;
        if (!f.open(target) || !f.write(partial))
            std::_Exit(3);
        (void)!::write(ready[1], "x", 1);
        // The child never exits by itself; it waits until the caller kills it.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!ok && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

TEST_F(FileWriter, TemporaryFileOfAKilledWriterGoesAtTheNextWrite)
{
    const std::string target = path("store");
    ASSERT_TRUE(pf::writeFileAtomically(target, "old"));
    const pid_t pid = writerStoppedMidFile(target, "new but not all");
    ASSERT_GT(pid, 0);
    auto temps = temporariesIn(dir);
    ASSERT_EQ(temps.size(), 1u);
    // The name starts with the target after a dot, then ".zvk-tmp.", then the writer's pid; the
    // pid is what a later sweep checks against live processes.
    EXPECT_EQ(temps[0].rfind(".store.zvk-tmp." + std::to_string(pid) + ".", 0), 0u) << temps[0];
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // SIGKILL of a writer that never committed leaves the target as it was.
    EXPECT_EQ(read(target), "old");
    ASSERT_TRUE(pf::writeFileAtomically(target, "new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_TRUE(temporariesIn(dir).empty());
}

// A writer of many files that cleaned the folder itself skips the scan
// before each file; a plain write still cleans up. The batch's folder is
// borrowed, and its sync is left to the caller.
TEST_F(FileWriter, BatchSkipsTheScanThatAPlainWriteDoes)
{
    const std::string target = path("store");
    ASSERT_TRUE(pf::writeFileAtomically(target, "old"));
    const pid_t pid = writerStoppedMidFile(target, "part");
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(temporariesIn(dir).size(), 1u);

    const pf::Folder folder = pf::Folder::open(dir);
    ASSERT_TRUE(folder.valid());
    pf::AtomicFile::Batch batch;
    // folderCleaned makes openAt skip the sweep; borrowFolder leaves the descriptor to the caller;
    // deferFolderSync leaves the folder sync to the syncFolder call below.
    batch.folderCleaned = true;
    batch.borrowFolder = true;
    batch.deferFolderSync = true;
    for (int i = 0; i < 3; ++i) {
        pf::AtomicFile f;
        ASSERT_TRUE(f.openAt(folder, "store", 0600, batch));
        ASSERT_TRUE(f.write("batch " + std::to_string(i)));
        // Each commit with a time sets the target's modification time; three commits replace the
        // same target, so the last, "batch 2", is what remains.
        ASSERT_TRUE(f.commit(1'600'000'000));
    }
    EXPECT_TRUE(pf::syncFolder(folder));
    EXPECT_EQ(read(target), "batch 2");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'600'000'000);
    // The killed writer's file is still there: nothing scanned for it.
    EXPECT_EQ(temporariesIn(dir).size(), 1u);
    // The borrowed folder is still open and usable.
    {
        pf::AtomicFile f;
        ASSERT_TRUE(f.openAt(folder, "other", 0600, batch));
        ASSERT_TRUE(f.write("x"));
        // abandon drops this temporary without touching "other", so the count stays at the killed
        // writer's one file.
        f.abandon();
    }
    // fcntl on a closed descriptor returns -1, so getting FD_CLOEXEC shows the borrowed descriptor
    // is still open, with close-on-exec set.
    EXPECT_EQ(::fcntl(folder.fd(), F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(temporariesIn(dir).size(), 1u);
    // A plain write of the same target removes it.
    ASSERT_TRUE(pf::writeFileAtomically(target, "plain"));
    EXPECT_TRUE(temporariesIn(dir).empty());
    EXPECT_EQ(read(target), "plain");
}

TEST_F(FileWriter, OnlyTemporaryFilesOfGoneProcessesAreRemoved)
{
    // A process that is surely gone: a child that has been reaped.
    const pid_t gone = ::fork();
    if (gone == 0)
        std::_Exit(0);
    ::waitpid(gone, nullptr, 0);
    const pid_t alive = ::fork();
    if (alive == 0) {
        for (;;)
            ::pause();
    }
    const std::string g = std::to_string(gone), a = std::to_string(alive);
    put(path(".t.zvk-tmp." + g + ".1"), "dead writer");
    put(path(".t.zvk-tmp." + a + ".1"), "live writer");
    put(path(".t.zvk-tmp." + std::to_string(::getpid()) + ".9"), "this process");
    put(path(".other.zvk-tmp." + g + ".1"), "dead writer of another file");
    put(path(".t.zvk-tmp.x" + g + ".1"), "not of the pattern");
    put(path("outside"), "outside");
    // A link and a folder carrying a dead writer's name must both survive the sweep, and the file
    // the link points to must stay unchanged.
    ASSERT_EQ(::symlink(path("outside").c_str(), path(".t.zvk-tmp." + g + ".2").c_str()), 0);
    ASSERT_EQ(::mkdir(path(".t.zvk-tmp." + g + ".3").c_str(), 0700), 0);

    // Writing "t" sweeps only names for target "t" whose pid has no live process; this process's
    // own file and the live child's file stay.
    ASSERT_TRUE(pf::writeFileAtomically(path("t"), "x"));
    EXPECT_FALSE(fs::exists(path(".t.zvk-tmp." + g + ".1")));
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp." + a + ".1")));
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp." + std::to_string(::getpid()) + ".9")));
    EXPECT_TRUE(fs::exists(path(".other.zvk-tmp." + g + ".1"))) << "another target's file is its writer's";
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp.x" + g + ".1")));
    EXPECT_TRUE(fs::is_symlink(path(".t.zvk-tmp." + g + ".2")));
    EXPECT_TRUE(fs::is_directory(path(".t.zvk-tmp." + g + ".3")));
    EXPECT_EQ(read(path("outside")), "outside");

    // Every target's stale files, when asked without a name.
    const pf::Folder folder = pf::Folder::open(dir);
    // With no name every target's files are swept; the count of 1 is the ".other" file, since the
    // link, the folder, the live writer's file and the malformed name stay.
    EXPECT_EQ(pf::removeStaleTemporaries(folder), 1);
    EXPECT_FALSE(fs::exists(path(".other.zvk-tmp." + g + ".1")));
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp." + a + ".1")));

    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
}

// The sweep reads the folder to its end, however many reads of entries that
// takes, and from its first entry every time, also on a folder held open
// and swept before; names of other files that only begin like the pattern
// are left.
TEST_F(FileWriter, SweepSeesEveryEntryOfALargeFolderAndStartsOverEachTime)
{
    const pid_t gone = ::fork();
    if (gone == 0)
        std::_Exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string g = std::to_string(gone);
    // Far more entries than one read of the folder returns.
    const std::string filler(180, 'f');
    for (int i = 0; i < 600; ++i)
        put(path(filler + std::to_string(i)), "");
    put(path(".t.zvk-tmp." + g + ".1"), "dead writer");
    // A non-numeric counter fails the pattern; ".t.zvk-tmp.extra..." belongs to target
    // "t.zvk-tmp.extra", and ".tt..." to target "tt", so none of them is t's.
    put(path(".t.zvk-tmp." + g + ".x"), "not of the pattern");
    put(path(".t.zvk-tmp.extra.zvk-tmp." + g + ".1"), "another target's name");
    put(path(".tt.zvk-tmp." + g + ".1"), "dead writer of another file");
    ASSERT_TRUE(pf::writeFileAtomically(path("t"), "x"));
    EXPECT_FALSE(fs::exists(path(".t.zvk-tmp." + g + ".1")));
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp." + g + ".x")));
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp.extra.zvk-tmp." + g + ".1")));
    EXPECT_TRUE(fs::exists(path(".tt.zvk-tmp." + g + ".1")));

    const pf::Folder folder = pf::Folder::open(dir);
    ASSERT_TRUE(folder.valid());
    // The three sweeps share one descriptor, so a sweep that did not start again from the first
    // entry would find nothing from the second round on.
    for (int round = 0; round < 3; ++round) {
        put(path(".t.zvk-tmp." + g + "." + std::to_string(10 + round)), "dead writer");
        EXPECT_EQ(pf::removeStaleTemporaries(folder, "t"), 1) << "round " << round;
        EXPECT_FALSE(fs::exists(path(".t.zvk-tmp." + g + "." + std::to_string(10 + round))));
    }
    // A write through the folder held open (it was read to its end above).
    put(path(".t.zvk-tmp." + g + ".20"), "dead writer");
    pf::AtomicFile f;
    ASSERT_TRUE(f.openAt(folder, "t"));
    ASSERT_TRUE(f.write("y"));
    ASSERT_TRUE(f.commit());
    EXPECT_FALSE(fs::exists(path(".t.zvk-tmp." + g + ".20")));
    EXPECT_EQ(read(path("t")), "y");
    // The two files left for other targets, "t.zvk-tmp.extra" and "tt", both carry the gone pid;
    // the ".x" name never matches.
    EXPECT_EQ(pf::removeStaleTemporaries(folder), 2) << "the other targets' files";
    EXPECT_TRUE(fs::exists(path(".t.zvk-tmp." + g + ".x")));
}

// Accepted names are a dot, a non-empty target that may itself contain dots, ".zvk-tmp.", a
// nonzero decimal pid, a dot and a decimal counter.
TEST(TemporaryName, Pattern)
{
    struct Case {
        const char* name;
        bool temporary;
    } cases[] = {
        {".a.zvk-tmp.12.0", true},  {".connect.ini.zvk-tmp.4711.33", true},
        {".a.b.zvk-tmp.1.2", true}, {"a.zvk-tmp.12.0", false}, // no leading dot
        {"..zvk-tmp.12.0", false},                             // no target
        {".a.zvk-tmp.12", false},                              // no counter
        {".a.zvk-tmp..0", false},                              // no pid
        {".a.zvk-tmp.0.0", false},                             // pid 0
        {".a.zvk-tmp.1x.0", false}, {".a.zvk-tmp.12.0x", false},
        {".a.zvk-tm.12.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pf::isTemporaryName(c.name), c.temporary) << c.name;
}

// The rename replaces the link itself, so the new file gets the default 0600 and the file the link
// pointed to keeps its bytes and its 0644.
TEST_F(FileWriter, LinkInTheTargetsPlaceIsReplacedAndWhatItPointsToIsUntouched)
{
    const std::string outside = path("outside");
    put(outside, "precious");
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    const std::string target = path("target");
    ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0);
    ASSERT_TRUE(pf::writeFileAtomically(target, "written"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read(target), "written");
    EXPECT_EQ(modeOf(target), 0600u) << "a link's target has no say in the mode";
    EXPECT_EQ(read(outside), "precious");
    EXPECT_EQ(modeOf(outside), 0644u);
}

TEST_F(FileWriter, LinkInTheTemporaryFilesPlaceIsNotFollowed)
{
    // A planted link under the name the writer will take next must make the
    // create fail (O_EXCL, O_NOFOLLOW), never write through it; the writer
    // then takes the next name.
    const std::string outside = path("outside");
    put(outside, "precious");
    // Links take this process's names with counters 0 to 49, and every create under them has to
    // fail before the writer finds a free name.
    for (int i = 0; i < 50; ++i)
        (void)::symlink(outside.c_str(),
                        path(".t.zvk-tmp." + std::to_string(::getpid()) + "." + std::to_string(i)).c_str());
    ASSERT_TRUE(pf::writeFileAtomically(path("t"), "mine"));
    EXPECT_EQ(read(path("t")), "mine");
    EXPECT_EQ(read(outside), "precious");
}

// Rows: a new file takes the caller's mode, a replaced file keeps its old mode, even read-only
// 0400, and setMode overrides both.
TEST_F(FileWriter, Modes)
{
    struct Case {
        const char* name;
        int oldMode;      // -1: no old file
        unsigned newMode; // the caller's mode for a new file
        int setMode;      // -1: not set
        unsigned expected;
    } cases[] = {
        {"new default", -1, 0600, -1, 0600},
        {"new by caller", -1, 0644, -1, 0644},
        {"replaced 0644", 0644, 0600, -1, 0644},
        {"replaced 0755", 0755, 0600, -1, 0755},
        {"replaced 0400", 0400, 0600, -1, 0400},
        {"setMode wins over old", 0755, 0600, 0640, 0640},
        {"setMode wins over new", -1, 0600, 0604, 0604},
    };
    // A fixed umask keeps results independent of the runner; no expected mode has a bit that 022
    // clears.
    const mode_t oldMask = ::umask(022);
    for (const auto& c : cases) {
        const std::string target = path("m");
        ::unlink(target.c_str());
        if (c.oldMode >= 0) {
            put(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.oldMode)), 0);
        }
        pf::AtomicFile f;
        ASSERT_TRUE(f.open(target, c.newMode)) << c.name;
        ASSERT_TRUE(f.write("new")) << c.name;
        if (c.setMode >= 0)
            f.setMode(static_cast<unsigned>(c.setMode));
        ASSERT_TRUE(f.commit()) << c.name;
        EXPECT_EQ(modeOf(target), c.expected) << c.name;
        EXPECT_EQ(read(target), "new") << c.name;
    }
    ::umask(oldMask);
}

TEST_F(FileWriter, ModificationTimeWhenAsked)
{
    pf::AtomicFile f;
    ASSERT_TRUE(f.open(path("dated")));
    ASSERT_TRUE(f.write("x"));
    // commit with a time sets st_mtime to it exactly.
    ASSERT_TRUE(f.commit(1000000000));
    struct stat st {};
    ASSERT_EQ(::stat(path("dated").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST_F(FileWriter, AbandonedOrFailedReplacementLeavesTheTargetAndNoTemporaryFile)
{
    const std::string target = path("keep");
    put(target, "old");
    {
        pf::AtomicFile f;
        ASSERT_TRUE(f.open(target));
        ASSERT_TRUE(f.write("half"));
        EXPECT_EQ(temporariesIn(dir).size(), 1u);
    } // dropped without commit
    EXPECT_EQ(read(target), "old");
    EXPECT_TRUE(temporariesIn(dir).empty());

    pf::AtomicFile f;
    ASSERT_TRUE(f.open(target));
    f.abandon();
    // After abandon there is nothing to commit, so commit fails and the target stays "old".
    EXPECT_FALSE(f.commit());
    EXPECT_EQ(read(target), "old");
    EXPECT_TRUE(temporariesIn(dir).empty());

    // A folder that is not there, and names that are not one component.
    EXPECT_FALSE(pf::writeFileAtomically(path("missing/file"), "x"));
    EXPECT_EQ(errno, ENOENT);
    const pf::Folder folder = pf::Folder::open(dir);
    // A backslash counts as a separator, so "a\b" is two components and is refused like "a/b",
    // with EINVAL.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
        pf::AtomicFile g;
        EXPECT_FALSE(g.openAt(folder, bad)) << bad;
        EXPECT_EQ(g.error(), EINVAL) << bad;
    }
}

// The descriptor follows the folder through the rename, so openAt writes into it under its new
// name.
TEST_F(FileWriter, WriteIntoAFolderHeldOpen)
{
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    const pf::Folder folder = pf::Folder::open(path("sub"));
    ASSERT_TRUE(folder.valid());
    // The folder is renamed: the descriptor still names it.
    ASSERT_EQ(::rename(path("sub").c_str(), path("moved").c_str()), 0);
    pf::AtomicFile f;
    ASSERT_TRUE(f.openAt(folder, "f"));
    ASSERT_TRUE(f.write("in the moved folder"));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read(path("moved/f")), "in the moved folder");
}

// Each level is opened without following links; a link, a plain file, a missing level when create
// is false, or ".." is refused, and refused gets the path up to that level, written with '/' even
// when the input used backslashes.
TEST_F(FileWriter, OpenBeneathRefusesALinkAtAnyLevelAndNamesIt)
{
    ASSERT_EQ(::mkdir(path("a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path("elsewhere/b").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("a/link").c_str()), 0);
    put(path("a/file"), "x");
    const pf::Folder base = pf::Folder::open(dir);
    ASSERT_TRUE(base.valid());

    struct Case {
        const char* relative;
        bool create;
        const char* refused; // nullptr: opens
    } cases[] = {
        {"a", false, nullptr},
        {"a/link", false, "a/link"},
        {"a\\link\\b", false, "a/link"},
        {"a/link/b", true, "a/link"},
        {"a/file", false, "a/file"},
        {"a/missing", false, "a/missing"},
        {"a/../elsewhere", false, "a/.."},
        {"elsewhere/b", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        // Presetting "stale" checks that a successful open clears refused instead of leaving it
        // untouched.
        std::string refused = "stale";
        const pf::Folder f = pf::Folder::openBeneath(base, c.relative, c.create, &refused);
        if (!c.refused) {
            EXPECT_TRUE(f.valid()) << c.relative;
            EXPECT_TRUE(refused.empty()) << c.relative;
        } else {
            EXPECT_FALSE(f.valid()) << c.relative;
            EXPECT_EQ(refused, c.refused) << c.relative;
        }
    }
    // The create case stopped at the link and made no "b" beneath the folder it points to.
    EXPECT_FALSE(fs::exists(path("elsewhere/b/b"))) << "nothing made through the link";

    std::string refused;
    errno = 0;
    EXPECT_FALSE(pf::Folder::openBeneath(base, "a/link", false, &refused).valid());
    // A refused link may report ELOOP or ENOTDIR, so either is accepted.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
}

TEST_F(FileWriter, OpenBeneathMakesMissingLevels)
{
    const pf::Folder base = pf::Folder::open(dir);
    const pf::Folder made = pf::Folder::openBeneath(base, "x/y/z", true, nullptr, 0750);
    ASSERT_TRUE(made.valid());
    // umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const char* level : {"x", "x/y", "x/y/z"})
        EXPECT_EQ(modeOf(path(level)), 0750u & ~mask) << level;
    pf::AtomicFile f;
    ASSERT_TRUE(f.openAt(made, "leaf"));
    ASSERT_TRUE(f.write("deep"));
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read(path("x/y/z/leaf")), "deep");
}

// Rows: backslashes act as separators, doubled slashes collapse, a trailing slash is dropped, and
// a name with no folder has parent ".".
TEST(Paths, ParentAndBaseName)
{
    struct Case {
        const char* path;
        const char* parent;
        const char* base;
    } cases[] = {
        {"file", ".", "file"},           {"/file", "/", "file"}, {"/a/b/c", "/a/b", "c"},
        {"a\\b\\c.ini", "a/b", "c.ini"}, {"a//b", "a", "b"},     {"a/b/", "a", "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pf::parentFolderOf(c.path), c.parent) << c.path;
        EXPECT_EQ(pf::baseNameOf(c.path), c.base) << c.path;
    }
}

// The writer and the lock take a path in every form parentFolderOf and
// baseNameOf know, short or long (past any buffer of a fixed size), and
// write the file they name, with no temporary file left.
TEST_F(FileWriter, WriterAndLockTakeEveryFormOfPath)
{
    // Three levels of 120 characters make a path of well over 360 bytes.
    const std::string longFolder =
        dir + "/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c');
    ASSERT_TRUE(pf::makeParentFolders(longFolder + "/x"));
    ASSERT_TRUE(fs::create_directory(path("sub")));
    struct Case {
        std::string given, written;
    } cases[] = {
        {path("plain"), path("plain")},
        {dir + "\\back", path("back")},
        {dir + "//doubled", path("doubled")},
        {path("sub//trailing/"), path("sub/trailing")},
        {longFolder + "/long", longFolder + "/long"},
        {longFolder + "\\" + std::string(200, 'n'), longFolder + "/" + std::string(200, 'n')},
    };
    for (const Case& c : cases) {
        // Long paths are traced by their last 40 characters only.
        SCOPED_TRACE(c.given.size() > 80 ? "..." + c.given.substr(c.given.size() - 40) : c.given);
        ASSERT_TRUE(pf::writeFileAtomically(c.given, "one"));
        ASSERT_TRUE(pf::writeFileAtomically(c.given, "two"));
        EXPECT_EQ(read(c.written), "two");
        EXPECT_EQ(modeOf(c.written), 0600u);
        EXPECT_TRUE(temporariesIn(pf::parentFolderOf(c.written)).empty());
        // A given path ending in '/' is skipped, since appending ".lock" would make a new level
        // beneath it.
        if (c.given.back() != '/') {
            {
                pf::FileLock lock(c.given + ".lock");
                EXPECT_TRUE(lock.held());
            }
            EXPECT_TRUE(fs::is_regular_file(c.written + ".lock"));
        }
    }

    // A bare name is written in the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(path("sub"));
    const bool written = pf::writeFileAtomically("bare", "here");
    // The working folder is restored before the checks, so a failure does not leave later tests in
    // "sub".
    fs::current_path(before);
    EXPECT_TRUE(written);
    EXPECT_EQ(read(path("sub/bare")), "here");

    // A missing folder fails and leaves nothing.
    errno = 0;
    EXPECT_FALSE(pf::writeFileAtomically(longFolder + "/missing/file", "x"));
    EXPECT_EQ(errno, ENOENT);
    // The failed write creates no missing folder on the way.
    EXPECT_FALSE(fs::exists(longFolder + "/missing"));
}

TEST_F(FileWriter, MakeParentFolders)
{
    // Every level up to the last is made, but the last component is not created.
    EXPECT_TRUE(pf::makeParentFolders(path("p/q/r/file")));
    EXPECT_TRUE(fs::is_directory(path("p/q/r")));
    EXPECT_FALSE(fs::exists(path("p/q/r/file")));
    put(path("plain"), "x");
    // A level that is a plain file makes the call fail.
    EXPECT_FALSE(pf::makeParentFolders(path("plain/sub/file")));
}

TEST_F(FileWriter, FileLockExcludesASecondProcess)
{
    const std::string lockPath = path("store.lock");
    // The child is started before the lock is taken: a child forked while
    // the lock is held would share the locked descriptor.
    int go[2], got[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(got), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        ::close(got[0]);
        char c;
        if (::read(go[0], &c, 1) != 1)
            std::_Exit(1);
        pf::FileLock second(lockPath);
        (void)!::write(got[1], second.held() ? "y" : "n", 1);
        std::_Exit(0);
    }
    ::close(go[0]);
    ::close(got[1]);
    auto lock = std::make_unique<pf::FileLock>(lockPath);
    ASSERT_TRUE(lock->held());
    // The lock file is created with mode 0600.
    EXPECT_EQ(modeOf(lockPath), 0600u);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::usleep(200000);
    // Still waiting: nothing has arrived.
    const int flags = ::fcntl(got[0], F_GETFL);
    ::fcntl(got[0], F_SETFL, flags | O_NONBLOCK);
    char c = 0;
    EXPECT_EQ(::read(got[0], &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::fcntl(got[0], F_SETFL, flags);
    // Releasing the lock lets the child's FileLock return holding it, and the child answers 'y'.
    lock.reset();
    ASSERT_EQ(::read(got[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(got[0]);
    ::close(go[1]);
    ::waitpid(child, nullptr, 0);
}

TEST_F(FileWriter, FileLockRefusesALinkInTheLockFilesPlace)
{
    put(path("outside"), "x");
    ASSERT_EQ(::symlink(path("outside").c_str(), path("lock").c_str()), 0);
    // A link in the lock file's place is refused, so the lock is not held.
    pf::FileLock lock(path("lock"));
    EXPECT_FALSE(lock.held());
}

} // namespace
