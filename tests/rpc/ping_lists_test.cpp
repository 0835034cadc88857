// rpc_ping and the lists of servers and transports.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/contract.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace {

// Holds what onTrip saw: the sent size of each numbered trip and the error code of every callback.
// stopAfter is the trip number at which onTrip asks rpc_ping to stop.
struct Trips {
    std::vector<uint32_t> sizes;
    std::vector<int16_t> errors;
    int16_t stopAfter = 0; // 0: never
};

// Every callback appends its error, and callbacks with a nonzero trip also append the sent size. A
// trip without error must have received as many bytes as it sent. It returns 1 to go on, or 0 once
// trip reaches stopAfter: with stopAfter 1, the first trip already returns 0.
int16_t onTrip(int16_t error, uint32_t trip, uint32_t sent, uint32_t received, void* user)
{
    auto* t = static_cast<Trips*>(user);
    t->errors.push_back(error);
    if (trip)
        t->sizes.push_back(sent);
    EXPECT_TRUE(error != 0 || sent == received);
    return t->stopAfter && trip >= static_cast<uint32_t>(t->stopAfter) ? 0 : 1;
}

// env_ is declared before rpc_, so it is constructed first and rpc_ can attach to its server.
class Ping : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(env_.ok()) << env_.error(); }
    zvk::test::DevServerEnv env_;
    zvk::dev::RpcServer rpc_{env_.server()};
};

// A size of 0 asks for sizes chosen by rpc_ping. Exactly five trips must arrive, each between 5
// and 200000 bytes.
TEST_F(Ping, RandomSizesComeBackWhole)
{
    Trips trips;
    ASSERT_EQ(rpc_ping(env_.alias().c_str(), 5, 0, onTrip, &trips), S_OKAY);
    ASSERT_EQ(trips.sizes.size(), 5u);
    for (uint32_t size : trips.sizes) {
        EXPECT_GE(size, 5u);
        EXPECT_LE(size, 200000u);
    }
}

// Ten trips of 64 bytes are requested, but the callback stops after the first. So only one size is
// recorded and only one data frame (kind 0) reaches the server.
TEST_F(Ping, FixedSizeStoppedByTheCallback)
{
    Trips trips;
    trips.stopAfter = 1;
    ASSERT_EQ(rpc_ping(env_.alias().c_str(), 10, 64, onTrip, &trips), S_OKAY);
    EXPECT_EQ(trips.sizes, std::vector<uint32_t>{64});
    EXPECT_TRUE(env_.server().waitForFrames(1, std::chrono::seconds(5)));
    int data = 0;
    // Counts only frames of kind 0 among everything the server received.
    for (const auto& f : env_.server().received())
        data += f.kind == 0;
    EXPECT_EQ(data, 1) << "no second packet";
}

// A count of 0 sends no data trip, yet one connection still ends with the reason "logout".
TEST_F(Ping, CountZeroLogsInAndOut)
{
    Trips trips;
    ASSERT_EQ(rpc_ping(env_.alias().c_str(), 0, 16, onTrip, &trips), S_OKAY);
    EXPECT_TRUE(trips.sizes.empty());
    EXPECT_TRUE(env_.server().waitForEnds(1, std::chrono::seconds(5)));
    EXPECT_EQ(env_.server().ended().at(0).reason, "logout");
}

// An alias that does not resolve is reported to the callback exactly once, with the same code
// rpc_ping returns.
TEST_F(Ping, UnknownAliasReportsTheErrorToTheCallback)
{
    Trips trips;
    const int16_t rc = rpc_ping("nowhere-alias", 3, 16, onTrip, &trips);
    EXPECT_NE(rc, S_OKAY);
    ASSERT_EQ(trips.errors.size(), 1u);
    EXPECT_EQ(trips.errors[0], rc);
    // A size of 3 is rejected as S_INVPARM before any callback is needed.
    EXPECT_EQ(rpc_ping(env_.alias().c_str(), 1, 3, nullptr, nullptr), S_INVPARM) << "below the 4-byte header";
}

TEST(Lists, TransportsAndServersWithTooLittleRoom)
{
    zvk::test::DevServerSettings settings;
    // Adds aliases second and third beside the environment's own, and a packet size for the TCP/IP
    // transport.
    settings.extraSections = "[second]\nhost=127.0.0.1\nport=1\n[third]\nhost=127.0.0.1\nport=2\n"
                             "[TCP/IP Configuration]\nPacketSize=4096\n";
    zvk::test::DevServerEnv env(settings);
    ASSERT_TRUE(env.ok()) << env.error();

    uint32_t count = 0;
    // With a null buffer and count 0, the call reports S_MORE_DATA and writes the needed count, 3
    // here.
    EXPECT_EQ(rpc_showTransports(nullptr, &count), S_MORE_DATA);
    EXPECT_EQ(count, 3u);
    TRANSPORT_INFO transports[3];
    count = 3;
    ASSERT_EQ(rpc_showTransports(transports, &count), S_OKAY);
    EXPECT_STREQ(transports[2].name, "TCP/IP");
    EXPECT_STREQ(transports[2].note, "Packet Size: 4096");

    count = 0;
    EXPECT_EQ(rpc_showServers(nullptr, &count), S_MORE_DATA);
    EXPECT_EQ(count, 3u);
    // Each record gets ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES) bytes. The third record is read at
    // twice that offset, so the records are laid out at that stride.
    std::vector<unsigned char> room(ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES) * 3);
    auto* records = reinterpret_cast<ALIAS_INFO*>(room.data());
    // Room for one of three servers: the first record is filled, count stays 1, and S_MORE_DATA
    // reports the rest.
    count = 1;
    EXPECT_EQ(rpc_showServers(records, &count), S_MORE_DATA);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(records->name, env.alias().c_str());
    count = 3;
    EXPECT_EQ(rpc_showServers(records, &count), S_OKAY);
    auto* third = reinterpret_cast<ALIAS_INFO*>(room.data() + 2 * ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES));
    EXPECT_STREQ(third->name, "third");
    // A null count pointer gives S_INVNULL.
    EXPECT_EQ(rpc_showServers(records, nullptr), S_INVNULL);
}

// The lists hold lock 0 while they ask the network layer; a thread that
// starts and stops the layer itself meanwhile must not lock it out (the
// layer once took lock 0 inside its own start lock, the lists the reverse).
TEST(Lists, WhileAnotherThreadStartsAndStopsTheNetworkLayer)
{
    zvk::test::DevServerEnv env;
    ASSERT_TRUE(env.ok()) << env.error();
    std::atomic<bool> stop{false};
    std::promise<int> cycled;
    std::promise<int> listed;
    // Cycles n_init and n_term until stop is set, then reports how many cycles it made.
    std::thread starter([&] {
        int n = 0;
        for (; !stop; ++n) {
            n_init();
            n_term();
        }
        cycled.set_value(n);
    });
    // Lists transports in a loop at the same time, counting every call that does not return
    // S_OKAY.
    std::thread lister([&] {
        int failures = 0;
        while (!stop) {
            TRANSPORT_INFO t[3];
            uint32_t count = 3;
            const int16_t rc = rpc_showTransports(t, &count);
            failures += rc != S_OKAY;
        }
        listed.set_value(failures);
    });
    // Lets both threads race for 400 ms before stopping them.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop = true;
    auto a = cycled.get_future();
    auto b = listed.get_future();
    // Waits up to 5 s for each thread. If either has not finished, the threads cannot be joined,
    // so the process exits at once through _Exit instead of hanging.
    const bool done = a.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                      b.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!done) {
        ADD_FAILURE() << "n_init/n_term and rpc_showTransports deadlocked";
        std::_Exit(1);
    }
    starter.join();
    lister.join();
    // The starter made at least one cycle, and every listing succeeded.
    EXPECT_GT(a.get(), 0);
    EXPECT_EQ(b.get(), 0);
}

} // namespace

#include <dlfcn.h>

namespace {

TEST(Deliverable, ExportsEveryFunctionUnderItsVersion)
{
    // With RTLD_NOLOAD, dlopen only finds the library if it is already loaded into the test
    // process; it loads nothing new.
    void* lib = dlopen("libzkrpc32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Each public function must be found under the version ZKRPC32_1, while the mangled internal
    // symbol below must not be visible at all.
    for (const char* name :
         {"rpc_call", "rpc_setTimeout", "rpc_getTimeout", "rpc_ping", "rpc_showServers", "rpc_showTransports"})
        EXPECT_NE(dlvsym(lib, name, "ZKRPC32_1"), nullptr) << name;
    EXPECT_EQ(dlsym(lib, "_ZN3zvk3rpc11findSessionEt"), nullptr) << "the layer's inside stays hidden";
    dlclose(lib);
}

} // namespace
