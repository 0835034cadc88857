// The update engine end to end against the x_tRun module, in both wire forms.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <thread>

#include "update_fixture.h"

namespace zvk::test {
namespace {

using launcher::UpdateEngine;
using Outcome = UpdateEngine::Outcome;

// Fixed server modification time in seconds; the tests compare the mirrored file's mtime against
// it, so the copy must carry it over unchanged.
constexpr std::int64_t kTime = 1'700'000'000;

// Turns a byte vector into a string so that short text contents compare and print readably in
// assertions.
std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Parameterised by wire form through LauncherSession; every TEST_P of this suite runs once for
// each form instantiated at the end.
class Update : public LauncherSession {};

TEST_P(Update, FreshMirrorWithoutSubFoldersTakesTheRootOnly)
{
    // The module lists both files, but with subFolders left off, the file under sub must be
    // neither fetched nor created.
    module_->setFile("DEMO", "a.txt", pattern(100), kTime);
    module_->setFile("DEMO", "sub\\b.txt", pattern(50), kTime);
    ASSERT_EQ(run(settings()), Outcome::Done);
    EXPECT_EQ(tree(target_), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(readBytes(target_ / "a.txt"), pattern(100));
    struct stat st {};
    ASSERT_EQ(::stat((target_ / "a.txt").c_str(), &st), 0);
    // The copy takes the server's time, not the time it was written.
    EXPECT_EQ(st.st_mtime, kTime);
    const auto calls = module_->calls();
    ASSERT_FALSE(calls.empty());
    // The first call is the listing (function 1); its flag is -1 with sub-folders off and 0 with
    // them on, as the next test checks.
    EXPECT_EQ(calls[0].function, 1);
    EXPECT_EQ(calls[0].flag, -1);
    EXPECT_EQ(calls[0].device, "DEMO");
    EXPECT_EQ(calls[0].session, login_->GetSession());
    // Every chunk read (function 2) must name the root file; a read of sub\b.txt would mean the
    // filter came after fetching.
    for (const auto& c : calls) {
        if (c.function == 2) {
            EXPECT_EQ(c.request->file.relativePath, "a.txt");
        }
    }
}

TEST_P(Update, FreshMirrorWithSubFoldersCreatesThem)
{
    module_->setFile("DEMO", "a.txt", pattern(100), kTime);
    // Two levels deep, so nested folders are created, and a different pattern seed keeps the two
    // contents apart.
    module_->setFile("DEMO", "sub\\deeper\\b.txt", pattern(50, 2), kTime);
    auto s = settings();
    s.subFolders = true;
    ASSERT_EQ(run(s), Outcome::Done);
    // tree() reports paths with '/', while the server lists them with '\'.
    EXPECT_EQ(tree(target_), (std::vector<std::string>{"a.txt", "sub/deeper/b.txt"}));
    EXPECT_EQ(readBytes(target_ / "sub/deeper/b.txt"), pattern(50, 2));
    EXPECT_EQ(module_->calls()[0].flag, 0);

    // A second run finds everything current and reads nothing.
    module_->clearCalls();
    // The calls were cleared above, so these counts cover this run only: one listing (function 1)
    // and no chunk reads (function 2).
    ASSERT_EQ(run(s), Outcome::Done);
    EXPECT_EQ(callsOf(2), 0u);
    EXPECT_EQ(callsOf(1), 1u);
}

// One size case: the file length, whether the module answers packed, and how many chunk reads the
// file must take.
struct SizeCase {
    std::size_t size;
    bool packed;
    std::size_t chunks;
};

class UpdateSizes : public LauncherSession {};

TEST_P(UpdateSizes, FilesOfEverySizeArriveWhole)
{
    // A chunk holds at most 40960 bytes. 0 bytes still takes one read, 40960 fits one exactly, and
    // 100 KiB (102400) needs three: 40960 + 40960 + 20480. Each size runs raw and packed.
    const SizeCase cases[] = {{0, false, 1}, {40960, false, 1}, {100 * 1024, false, 3},
                              {0, true, 1},  {40960, true, 1},  {100 * 1024, true, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.packed ? " packed" : " raw"));
        module_->setPacked(c.packed);
        module_->clearCalls();
        // Each case gets its own name, so files from earlier cases stay current and add no reads
        // to this case's count.
        const std::string name = "f" + std::to_string(c.size) + (c.packed ? "p" : "r");
        module_->setFile("DEMO", name, pattern(c.size, 3), kTime);
        // On failure the messages that were shown are printed to explain why.
        ASSERT_EQ(run(settings()), Outcome::Done) << testing::PrintToString(boxes());
        EXPECT_EQ(readBytes(target_ / name), pattern(c.size, 3));
        EXPECT_EQ(callsOf(2), c.chunks);
    }
}

TEST_P(Update, AFileChangedDuringTheCopyIsFetchedAgain)
{
    module_->setFile("DEMO", "big.bin", pattern(100 * 1024), kTime);
    // The fault changes big.bin once during its chunk reads; the engine must notice this and fetch
    // the file again on a later pass.
    module_->injectFault({dev::XtRunFaultKind::ChangeAfter, 2, 0, 1, 0, 1});
    ASSERT_EQ(run(settings()), Outcome::Done);
    EXPECT_TRUE(shown("К сожалению в момент обновления файлы на сервере вновь поменялись"));
    auto changed = pattern(100 * 1024);
    // The module serves the changed file as each pattern byte XORed with 0x5A, so the result must
    // match that and not the first version.
    for (auto& b : changed)
        b = static_cast<std::uint8_t>(b ^ 0x5A);
    EXPECT_EQ(readBytes(target_ / "big.bin"), changed);
}

TEST_P(Update, AServerThatNeverSettlesEndsTheRunAfterTenPasses)
{
    module_->setFile("DEMO", "big.bin", pattern(1000), kTime);
    // Unlike the previous test, whose fault ends in 1 and fires once, this one ends in -1 and
    // keeps firing.
    module_->injectFault({dev::XtRunFaultKind::ChangeAfter, 2, 0, 1, 0, -1});
    // Every chunk served changes the file again (the counter restarts per name).
    ASSERT_EQ(run(settings()), Outcome::Failed);
    // 1000 bytes is one chunk per pass, so the number of chunk reads bounds the passes made; it
    // must not exceed kMaxPasses.
    EXPECT_LE(callsOf(2), static_cast<std::size_t>(launcher::kMaxPasses));
}

// Files in the target folder that are neither mirrored nor old: temporary
// files left behind.
std::vector<std::string> leftovers(const fs::path& folder, const std::set<std::string>& expected)
{
    std::vector<std::string> out;
    // Paths are compared relative to folder in '/' form, the same form the expected set uses;
    // directories are skipped, so only files count.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory() && !expected.count(fs::relative(e.path(), folder).generic_string()))
            out.push_back(fs::relative(e.path(), folder).generic_string());
    return out;
}

TEST_P(Update, AFileThatChangesBetweenItsChunksIsNeverMixed)
{
    // 200 000 bytes in five chunks; every chunk served changes the file.
    writeBytes(target_ / "big.bin", "old content");
    // 200000 bytes is five chunks, four of 40960 (163840) and one of 36160, so the file changes
    // between each pair of its chunks.
    module_->setFile("DEMO", "big.bin", pattern(200000), kTime);
    module_->injectFault({dev::XtRunFaultKind::ChangeAfter, 2, 0, 1, 0, -1});
    // Every pass sees the file change, so the run ends Failed once it has used up its passes.
    ASSERT_EQ(run(settings()), Outcome::Failed);
    // The old file stays whole and nothing else is left.
    const auto big = readBytes(target_ / "big.bin");
    EXPECT_EQ(std::string(big.begin(), big.end()), "old content");
    // Temporary files from each abandoned pass must have been removed; only big.bin may remain.
    EXPECT_TRUE(leftovers(target_, {"big.bin"}).empty());
    std::size_t again = 0;
    for (const auto& text : boxes())
        again += text.starts_with("К сожалению в момент обновления файлы на сервере вновь поменялись");
    // The retry message appears between passes, kMaxPasses - 1 times, and the last pass ends with
    // the error box checked below, which names the file.
    EXPECT_EQ(again, static_cast<std::size_t>(launcher::kMaxPasses - 1));
    const auto last = platform::ui_script::shown().back();
    EXPECT_EQ(last.caption, "Ошибка - 7");
    EXPECT_EQ(last.text, "Файлы на сервере менялись во время каждого обновления, они не получены:\nbig.bin");
}

TEST_P(Update, AFileThatGrowsOrShrinksDuringItsTransferIsFetchedAgain)
{
    // Growth by less than a chunk, an equal shrink, growth by exactly one chunk, and a shrink from
    // 150000 to 50000 bytes.
    for (const int delta : {5000, -5000, 40960, -100000}) {
        SCOPED_TRACE(delta);
        // Each delta starts with a new module and an empty record of shown messages, so one case's
        // fault and messages do not carry into the next.
        freshModule();
        platform::ui_script::reset();
        writeBytes(target_ / "log.bin", "old");
        module_->setFile("DEMO", "log.bin", pattern(150000), kTime);
        // After the first chunk the file changes its size once.
        module_->injectFault({dev::XtRunFaultKind::ResizeAfter, 2, 0, 1, delta, 1});
        ASSERT_EQ(run(settings()), Outcome::Done) << testing::PrintToString(boxes());
        EXPECT_TRUE(shown("К сожалению в момент обновления файлы на сервере вновь поменялись"));
        // A size change must be handled as a change on the server, not reported as a server error.
        EXPECT_FALSE(shown("ошибка на сервере"));
        auto now = pattern(150000);
        // Growth pads the pattern with 0x47, as the module serves it, and shrinking truncates it;
        // for example +5000 gives 155000 bytes and -100000 gives 50000.
        now.resize(static_cast<std::size_t>(150000 + delta), 0x47);
        EXPECT_EQ(readBytes(target_ / "log.bin"), now);
        EXPECT_TRUE(leftovers(target_, {"log.bin"}).empty());
    }
}

TEST_P(Update, BusyOnListingAndOnCopy)
{
    module_->setFile("DEMO", "a.txt", pattern(10), kTime);
    // The fault returns result 10006 to the listing (function 1) once; the run fails with the
    // error 9 box before any file is read.
    module_->injectFault({dev::XtRunFaultKind::Result, 1, 10006, 1, 0, 1});
    EXPECT_EQ(run(settings()), Outcome::Failed);
    const auto box = platform::ui_script::shown().back();
    EXPECT_EQ(box.text, "Запрашиваемый ресурс занят, просьба повторить попытку через минуту.");
    EXPECT_EQ(box.caption, "Ошибка - 9");

    // An old a.txt is put in place so the failed copy can be shown not to have touched it.
    writeBytes(target_ / "a.txt", "old");
    // The same result now arrives on the chunk read; it is reported as a server error during
    // copying, with caption error 7, and the old contents remain.
    module_->injectFault({dev::XtRunFaultKind::Result, 2, 10006, 1, 0, 1});
    EXPECT_EQ(run(settings()), Outcome::Failed);
    const auto copy = platform::ui_script::shown().back();
    EXPECT_EQ(copy.text, "Во время копирования произошла ошибка на сервере 10006");
    EXPECT_EQ(copy.caption, "Ошибка - 7");
    EXPECT_EQ(str(readBytes(target_ / "a.txt")), "old");
}

// Replies that do not add up fail the file; the old file stays and nothing
// is left behind.
TEST_P(Update, HostileChunksFailTheFileAndKeepTheOldOne)
{
    struct Case {
        dev::XtRunFaultKind kind;
        std::int32_t extra;
        const char* what;
    };
    // Each fault makes the chunk replies inconsistent: a count above the 40960 limit, data 10
    // bytes past the listed size, an end before the size, an empty chunk that never ends, and a
    // reply 100 bytes short.
    const Case cases[] = {{dev::XtRunFaultKind::CountAbove, 0, "count above 40960"},
                          {dev::XtRunFaultKind::PastSize, 10, "past the size"},
                          {dev::XtRunFaultKind::EarlyEnd, 0, "early end"},
                          {dev::XtRunFaultKind::EndlessEmpty, 0, "endless empty chunk"},
                          {dev::XtRunFaultKind::ShortReply, 100, "short reply"}};
    module_->setFile("DEMO", "big.bin", pattern(100 * 1024), kTime);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old file is rewritten and earlier faults are cleared for each case, so every case
        // starts from the same state.
        writeBytes(target_ / "big.bin", "old content");
        module_->clearFaults();
        module_->injectFault({c.kind, 2, 0, 1, c.extra, -1});
        EXPECT_EQ(run(settings()), Outcome::Failed);
        EXPECT_EQ(platform::ui_script::shown().back().caption, "Ошибка - 7");
        EXPECT_EQ(str(readBytes(target_ / "big.bin")), "old content");
        // Only big.bin remains: no partial or temporary file is left beside it.
        EXPECT_EQ(tree(target_), std::vector<std::string>{"big.bin"});
    }
}

TEST_P(Update, HostileNamesRefuseTheListing)
{
    struct Case {
        const char* relative;
        const char* sub;
        const char* name;
    };
    // Relative path, sub-folder and name of each bad entry: parent climbing, an absolute path, a
    // drive-letter path, parts that disagree (name c where the path ends in b), all empty, and a
    // name of "..".
    const Case cases[] = {
        {"..\\..\\x", "..\\..", "x"}, {"/etc/x", "/etc", "x"}, {"C:\\x", "C:", "x"}, {"a\\b", "a", "c"}, {"", "", ""},
        {"x\\..", "x", ".."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        freshModule();
        module_->setFile("DEMO", "good.txt", pattern(10), kTime);
        launcher::FileInfo bad;
        bad.relativePath = c.relative;
        bad.subFolder = c.sub;
        bad.name = c.name;
        bad.size = 3;
        // addRawEntry puts the entry into the listing exactly as given.
        module_->addRawEntry("DEMO", bad);
        auto s = settings();
        // With sub-folders on, entries that have folder parts are not simply filtered out, so the
        // listing check itself must reject them.
        s.subFolders = true;
        EXPECT_EQ(run(s), Outcome::Failed);
        EXPECT_EQ(platform::ui_script::shown().back().caption, "Ошибка - 9");
        // The whole listing is refused: even good.txt is not written and no chunk is read.
        EXPECT_TRUE(tree(target_).empty());
        EXPECT_EQ(callsOf(2), 0u);
    }
}

TEST_P(Update, UnterminatedAndDuplicateEntriesRefuseTheListing)
{
    module_->setFile("DEMO", "good.txt", pattern(10), kTime);
    launcher::FileInfo unterminated;
    // An entry with an overlong name and path makes the whole listing fail, so not even good.txt
    // is written.
    unterminated.name = std::string(513, 'n');
    unterminated.relativePath = std::string(260, 'n');
    module_->addRawEntry("DEMO", unterminated);
    EXPECT_EQ(run(settings()), Outcome::Failed);
    EXPECT_TRUE(tree(target_).empty());

    freshModule();
    module_->setFile("DEMO", "good.txt", pattern(10), kTime);
    launcher::FileInfo twice;
    // A second entry with the same name and size as good.txt; the duplicate refuses the whole
    // listing.
    twice.relativePath = twice.name = "good.txt";
    twice.size = 10;
    module_->addRawEntry("DEMO", twice);
    EXPECT_EQ(run(settings()), Outcome::Failed);
    EXPECT_TRUE(tree(target_).empty());
}

TEST_P(Update, ElementsOfTheWrongLengthRefuseTheListing)
{
    for (const std::int32_t extra : {-1, 1}) {
        module_->setFile("DEMO", "good.txt", pattern(10), kTime);
        module_->clearFaults();
        // The listing's element length is made one off, first one short and then one long; either
        // way the listing is refused with error 9.
        module_->injectFault({dev::XtRunFaultKind::ElementLength, 1, 0, 1, extra, 1});
        EXPECT_EQ(run(settings()), Outcome::Failed);
        EXPECT_EQ(platform::ui_script::shown().back().caption, "Ошибка - 9");
        EXPECT_TRUE(tree(target_).empty());
    }
}

TEST_P(Update, ADirectoryInThePlaceOfAFileIsNotReplaced)
{
    module_->setFile("DEMO", "a.txt", pattern(10), kTime);
    // A non-empty directory stands where a.txt must go.
    fs::create_directories(target_ / "a.txt" / "inside");
    EXPECT_EQ(run(settings()), Outcome::Failed);
    EXPECT_TRUE(shown("Не могу обновить файл"));
    // The directory and its contents survive the failed update.
    EXPECT_TRUE(fs::is_directory(target_ / "a.txt" / "inside"));
}

TEST_P(Update, ServerTimeZeroLeavesTheTimeAlone)
{
    module_->setFile("DEMO", "a.txt", pattern(10), 0);
    const auto before = std::time(nullptr);
    ASSERT_EQ(run(settings()), Outcome::Done);
    struct stat st {};
    ASSERT_EQ(::stat((target_ / "a.txt").c_str(), &st), 0);
    // With a server time of 0, the mtime stays as the write left it, near now; the 5 s margin
    // allows for run time and clock granularity.
    EXPECT_GE(st.st_mtime, before - 5);
}

TEST_P(Update, ADiskThatRunsFullFailsTheFileWithItsCause)
{
    module_->setFile("DEMO", "big.bin", pattern(100 * 1024), kTime);
    writeBytes(target_ / "big.bin", "old");
    // Connecting in the parent lets the forked child use the same client_ and session.
    connect();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Past RLIMIT_FSIZE a write would raise SIGXFSZ and kill the child; with the signal
        // ignored, the write fails instead, and the engine must report that as a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 50 KiB limit (51200 bytes) is below the 100 KiB file, so writing fails within the
        // second chunk, after 40960 bytes.
        rlimit limit{50 * 1024, 50 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        launcher::UpdateEngine engine(settings(), *client_, ui_);
        const bool failed = engine.RunUpdate() == Outcome::Failed;
        // The child reports its verdict as its exit status; _exit skips the test framework's exit
        // handlers in the child.
        const bool full = shown("Не могу скопировать файл. Диск полон!");
        ::_exit(failed && full ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Back in the parent: the old content is kept and no temporary file is left.
    EXPECT_EQ(str(readBytes(target_ / "big.bin")), "old");
    EXPECT_EQ(tree(target_), std::vector<std::string>{"big.bin"});
}

TEST_P(Update, TheInstallScriptRunsUnlessTurnedOff)
{
    module_->setFile("DEMO", "RunInsObj.cmd", std::vector<std::uint8_t>{}, kTime);
    const std::string script = "echo ran > ran.txt\n";
    // The second setFile replaces the empty content, so the script text is what gets served.
    module_->setFile("DEMO", "RunInsObj.cmd", std::vector<std::uint8_t>(script.begin(), script.end()), kTime);
    auto s = settings();
    // Default settings do not run the install script, so ran.txt must not appear.
    ASSERT_EQ(run(s), Outcome::Done);
    EXPECT_FALSE(fs::exists(target_ / "ran.txt"));
    s.noInstallScript = false;
    // Here the script is allowed; the file is already current, yet it runs and writes ran.txt in
    // target_.
    ASSERT_EQ(run(s), Outcome::Done);
    EXPECT_EQ(str(readBytes(target_ / "ran.txt")), "ran\n");
}

TEST_P(Update, TheProgramStartsWithItsArgumentsAsGiven)
{
    const std::string program =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp\nmv args.tmp args.txt\n";
    module_->setFile("DEMO", "my prog", std::vector<std::uint8_t>(program.begin(), program.end()), kTime);
    auto s = settings();
    // Arguments with a space, a quote and shell characters must reach the program unchanged, with
    // no splitting or expansion.
    s.app = launcher::AppOption{(target_ / "my prog").string(), true, {"a b", "q\"uote", "x;y $HOME"}};
    // The program runs in the launcher's folder, as started from there.
    fs::current_path(target_);
    ASSERT_EQ(run(s), Outcome::Done) << testing::PrintToString(boxes());
    // The program is started but not waited for; this polls for up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && !fs::exists(target_ / "args.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After the given arguments the engine appends one -L argument: the alias, the user and the
    // password joined by ';'.
    EXPECT_EQ(str(readBytes(target_ / "args.txt")), "a b\nq\"uote\nx;y $HOME\n-L" + env_->alias() + ";user;pw\n");
}

TEST_P(Update, AProgramThatCannotStartIsReported)
{
    module_->setFile("DEMO", "a.txt", pattern(1), kTime);
    auto s = settings();
    // The program does not exist, so the failed start makes the run Failed.
    s.app = launcher::AppOption{(target_ / "missing").string(), false, {"x"}};
    EXPECT_EQ(run(s), Outcome::Failed);
    const auto box = platform::ui_script::shown().back();
    // The message quotes the program and each argument, then gives the reason after a CRLF; the
    // caption is warning 11.
    EXPECT_EQ(box.text,
              "Не могу запустить приложение \"" + (target_ / "missing").string() + "\" \"x\",\r\nфайл не наден.");
    EXPECT_EQ(box.caption, "Предупреждение - 11");
}

TEST_P(Update, ShiftShowsWhyAFileDiffers)
{
    module_->setFile("DEMO", "a.txt", pattern(10), kTime);
    // Same size as listed but different content, and a local time 100 s ahead of the server's, so
    // the file differs.
    writeBytes(target_ / "a.txt", std::string(10, 'x'));
    const struct timespec times[2] = {{kTime + 100, 0}, {kTime + 100, 0}};
    ::utimensat(AT_FDCWD, (target_ / "a.txt").c_str(), times, 0);
    // With shift held, the engine shows why a.txt differs before copying it; the expected text
    // ends in 100, the offset set on the local time.
    ui_.shift.push_back(true);
    ASSERT_EQ(run(settings()), Outcome::Done);
    EXPECT_EQ(platform::ui_script::shown().at(0).text, "a.txt - a.txt, 100");
    // The file is still updated after the box.
    EXPECT_EQ(readBytes(target_ / "a.txt"), pattern(10));
}

TEST_P(Update, AFileThatCannotBeReplacedOffersToStartTheProgramAnyway)
{
    const std::string program = "#!/bin/sh\necho started > started.tmp\nmv started.tmp started.txt\n";
    writeBytes(target_ / "prog", program);
    fs::permissions(target_ / "prog", fs::perms::owner_all);
    module_->setFile("DEMO", "a.txt", pattern(10), kTime);
    // A directory in a.txt's place makes the replacement fail.
    fs::create_directories(target_ / "a.txt");
    auto s = settings();
    s.app = launcher::AppOption{(target_ / "prog").string(), false, {}};
    fs::current_path(target_);
    // The queued yes answer to the question starts the program even though the run ends Failed.
    platform::ui_script::pushAnswer(platform::IDYES);
    EXPECT_EQ(run(s), Outcome::Failed);
    const auto box = platform::ui_script::shown().at(0);
    EXPECT_EQ(box.text, "Не могу обновить файл \"" + (target_ / "a.txt").string() +
                            "\", возможно он занят другим приложением. Запустить без обновления?");
    // The question is asked as a yes/no box.
    EXPECT_EQ(box.style & platform::MB_TYPEMASK, platform::MB_YESNO);
    for (int i = 0; i < 200 && !fs::exists(target_ / "started.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(target_ / "started.txt"));
}

TEST_P(Update, AFolderDeviceIsMirroredWithoutFollowingLinks)
{
    const fs::path served = env_->directory() / "served";
    writeBytes(served / "a.txt", "root file");
    writeBytes(served / "sub" / "deeper" / "b.bin", std::string(50000, 'b'));
    writeBytes(env_->directory() / "secret" / "s.txt", "outside");
    // A directory link and a file link in the served folder point outside it; neither may be
    // followed or mirrored.
    fs::create_directory_symlink(env_->directory() / "secret", served / "link");
    fs::create_symlink(env_->directory() / "secret" / "s.txt", served / "file-link");
    module_->addFolderDevice("DEMO", served.string());
    auto s = settings();
    s.subFolders = true;
    ASSERT_EQ(run(s), Outcome::Done) << testing::PrintToString(boxes());
    // Only real files appear: link and file-link are both absent.
    EXPECT_EQ(tree(target_), (std::vector<std::string>{"a.txt", "sub/deeper/b.bin"}));
    EXPECT_EQ(readBytes(target_ / "sub/deeper/b.bin"), readBytes(served / "sub/deeper/b.bin"));
}

TEST_P(Update, ALinkWhereAFolderBelongsIsRefusedAndNotFollowed)
{
    const fs::path elsewhere = env_->directory() / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        std::string listed; // with '\'
        fs::path link;      // where the link stands
    } cases[] = {
        {"sub\\inner.txt", target_ / "sub"},
        {"deep\\er\\x.txt", target_ / "deep" / "er"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        freshModule();
        platform::ui_script::reset();
        // The parent folders are real; only the last part of the path is a link.
        fs::create_directories(c.link.parent_path());
        fs::create_directory_symlink(elsewhere, c.link);
        module_->setFile("DEMO", c.listed, pattern(100), kTime);
        auto s = settings();
        s.subFolders = true;
        EXPECT_EQ(run(s), Outcome::Failed);
        const auto box = platform::ui_script::shown().back();
        // Error 10, with the link's path in the text.
        EXPECT_EQ(box.caption, "Ошибка - 10");
        EXPECT_EQ(box.text, "Не могу создать директорию\"" + c.link.string() +
                                "\": на её месте символическая ссылка, по ссылкам файлы не обновляются.");
        EXPECT_TRUE(fs::is_symlink(c.link)); // not deleted
        // Nothing was written through the link.
        EXPECT_TRUE(fs::is_empty(elsewhere)) << testing::PrintToString(tree(elsewhere));
    }
}

TEST_P(Update, AFileInPlaceOfALinkGetsTheModeOfANewFile)
{
    const fs::path secret = env_->directory() / "secret.txt";
    writeBytes(secret, "secret");
    ::chmod(secret.c_str(), 0700);
    fs::create_symlink(secret, target_ / "a.txt");
    module_->setFile("DEMO", "a.txt", pattern(100), kTime);
    ASSERT_EQ(run(settings()), Outcome::Done);
    EXPECT_FALSE(fs::is_symlink(target_ / "a.txt"));
    EXPECT_EQ(readBytes(target_ / "a.txt"), pattern(100));
    // The umask can only be read by setting it, so the old value is restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((target_ / "a.txt").c_str(), &st), 0);
    // The file is created new: 0666 minus the umask, not the 0700 of the old link's target.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    const auto kept = readBytes(secret);
    // The old link's target is untouched.
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "secret");
}

TEST_P(Update, TemporaryFilesOfKilledRunsGoWhenTheFolderIsNextUpdated)
{
    // A process id that is gone.
    const pid_t dead = ::fork();
    // The child exits at once and is reaped by waitpid, so its pid belongs to no running process.
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    // alive is this process's pid, so its temporary file must stay.
    const std::string gone = std::to_string(dead), alive = std::to_string(::getpid());
    const fs::path elsewhere = env_->directory() / "elsewhere.bin";
    writeBytes(elsewhere, "not mine");
    writeBytes(target_ / ("..zvk-tmp." + gone + ".0"), "");                  // not of the pattern
    writeBytes(target_ / (".a.txt.zvk-tmp." + gone + ".0"), "half a file");  // stale
    writeBytes(target_ / "sub" / (".b.bin.zvk-tmp." + gone + ".7"), "half"); // stale, in a sub-folder
    writeBytes(target_ / (".old.txt.zvk-tmp." + gone + ".3"), "of a file no longer listed");
    writeBytes(target_ / (".a.txt.zvk-tmp." + alive + ".1"), "being written");  // its writer lives
    fs::create_symlink(elsewhere, target_ / (".c.txt.zvk-tmp." + gone + ".2")); // a link
    // Both listed files are up to date: nothing is fetched.
    module_->setFile("DEMO", "a.txt", pattern(10), kTime);
    module_->setFile("DEMO", "sub\\b.bin", pattern(20), kTime);
    // Same sizes as listed and, once the times below are set, the same times, so neither file is
    // fetched.
    writeBytes(target_ / "a.txt", std::string(10, 'x'));
    writeBytes(target_ / "sub" / "b.bin", std::string(20, 'x'));
    for (const char* name : {"a.txt", "sub/b.bin"}) {
        const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
        ::utimensat(AT_FDCWD, (target_ / name).c_str(), times, 0);
    }
    auto s = settings();
    s.subFolders = true;
    ASSERT_EQ(run(s), Outcome::Done);
    // No reads took place, so the removals checked below come from the clean-up, not from copying.
    EXPECT_EQ(callsOf(2), 0u);
    EXPECT_FALSE(fs::exists(target_ / (".a.txt.zvk-tmp." + gone + ".0")));
    EXPECT_FALSE(fs::exists(target_ / "sub" / (".b.bin.zvk-tmp." + gone + ".7")));
    EXPECT_FALSE(fs::exists(target_ / (".old.txt.zvk-tmp." + gone + ".3")));
    EXPECT_TRUE(fs::exists(target_ / (".a.txt.zvk-tmp." + alive + ".1")));
    EXPECT_TRUE(fs::is_symlink(target_ / (".c.txt.zvk-tmp." + gone + ".2")));
    EXPECT_TRUE(fs::exists(target_ / ("..zvk-tmp." + gone + ".0")));
    // elsewhere still holds its 8 bytes: the link was neither followed nor written through.
    EXPECT_EQ(readBytes(elsewhere).size(), 8u);
}

// Each test of Update and UpdateSizes runs in the native and the XDR wire form, named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, Update, testing::Values(kNative, kXdr), formName);
INSTANTIATE_TEST_SUITE_P(Forms, UpdateSizes, testing::Values(kNative, kXdr), formName);

} // namespace
} // namespace zvk::test
