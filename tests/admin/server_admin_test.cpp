// The classic administration operations against the development server's
// own state, in both wire forms: users and connections, backups, tasks,
// database modes, files, private INI files, build numbers, and the
// forwarders to the runtime and the RPC layer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/adm_fixture.h"
#include "zkadm32.h"
#include "zkrpc32.h"

namespace {

using zvk::dev::BackupPhase;

using ServerAdmin = zvk::test::AdminSession;

// The session's user name, the single connection, and its record all come from the admin login the
// fixture made.
TEST_P(ServerAdmin, UsersAndConnectionsComeFromTheLogins)
{
    char name[64] = {};
    ASSERT_EQ(s_getUserName(session_, name, nullptr), S_OKAY);
    EXPECT_STREQ(name, "admin");

    const auto connections = admin_->connections();
    ASSERT_EQ(connections.size(), 1u);
    const std::uint64_t id = connections[0].id;
    char user[64] = {};
    ASSERT_EQ(s_GetConnectUser(id, user, nullptr, session_), S_OKAY);
    EXPECT_STREQ(user, "admin");
    // The connection record carries the connection id in its first eight bytes and the user name
    // as a string from offset 8.
    std::uint8_t record[208] = {};
    ASSERT_EQ(s_GetConnectInfo(id, record, session_), S_OKAY);
    std::uint64_t recordId = 0;
    std::memcpy(&recordId, record, 8);
    EXPECT_EQ(recordId, id);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 8), "admin");
    // An id that belongs to no connection is refused with S_INVPARM.
    EXPECT_EQ(s_GetConnectInfo(id + 100, record, session_), S_INVPARM);

    // An all-zero filter matches every connection. A null id array gives only the count, and a
    // filter naming nobody matches none.
    std::uint8_t filter[204] = {};
    std::uint32_t count = 0;
    ASSERT_EQ(s_FilterConnectInfo(filter, nullptr, &count, session_), S_OKAY); // how many
    EXPECT_EQ(count, 1u);
    std::uint64_t ids[2] = {};
    count = 2;
    ASSERT_EQ(s_FilterConnectInfo(filter, ids, &count, session_), S_OKAY);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ids[0], id);
    std::strcpy(reinterpret_cast<char*>(filter), "nobody");
    count = 2;
    ASSERT_EQ(s_FilterConnectInfo(filter, ids, &count, session_), S_OKAY);
    EXPECT_EQ(count, 0u);
    // Here a null count is S_INVPARM, where the roundtrip lists give S_INVNULL.
    EXPECT_EQ(s_FilterConnectInfo(filter, ids, nullptr, session_), S_INVPARM);

    // No databases are open on the development server.
    std::uint32_t bases = 3, matched = 9;
    std::uint64_t entries[3] = {};
    // ADM_LIST_OUT pairs the entry array with the matched count. The preloaded 9 must become 0,
    // because no base is open.
    ADM_LIST_OUT out{entries, &matched};
    ASSERT_EQ(s_GetConnectBase(id, &out, &bases, session_), S_OKAY);
    EXPECT_EQ(matched, 0u);
    EXPECT_EQ(s_GetConnectBase(id, &out, nullptr, session_), S_INVPARM);
    std::uint8_t baseFilter[64] = {};
    bases = 0;
    ASSERT_EQ(s_FilterOpenBaseInfo(baseFilter, nullptr, &bases, session_), S_OKAY);
    EXPECT_EQ(bases, 0u);
}

TEST_P(ServerAdmin, BackupGoesThroughItsPhases)
{
    std::int16_t value = 0;
    ASSERT_EQ(s_backupCacheSet(12, session_), S_OKAY);
    ASSERT_EQ(s_backupCacheGet(&value, session_), S_OKAY);
    EXPECT_EQ(value, 12);

    // Ending with no backup running, or beginning a second one, is refused with S_INVPARM.
    EXPECT_EQ(s_backupEnd(session_, 1), S_INVPARM); // nothing running
    ASSERT_EQ(s_backupBegin(session_), S_OKAY);
    EXPECT_EQ(s_backupBegin(session_), S_INVPARM);
    ASSERT_EQ(s_backupFlush(session_), S_OKAY);
    std::int16_t detached = 0;
    // Detach hands back a value, and attach must be given that same value; any other is refused.
    ASSERT_EQ(s_backupDetach(&detached, session_), S_OKAY);
    EXPECT_EQ(admin_->backup().phase, BackupPhase::Detached);
    EXPECT_EQ(s_backupAttach(static_cast<std::int16_t>(detached + 1), session_), S_INVPARM);
    ASSERT_EQ(s_backupAttach(detached, session_), S_OKAY);
    // The value passed to end is kept as lastEndValue. The single flush before it is counted.
    ASSERT_EQ(s_backupEnd(session_, 3), S_OKAY);
    EXPECT_EQ(admin_->backup().phase, BackupPhase::Idle);
    EXPECT_EQ(admin_->backup().lastEndValue, 3);
    EXPECT_EQ(admin_->backup().flushes, 1);
    ASSERT_EQ(s_backupBegin(session_), S_OKAY);
    // Killing a running backup also returns the phase to idle.
    ASSERT_EQ(s_backupKill(session_, -4), S_OKAY);
    EXPECT_EQ(admin_->backup().phase, BackupPhase::Idle);

    // With 24 bytes, "full.bak" takes 9 and "diff-01.bak" takes 12, 21 in all. "log.bak" would
    // need 8 more, reaching 29, so only two names fit, files[2] stays null, and block[0] receives
    // the first value of {7, 7}.
    admin_->setBackupFiles({"full.bak", "diff-01.bak", "log.bak"}, {7, 7});
    char* files[3] = {};
    char names[24];
    std::uint8_t block[8] = {};
    std::uint32_t count = 0;
    // 24 bytes hold the first two names only.
    ASSERT_EQ(s_showBackupFiles(0, 0, files, names, sizeof names, block, &count, session_), S_OKAY);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(files[0], "full.bak");
    EXPECT_STREQ(files[1], "diff-01.bak");
    EXPECT_EQ(files[2], nullptr);
    EXPECT_EQ(block[0], 7);
}

TEST_P(ServerAdmin, TasksChangeTheirState)
{
    admin_->addTask(3);
    ASSERT_EQ(s_taskDisable(3, session_), S_OKAY);
    ASSERT_EQ(s_taskPause(3, session_), S_OKAY);
    // 70000 is stored exactly, so the priority travels wider than 16 bits.
    ASSERT_EQ(s_taskPriority(3, 70000, session_), S_OKAY);
    ASSERT_EQ(s_taskDefPriority(3, -2, session_), S_OKAY);
    auto task = admin_->task(3);
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->enabled);
    EXPECT_TRUE(task->paused);
    EXPECT_EQ(task->priority, 70000);
    EXPECT_EQ(task->defaultPriority, -2);
    ASSERT_EQ(s_taskEnable(3, session_), S_OKAY);
    ASSERT_EQ(s_taskContinue(3, session_), S_OKAY);
    // Enable and continue undo the earlier disable and pause, and abort sets aborted without
    // touching the other flags.
    ASSERT_EQ(s_taskAbort(3, session_), S_OKAY);
    task = admin_->task(3);
    EXPECT_TRUE(task->enabled);
    EXPECT_FALSE(task->paused);
    EXPECT_TRUE(task->aborted);
    EXPECT_EQ(s_taskPause(4, session_), S_INVPARM); // no such task
}

TEST_P(ServerAdmin, ServerControlAndDatabases)
{
    // Each call is counted on the server: one bomb and one shutdown clear.
    ASSERT_EQ(s_bomb(session_), S_OKAY);
    ASSERT_EQ(s_clrshutdown(session_), S_OKAY);
    EXPECT_EQ(admin_->bombs(), 1);
    EXPECT_EQ(admin_->shutdownClears(), 1);
    ASSERT_EQ(s_maxusers(25, "a", "b", session_), S_OKAY);
    EXPECT_EQ(admin_->maxUsers(), 25);

    admin_->setStatistics({1, 2, 3, 4});
    std::uint8_t stats[8] = {};
    // Only the first 3 of the 4 statistics bytes are copied, so stats[3] keeps its zero.
    ASSERT_EQ(s_statistics(stats, 3, session_), S_OKAY);
    EXPECT_EQ(std::vector<std::uint8_t>(stats, stats + 4), (std::vector<std::uint8_t>{1, 2, 3, 0}));
    admin_->setDiskFree(5e9, {9});
    double space = 0;
    std::uint8_t disk[4] = {};
    ASSERT_EQ(s_getDiskFreeSpace(&space, disk, session_), S_OKAY);
    EXPECT_EQ(space, 5e9);
    EXPECT_EQ(disk[0], 9);

    std::int16_t enabled = -1;
    // Database mode names match regardless of case, so "Sales", "sales" and "SALES" all refer to
    // one entry.
    ASSERT_EQ(s_dbModeEnable("Sales", 4, session_), S_OKAY);
    ASSERT_EQ(s_dbModeGet("sales", 4, &enabled, session_), S_OKAY);
    EXPECT_EQ(enabled, 1);
    ASSERT_EQ(s_dbModeDisable("SALES", 4, session_), S_OKAY);
    ASSERT_EQ(s_dbModeGet("Sales", 4, &enabled, session_), S_OKAY);
    EXPECT_EQ(enabled, 0);
    // This call takes the session in the high 16 bits and 1 in the low bits; a session of 2 gives
    // 0x20001.
    EXPECT_EQ(s_dbInitfile("a.dbf", static_cast<std::int32_t>((session_ << 16) | 1)), S_OKAY);
    EXPECT_EQ(s_dbInitTotals("Sales", session_), S_OKAY);
    EXPECT_EQ(s_fileMove("a", "b", "c", session_), S_OKAY);
}

TEST_P(ServerAdmin, FilesOfTheServerDirectory)
{
    // Files of 5 and 2 bytes give a count of 2, a total of 7 and a largest of 5.
    std::ofstream(files() / "one.bin") << "12345";
    std::ofstream(files() / "two.bin") << "12";
    std::int16_t count = 0;
    double total = 0, largest = 0;
    ASSERT_EQ(s_fileTotals("x", "y", &count, &total, &largest, session_), S_OKAY);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(total, 7.0);
    EXPECT_EQ(largest, 5.0);
    // Null outputs are allowed and are skipped, but a null first argument is S_INVNULL.
    ASSERT_EQ(s_fileTotals("x", "y", nullptr, nullptr, nullptr, session_), S_OKAY); // the outputs are optional
    EXPECT_EQ(s_fileTotals(nullptr, "y", &count, &total, &largest, session_), S_INVNULL);

    char path[256];
    // The full path is the server's file directory joined with the given name; a null output
    // buffer is S_INVNULL.
    ASSERT_EQ(s_GetFullPath("one.bin", path, sizeof path, session_), S_OKAY);
    EXPECT_EQ(std::string(path), (files() / "one.bin").string());
    EXPECT_EQ(s_GetFullPath("one.bin", nullptr, 10, session_), S_INVNULL);
}

TEST_P(ServerAdmin, PrivateIniFilesAndBuildNumbers)
{
    ASSERT_EQ(s_iniSetPrivate("Sec", "Key", "value-1", "file.ini", "", session_), S_OKAY);
    // Section, key and file name are stored so that they match regardless of case.
    EXPECT_EQ(admin_->privateIni("sec", "key", "FILE.INI", ""), "value-1");
    char buffer[16];
    ASSERT_EQ(s_iniGetPrivate("Sec", "Key", buffer, sizeof buffer, 0, "file.ini", "", session_), S_OKAY);
    EXPECT_STREQ(buffer, "value-1");
    // A private file that does not exist gives 2 rather than an S_ code.
    EXPECT_EQ(s_iniGetPrivate("Sec", "Key", buffer, sizeof buffer, 0, "other.ini", "", session_), 2);
    EXPECT_EQ(s_iniGetPrivate("Sec", "Key", nullptr, 4, 0, "file.ini", "", session_), S_INVNULL);
    // s_iniGet reads the server's own INI, which lacks this private key.
    EXPECT_EQ(s_iniGet("Sec", "Key", buffer, sizeof buffer, 0, session_), 2); // not the server INI

    // 4000000000 is above the signed 32-bit range, yet it is stored as that decimal string under
    // BUILD_PRGM.
    ASSERT_EQ(s_RegBuildProg(4000000000u, session_, "client.exe"), S_OKAY);
    EXPECT_EQ(admin_->ini("BUILD_PRGM", "client.exe"), "4000000000");
    std::uint32_t build = 1;
    ASSERT_EQ(s_GetBuildProg(&build, session_, "client.exe"), S_OKAY);
    EXPECT_EQ(build, 4000000000u);
    // An unknown program gives 2 and resets the build to 0.
    EXPECT_EQ(s_GetBuildProg(&build, session_, "other.exe"), 2);
    EXPECT_EQ(build, 0u);

    rpc_->clearRecords();
    // 0xFFFFFFFF means no build number: the call succeeds, no RPC request is sent, and the stored
    // value stays as it was.
    EXPECT_EQ(s_RegBuildProg(0xFFFFFFFFu, session_, "client.exe"), S_OKAY); // no build number: nothing sent
    EXPECT_TRUE(rpc_->requests().empty());
    EXPECT_EQ(admin_->ini("BUILD_PRGM", "client.exe"), "4000000000");
    // An empty stored value reads as build 0 with S_OKAY, unlike a missing entry.
    admin_->setIni("BUILD_PRGM", "empty.exe", "");
    build = 1;
    EXPECT_EQ(s_GetBuildProg(&build, session_, "empty.exe"), S_OKAY);
    EXPECT_EQ(build, 0u);
}

TEST_P(ServerAdmin, ForwardersReachTheRuntimeAndTheRpcLayer)
{
    ASSERT_EQ(s_setTimeout(33, session_), S_OKAY);
    std::uint16_t timeout = 0;
    // Both the admin forwarder and the direct RPC call must see the timeout that was just set.
    ASSERT_EQ(s_getTimeout(&timeout, session_), S_OKAY);
    std::uint16_t direct = 0;
    ASSERT_EQ(rpc_getTimeout(&direct, session_), S_OKAY);
    EXPECT_EQ(timeout, 33);
    EXPECT_EQ(direct, 33);

    std::uint32_t servers = 0;
    std::uint32_t directServers = 0;
    // The admin forwarders must give the same result code and count as the RPC calls they forward
    // to.
    EXPECT_EQ(sys_s_showServers(nullptr, &servers), rpc_showServers(nullptr, &directServers));
    EXPECT_EQ(servers, directServers);
    EXPECT_GE(servers, 1u);
    std::uint32_t transports = 0, directTransports = 0;
    EXPECT_EQ(sys_s_showTransports(nullptr, &transports), rpc_showTransports(nullptr, &directTransports));
    EXPECT_EQ(transports, directTransports);

    int trips = 0;
    // The lambda captures nothing so that it can be passed as a plain function; it counts calls
    // through the user pointer.
    const auto callback = [](std::int16_t, std::uint32_t, std::uint32_t, std::uint32_t, void* user) -> std::int16_t {
        ++*static_cast<int*>(user);
        return 0;
    };
    EXPECT_EQ(s_ping(env_->alias().c_str(), 2, 16, callback, &trips), S_OKAY);
    EXPECT_GT(trips, 0); // the callback heard from the pings

    char text[96], direct2[96];
    // The error text from the admin call must match the runtime's own text for the same code.
    EXPECT_EQ(s_errinfoEx(S_NOEM, text, sizeof text, 1, 0), rm_errinfoEx(S_NOEM, direct2, sizeof direct2, 1));
    EXPECT_STREQ(text, direct2);
    // Startup with all null arguments succeeds, and it is paired with terminate.
    EXPECT_EQ(s_startup(nullptr, nullptr, nullptr), S_OKAY);
    s_terminate();
}

// Each test runs once per wire form, and admFormName gives each run its name.
INSTANTIATE_TEST_SUITE_P(Forms, ServerAdmin, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
