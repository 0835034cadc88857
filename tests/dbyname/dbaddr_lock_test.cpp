// Record addresses, saved currency and locks over the development server's
// "_qvrdm": the calls they make, the statuses they accept, the retry rule
// and what their destructors free.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "dbyname/dbaddr.h"
#include "dbyname/dblock.h"
#include "dbyname/logsink.h"
#include "devserver/rdmscript.h"
#include "platform/system.h"
#include "rpcem/usrvliteex.h"
#include "support/rdm_fixture.h"

namespace {

namespace Out = zvk::dev::Out;
using zvk::dev::RpcServer;

// Function numbers of "_qvrdm".
enum : std::int16_t {
    // The tests find their requests through sent() and script answers by these numbers, so each
    // value must match the number the code under test sends for that call.
    kCrfree = 9,
    kCrget = 10,
    kCrlock = 11,
    kCrset = 13,
    kCrslock = 14,
    kCsfree = 17,
    kCslock = 18,
    kCsmset = 21,
    kCsoset = 25,
    kCurkey = 27,
    kRdcurr = 67,
    kWrcurr = 96,
};

// Collects each delay handed to the retry sleep hook once recordSleep is installed, so tests count
// retries without waiting; it is global and outlives a test, so tests clear it before use.
std::vector<std::uint32_t> gSleeps;
void recordSleep(std::uint32_t ms) { gSleeps.push_back(ms); }

// Runs every test against a fresh RdmSession connection, once for each wire form chosen at the end
// of the file.
class ByName : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        // The base setup already recorded the failure; building the script and sink on a broken
        // session would only add noise.
        if (HasFailure())
            return;
        // Packs the session into the high 16 bits and 3 into the low 16, e.g. session 2 gives
        // 0x00020003; the expected log lines name only the 3.
        db_ = static_cast<std::int32_t>((std::uint32_t{session_} << 16) | 3);
        script_ = std::make_unique<zvk::dev::RdmScript>(*rpc_);
        // Log lines from the code under test land in log_, which the tests count and compare word
        // for word.
        zvk::dbyname::setLogSink([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override
    {
        // Both hooks are global, so they are reset here; otherwise a later test could write into
        // this destroyed fixture or keep the recording sleep.
        zvk::dbyname::setLogSink({});
        zvk::platform::setRetrySleep(nullptr);
        RdmSession::TearDown();
    }

    std::vector<zvk::dev::Request> sent(std::int16_t function) const { return requestsOf(RpcServer::kQvrdm, function); }
    // Counts every request to the "_qvrdm" module whatever its function, each match adding 1
    // through the bool.
    std::size_t operations() const
    {
        std::size_t n = 0;
        for (const auto& r : rpc_->requests())
            n += r.module == RpcServer::kQvrdm;
        return n;
    }
    // Queued statuses answer successive calls in order and take precedence over the script_->set
    // answer, which the lock tests rely on to fail ten retries before the scripted default.
    void queue(std::int16_t function, std::vector<std::int16_t> results)
    {
        rpc_->queueResults(RpcServer::kQvrdm, function, std::move(results));
    }

    std::unique_ptr<zvk::dev::RdmScript> script_;
    std::int32_t db_ = -1;
    std::vector<std::string> log_;
};

// Runs f and returns the status code of the CUsrvLiteEx it raises; when nothing is raised it
// records a test failure and returns 0.
template <class F>
int raisedStatus(F f)
{
    try {
        f();
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
        return e.GetCode();
    }
    ADD_FAILURE() << "nothing raised";
    return 0;
}

// An all-zero address prints as NULL_DBA, any other as three four-digit lowercase hex fields, so a
// file of -1 prints as ffff; the database number given does not change the text.
TEST(DBAddrText, NullAndHexadecimalForms)
{
    struct Case {
        DB_ADDR address;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0}, "NULL_DBA"},
        {{1, 2, 3}, "0001:0002:0003"},
        {{-1, 0xFFFF, 0xABCD}, "ffff:ffff:abcd"},
        {{0, 0, 1}, "0000:0000:0001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ucDBAddr(5, c.address).ToText(), c.text);

    ucDBAddr a(0, DB_ADDR{1, 2, 3});
    ucDBAddr b(7, DB_ADDR{1, 2, 4});
    EXPECT_TRUE(a != b);
    // The comparison looks only at the address: databases 0 and 9 with the same address compare
    // equal.
    EXPECT_FALSE(a != ucDBAddr(9, DB_ADDR{1, 2, 3}));
    a.Assign(b);
    EXPECT_EQ(a.GetDb(), 7); // taken: it had none
    EXPECT_FALSE(a != b);
    // c already has database 8, so Assign copies b's address but keeps 8.
    ucDBAddr c(8);
    c.Assign(b);
    EXPECT_EQ(c.GetDb(), 8);
    EXPECT_FALSE(c.IsNull());
    c.Clear();
    EXPECT_TRUE(c.IsNull());
}

TEST_P(ByName, AddressOperationsSendTheAddressAndReportFailures)
{
    script_->set(kCrset, {0, {}});
    script_->set(kCsoset, {0, {}});
    script_->set(kCrget, {0, {Out::dbaddr(DB_ADDR{4, 5, 6})}});
    ucDBAddr address(db_, DB_ADDR{1, 2, 3});
    EXPECT_TRUE(address.Set());
    const auto sets = sent(kCrset);
    ASSERT_EQ(sets.size(), 1u);
    // The address travels as the first input, a block exactly DB_ADDR in size whose fields must
    // read back as 1, 2 and 3.
    const auto& in = sets[0].inputs;
    ASSERT_GE(in.size(), 1u);
    DB_ADDR wire{};
    ASSERT_EQ(in[0].bytes.size(), sizeof wire);
    std::memcpy(&wire, in[0].bytes.data(), sizeof wire);
    EXPECT_EQ(wire.file, 1);
    EXPECT_EQ(wire.slotHigh, 2);
    EXPECT_EQ(wire.slotLow, 3);

    EXPECT_TRUE(address.SetOwner(12));
    ASSERT_EQ(sent(kCsoset).size(), 1u);
    EXPECT_EQ(sent(kCsoset)[0].inputs[0].integer(), 12);

    // Get replaces the held address with the one the server answers, here 4:5:6.
    EXPECT_TRUE(address.Get());
    EXPECT_EQ(address.ToText(), "0004:0005:0006");

    script_->set(kCrset, {S_NOTFOUND, {}});
    EXPECT_FALSE(address.Set(false));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "RecLink9 Error 2 due to set record address to 0004:0005:0006 for the database 3");
    // Set(true) raises the status and also logs, which is why two lines are counted below while
    // SetMember adds none.
    EXPECT_EQ(raisedStatus([&] { address.Set(true); }), S_NOTFOUND);

    script_->set(kCsmset, {S_EOS, {}});
    EXPECT_FALSE(address.SetMember(1, false));
    EXPECT_EQ(raisedStatus([&] { address.SetMember(1); }), S_EOS);
    EXPECT_EQ(log_.size(), 2u); // only Set logs
}

TEST_P(ByName, SetKeysAcceptsNoCurrentAndDeletedAndFailsWithoutRaising)
{
    ucDBAddr address(db_);
    // S_NOCR and S_DELETED count as success just like S_OKAY; any other status fails.
    for (const std::int16_t status : {S_OKAY, S_NOCR, S_DELETED}) {
        script_->set(kCurkey, {status, {}});
        EXPECT_TRUE(address.SetKeys()) << status;
    }
    script_->set(kCurkey, {S_NOTFOUND, {}});
    EXPECT_FALSE(address.SetKeys(false));
    EXPECT_EQ(raisedStatus([&] { address.SetKeys(true); }), S_NOTFOUND);
}

TEST_P(ByName, LockRetriesTenTimesOverASecondThenFails)
{
    // Eleven S_UNAVAIL answers cover the first try plus ten retries; the real sleep of 100 ms
    // between them makes the call take at least 1000 ms.
    queue(kCrlock, std::vector<std::int16_t>(11, S_UNAVAIL));
    script_->set(kCrlock, {0, {}});
    ucLock lock(db_, false, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.Lock(false));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(sent(kCrlock).size(), 11u);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_FALSE(lock.IsHeld());

    gSleeps.clear();
    zvk::platform::setRetrySleep(recordSleep);
    // The first run used up all eleven queued answers, so the queue is refilled; with the hook
    // installed, the ten 100 ms waits are recorded instead of slept.
    queue(kCrlock, std::vector<std::int16_t>(11, S_UNAVAIL));
    EXPECT_EQ(raisedStatus([&] { lock.Lock(true); }), S_UNAVAIL);
    EXPECT_EQ(gSleeps, std::vector<std::uint32_t>(10, 100));
}

TEST_P(ByName, LockSucceedsOnTheLastRetry)
{
    zvk::platform::setRetrySleep(recordSleep);
    gSleeps.clear();
    // Ten refusals then S_OKAY: the eleventh call succeeds after ten recorded sleeps.
    std::vector<std::int16_t> results(10, S_UNAVAIL);
    results.push_back(S_OKAY);
    queue(kCrlock, results);
    script_->set(kCrfree, {0, {}});
    {
        // The lock taken by the constructor is freed by the destructor at the end of this scope,
        // giving the single kCrfree checked below.
        ucLock lock(db_, true);
        EXPECT_TRUE(lock.IsHeld());
        ASSERT_EQ(sent(kCrlock).size(), 11u);
        EXPECT_EQ(sent(kCrlock)[0].inputs[0].text(), "r");
        EXPECT_EQ(gSleeps.size(), 10u);
    }
    EXPECT_EQ(sent(kCrfree).size(), 1u);
}

TEST_P(ByName, AcceptedStatusesAndWhetherTheyHoldTheLock)
{
    struct Case {
        std::int16_t status;
        bool record; // accepted for a record lock
        bool set;    // accepted for a set lock
        bool held;
    };
    // Only S_OKAY and S_UPGDEN both accept and hold; S_LOCKED and S_ILLDOWNG succeed without
    // holding, S_EOS is accepted only for set locks, and -5001 stands for any other failing
    // status.
    const Case cases[] = {
        {S_OKAY, true, true, true},      {S_UPGDEN, true, true, true}, {S_LOCKED, true, true, false},
        {S_ILLDOWNG, true, true, false}, {S_EOS, false, true, false},  {S_NOTFOUND, false, false, false},
        {-5001, false, false, false},
    };
    for (const Case& c : cases) {
        script_->set(kCrlock, {c.status, {}});
        script_->set(kCrslock, {c.status, {}});
        ucLock record(db_, false, false);
        EXPECT_EQ(record.Lock(false), c.record) << c.status;
        EXPECT_EQ(record.IsHeld(), c.record && c.held) << c.status;
        ucSetLock set(4, db_, false, false);
        EXPECT_EQ(set.Lock(false), c.set) << c.status;
        EXPECT_EQ(set.IsHeld(), c.set && c.held) << c.status;
        // Unlock(false) releases whatever each iteration holds without raising, before the next
        // case scripts new statuses.
        record.Unlock(false);
        set.Unlock(false);
    }
}

TEST_P(ByName, LockedNeedsNoUnlockAndTransactionFreeCountsAsFreed)
{
    script_->set(kCrlock, {S_LOCKED, {}});
    ucLock lock(db_, false);
    // Dropping the constructor's request lets operations() show that Unlock of a lock answered
    // S_LOCKED sends nothing.
    rpc_->clearRecords();
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(operations(), 0u);

    script_->set(kCrlock, {S_OKAY, {}});
    // S_TRFREE on the free counts as freed, so the lock is no longer held.
    script_->set(kCrfree, {S_TRFREE, {}});
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsHeld());

    script_->set(kCrfree, {S_NOTFOUND, {}});
    EXPECT_TRUE(lock.Lock());
    EXPECT_FALSE(lock.Unlock(false));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(raisedStatus([&] { lock.Unlock(true); }), S_NOTFOUND);
    // Lock frees the lock still held first, raising when it cannot.
    EXPECT_EQ(raisedStatus([&] { lock.Lock(false); }), S_NOTFOUND);
    // The lock is still held here, so the destructor's free at scope end is answered with success.
    script_->set(kCrfree, {S_OKAY, {}});
}

// Set locks are freed through kCsfree with their set number, never kCrfree; a true flag sends "r",
// a false one "w".
TEST_P(ByName, SetLockDestructorsFreeTheSet)
{
    script_->set(kCrslock, {0, {}});
    script_->set(kCslock, {0, {}});
    script_->set(kCsfree, {0, {}});
    {
        ucSetLock lock(7, db_, false);
        ASSERT_EQ(sent(kCrslock).size(), 1u);
        EXPECT_EQ(sent(kCrslock)[0].inputs[0].integer(), 7);
        EXPECT_EQ(sent(kCrslock)[0].inputs[1].text(), "w");
    }
    {
        ucSetOwnerLock owner(9, db_, true);
        ASSERT_EQ(sent(kCslock).size(), 1u);
        EXPECT_EQ(sent(kCslock)[0].inputs[1].text(), "r");
    }
    const auto frees = sent(kCsfree);
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0].inputs[0].integer(), 7);
    EXPECT_EQ(frees[1].inputs[0].integer(), 9);
    EXPECT_TRUE(sent(kCrfree).empty());
}

TEST_P(ByName, ConstructorsThatLockRaiseTheStatus)
{
    zvk::platform::setRetrySleep(recordSleep);
    script_->set(kCslock, {S_NOTFOUND, {}});
    try {
        // The constructor locks at once and raises on failure; the object is never built, so no
        // destructor runs and no kCsfree is sent.
        ucSetOwnerLock lock(9, db_, true);
        ADD_FAILURE() << "locked";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetCode(), S_NOTFOUND);
        EXPECT_EQ(e.GetFunction(), "ucSetOwnerLock::Lock");
        EXPECT_EQ(e.GetFile(), "dbyname\\dblock");
    }
    EXPECT_TRUE(sent(kCsfree).empty());
}

TEST_P(ByName, SavedCurrencyIsWrittenBackWithOnlyTheBytesHeld)
{
    // The first read answers the size, the second the table and a larger size.
    int reads = 0;
    // The first read reports a size of 6; the second returns the table and a larger size, 4096.
    rpc_->on(RpcServer::kQvrdm, kRdcurr, [&](const zvk::dev::Call&, zvk::dev::Reply& reply) {
        if (reads++ == 0) {
            reply.addLong(6);
        } else {
            reply.addBlock({1, 2, 3, 4, 5, 6});
            reply.addLong(4096);
        }
    });
    script_->set(kWrcurr, {0, {}});
    script_->set(kCurkey, {S_NOCR, {}});
    {
        // On scope exit the destructor writes back only the 6 bytes held with length 6, not 4096,
        // then restores the key position, where S_NOCR is accepted and logs nothing.
        ucSaveCurrency saved(db_, true);
        EXPECT_EQ(saved.GetTable(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    }
    const auto writes = sent(kWrcurr);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].inputs[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(writes[0].inputs[1].integer(), 6);
    EXPECT_EQ(sent(kCurkey).size(), 1u);
    EXPECT_TRUE(log_.empty());
}

TEST_P(ByName, EmptyCurrencyIsNotWrittenAndFailuresAreLogged)
{
    // A size of 0 means nothing is saved, so no write follows.
    rpc_->on(RpcServer::kQvrdm, kRdcurr, [](const zvk::dev::Call&, zvk::dev::Reply& reply) { reply.addLong(0); });
    script_->set(kCurkey, {S_NOTFOUND, {}});
    {
        ucSaveCurrency saved(db_, true);
    }
    EXPECT_TRUE(sent(kWrcurr).empty());
    ASSERT_EQ(sent(kCurkey).size(), 1u);
    ASSERT_EQ(log_.size(), 1u);
    // The failed key restore is logged rather than raised, even though the object was built with
    // true.
    EXPECT_EQ(log_[0], "RecLink9 Error 2 due to restore the current key stack position for the database 3");

    script_->set(kRdcurr, {S_NOTFOUND, {}});
    // Removing the handler lets the scripted status answer the read, and a failed read raises from
    // the constructor.
    rpc_->on(RpcServer::kQvrdm, kRdcurr, {});
    script_->set(kRdcurr, {S_NOTFOUND, {}});
    EXPECT_EQ(raisedStatus([&] { ucSaveCurrency saved(db_); }), S_NOTFOUND);
}

// Every ByName test runs twice, once in the native form and once in XDR, named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, ByName, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
