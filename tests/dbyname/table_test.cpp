// ucTable and ucField end to end against the development server's record
// store, in both wire forms: walks by type, by set and by key, creation,
// saving, BLOBs, connections, locks, saved currency, and the field values
// and their texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datamanip/sessions.h"
#include "dbyname/logsink.h"
#include "dbyname/table.h"
#include "devserver/dictionary.h"
#include "devserver/rdm_newer.h"
#include "devserver/rdmscript.h"
#include "devserver/recstore.h"
#include "platform/system.h"
#include "rpcem/usrvliteex.h"
#include "zkdict32.h"
#include "support/store_fixture.h"

namespace {

using namespace zvk::test::store;
using zvk::dev::RpcServer;
using Store = zvk::dev::RecordStore;

// Installed as the retry sleep in SetUp. Because it waits for nothing, the lock test's retries
// finish without delay.
void noSleep(std::uint32_t) {}

class Tables : public zvk::test::StoreSession {
protected:
    void SetUp() override
    {
        StoreSession::SetUp();
        // When the base set-up has failed, the sink and the sleep are not installed; TearDown
        // still resets both.
        if (HasFailure())
            return;
        zvk::dbyname::setLogSink([this](const std::string& line) { log_.push_back(line); });
        zvk::platform::setRetrySleep(noSleep);
    }
    void TearDown() override
    {
        zvk::dbyname::setLogSink({});
        zvk::platform::setRetrySleep(nullptr);
        StoreSession::TearDown();
    }

    // A fresh table on record PERSON for the fixture's session and database handle, with session_
    // narrowed to the int16 the constructor takes.
    ucTable person() { return ucTable("PERSON", static_cast<std::int16_t>(session_), db_); }
    void addPerson(ucTable& t, std::int32_t id, const char* name)
    {
        // Clearing first keeps field values of the previous person out of the new record.
        t.Clear();
        t["ID"] = id;
        t["NAME"].ParseString(name);
        // ASSERT_TRUE returns only from this helper; the calling test goes on after a failed
        // Create.
        ASSERT_TRUE(t.Create());
    }
    // Counts the recorded requests of one function number to the record-store service.
    std::size_t sent(std::int16_t function) const { return requestsOf(RpcServer::kQvrdm, function).size(); }
    bool logged(const std::string& part) const
    {
        for (const std::string& l : log_)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    static std::int32_t id(ucTable& t)
    {
        std::int32_t v = 0;
        // Reads the ID field's raw bytes rather than a converted value, so it shows exactly what
        // the buffer holds, e.g. 0 past the end of a walk or 0xABABABAB from a filled reply.
        std::memcpy(&v, t["ID"].Data(), sizeof v);
        return v;
    }
    // The kind and code of what `f` raises; kind -1 when it raises nothing.
    template <class F>
    static std::pair<int, int> raised(F f)
    {
        try {
            f();
        } catch (const CUsrvLiteEx& e) {
            // Only CUsrvLiteEx is caught here; every refusal these tests check comes as kind 3.
            return {e.GetType(), e.GetCode()};
        }
        return {-1, 0};
    }

    std::vector<std::string> log_;
};

TEST_P(Tables, WalkByRecordTypeEndsWithoutARecord)
{
    ucTable t = person();
    // Records are created in the order 3, 1, 2, not in key order.
    for (std::int32_t i : {3, 1, 2})
        addPerson(t, i, "p");
    EXPECT_EQ(t.RecordCount(), 3);

    std::vector<std::int32_t> ids;
    // MoveFirst followed by forward steps visits records in creation order, not by ID.
    for (t.MoveFirst(); t.HasRecord(); t.MoveRecord(false))
        ids.push_back(id(t));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 1, 2}));
    EXPECT_EQ(id(t), 0); // the buffer is zeroed past the end

    ids.clear();
    // A first argument of true restarts the walk and a second of true runs it backward, so the
    // walk starts at the last record and yields the reverse order.
    for (t.MoveRecord(true, true); t.HasRecord(); t.MoveRecord(false, true))
        ids.push_back(id(t));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 1, 3}));
}

TEST_P(Tables, FindKeyExactInexactAndBackwardRestoresTheDirection)
{
    ucTable t = person();
    for (std::int32_t i : {10, 30, 20})
        addPerson(t, i, "p");
    t["ID"].Find(20);
    EXPECT_EQ(id(t), 20);
    // An inexact find for 25 lands on the next higher key, 30.
    t["ID"].Find(25, false);
    EXPECT_EQ(id(t), 30);
    // An exact find for an absent 25 leaves the table without a record.
    t["ID"].Find(25, true);
    EXPECT_FALSE(t.HasRecord());
    // An inexact backward find for 25 lands on the next lower key, 20.
    t["ID"].Find(25, false, true);
    EXPECT_EQ(id(t), 20);

    // The direction is forward again, even when the find fails.
    rpc_->clearRecords();
    // The next keyfind is answered with S_INVFLD.
    rpc_->queueResults(RpcServer::kQvrdm, Store::kKeyfind, {S_INVFLD});
    EXPECT_EQ(raised([&] { t["ID"].Find(15, false, true); }), (std::pair<int, int>{3, S_INVFLD}));
    const auto dirs = requestsOf(RpcServer::kQvrdm, Store::kKeydir);
    ASSERT_EQ(dirs.size(), 2u);
    // Two direction requests were sent: backward (1) before the find and forward (0) after it,
    // although the find failed.
    EXPECT_EQ(dirs[0].inputs[1].integer(), 1);
    EXPECT_EQ(dirs[1].inputs[1].integer(), 0);
    // The two key moves end on 20, the second key in ascending order, as they do when the
    // direction is forward.
    t["ID"].Move(true);
    t["ID"].Move(false);
    EXPECT_EQ(id(t), 20);

    // A wrong type or size is refused before anything is sent.
    rpc_->clearRecords();
    // A short for a 32-bit key, a null value of size 2, and a FindKey with the size of a short are
    // each refused.
    EXPECT_EQ(raised([&] { t["ID"].Find(short{5}); }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { t["ID"].Find(nullptr, 2, 7, true, false); }), (std::pair<int, int>{3, S_INVFLD}));
    const short small = 5;
    EXPECT_EQ(raised([&] { t.FindKey(kPersonId, &small, true, false, sizeof small); }),
              (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(sent(Store::kKeyfind), 0u);
}

TEST_P(Tables, CompoundKeyAndStringFinds)
{
    ucTable task("TASK", static_cast<std::int16_t>(session_), db_);
    // Both TASK records share CODE 7, and PART 2 is created before PART 1.
    for (auto [code, part] : {std::pair{7, 2}, {7, 1}}) {
        task.Clear();
        task["CODE"] = code;
        task["PART"] = static_cast<short>(part);
        ASSERT_TRUE(task.Create());
    }
    ucField& key = task["codepart"]; // names without regard to case
    EXPECT_EQ(key.Type(), 2);
    ASSERT_EQ(key.SubFieldCount(), 2u);
    EXPECT_EQ(key.SubFieldName(1), "PART");
    // The struct holds an int32 and then an int16, matching the compound key's components CODE and
    // PART.
    struct {
        std::int32_t code;
        std::int16_t part;
    } want{7, 1};
    // The exact find picks PART 1, although that record was created second.
    task.FindKey(key.Number(), &want, true);
    EXPECT_EQ(task["PART"].ToText(), "1");
    // A compound key's text lists each component with its name.
    EXPECT_EQ(key.ToText(), "{  CODE = 7, PART = 1 }");

    ucTable t = person();
    addPerson(t, 1, "anna");
    addPerson(t, 2, "boris");
    // A string key is found from a C string.
    t["NAME"].Find("anna");
    EXPECT_EQ(id(t), 1);
}

TEST_P(Tables, CreateOnADuplicateKeyReturnsFalseOrRaises)
{
    ucTable t = person();
    addPerson(t, 1, "a");
    t.Clear();
    t["ID"] = 1;
    // Create(false) answers false on a duplicate key and logs the refusal rather than raising.
    EXPECT_FALSE(t.Create(false));
    EXPECT_TRUE(logged("Dubbed key occured due to create new record PERSON"));
    // Create(true) raises S_DUPLICATE for the same record, and the count below is still 1.
    EXPECT_EQ(raised([&] { t.Create(true); }), (std::pair<int, int>{3, S_DUPLICATE}));
    EXPECT_EQ(t.RecordCount(), 1);
}

TEST_P(Tables, SaveWritesAChangedRecordOnlyAndStoresCompareBytes)
{
    ucTable t = person();
    addPerson(t, 1, "a");
    t.MoveFirst();
    rpc_->clearRecords();
    // Save on an unchanged record sends no write.
    t.Save();
    EXPECT_EQ(sent(Store::kRecwrite), 0u);
    t["ID"] = 1; // the same bytes: nothing changes
    EXPECT_FALSE(t.IsChanged());
    // AGE differs from the stored bytes, so the table counts as changed; Save writes once and
    // clears the flag.
    t["AGE"] = short{42};
    EXPECT_TRUE(t.IsChanged());
    t.Save();
    EXPECT_EQ(sent(Store::kRecwrite), 1u);
    EXPECT_FALSE(t.IsChanged());
    // A second table reads 42 back from the store.
    ucTable other = person();
    other.MoveFirst();
    EXPECT_EQ(other["AGE"].ToText(), "42");

    // Changes to a table without a record are not written over the
    // session's current record.
    ucTable empty = person();
    empty["AGE"] = short{7};
    rpc_->clearRecords();
    // MoveFirst reads the stored record over the buffer, so the unsaved 7 is gone and AGE reads
    // 42.
    empty.MoveFirst();
    EXPECT_EQ(sent(Store::kRecwrite), 0u);
    EXPECT_EQ(empty["AGE"].ToText(), "42");

    // Stores of another type or size are refused.
    EXPECT_EQ(raised([&] { t["AGE"] = 5; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { t["ID"] = 5LL; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { t["ID"] = 2.5; }), (std::pair<int, int>{3, S_INVFLD}));
}

TEST_P(Tables, BlobsAreWrittenOnSaveReadInChunksAndDeleted)
{
    ucTable note("NOTE", static_cast<std::int16_t>(session_), db_);
    note["NO"] = 1;
    ASSERT_TRUE(note.Create());
    // The byte pattern i*13+1 varies along the BLOB, so a chunk placed at the wrong offset fails
    // the memcmp.
    std::vector<std::uint8_t> bytes(150000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // The BLOB is written only by the Save that follows.
    note["BODY"] = ucBLOB(static_cast<std::uint32_t>(bytes.size()), bytes.data());
    note.Save();

    ucTable again("NOTE", static_cast<std::int16_t>(session_), db_);
    again.MoveFirst();
    const ucBLOB back = again["BODY"].GetBLOB();
    ASSERT_EQ(back.Length(), bytes.size());
    EXPECT_EQ(std::memcmp(back.Data(), bytes.data(), bytes.size()), 0);
    // 150000 bytes in chunks of at most 64 KiB take three reads: 65536 + 65536 + 18928.
    EXPECT_GT(sent(Store::kBlobread), 2u);

    // Reread after DeleteBLOB shows an empty BLOB, whose text is 0x00000000.
    again["BODY"].DeleteBLOB();
    again.Reread();
    EXPECT_TRUE(again["BODY"].GetBLOB().IsEmpty());
    EXPECT_EQ(again["BODY"].ToText(), "0x00000000");
    // A BLOB stored into the non-BLOB field NO is refused.
    EXPECT_EQ(raised([&] { again["NO"] = ucBLOB(); }), (std::pair<int, int>{3, S_INVFLD}));
}

TEST_P(Tables, BlobReadKeepsWhatArrivesNotWhatWasAnnounced)
{
    ucTable note("NOTE", static_cast<std::int16_t>(session_), db_);
    note["NO"] = 1;
    // The 10-byte BLOB is assigned before Create, so it is stored with the new record.
    note["BODY"] = ucBLOB(10, "0123456789");
    ASSERT_TRUE(note.Create());
    zvk::dev::RdmScript script(*rpc_);
    // The size is announced as 0x7FFFFFFF while only 10 bytes arrive; the BLOB keeps the 10 bytes.
    script.set(Store::kBlobsize, {0, {zvk::dev::Out::longValue(0x7FFFFFFF)}});
    note.Reread();
    const ucBLOB back = note["BODY"].GetBLOB();
    ASSERT_EQ(back.Length(), 10u);
    EXPECT_EQ(std::memcmp(back.Data(), "0123456789", 10), 0);

    // The next blobdelete answers S_BADBLOB, which is both raised and logged.
    rpc_->queueResults(RpcServer::kQvrdm, Store::kBlobdelete, {S_BADBLOB});
    EXPECT_EQ(raised([&] { note["BODY"].DeleteBLOB(); }), (std::pair<int, int>{3, S_BADBLOB}));
    EXPECT_TRUE(logged("RecLink9 Error -61 due to delete BLOB field 1002 of record NOTE for session "));
}

TEST_P(Tables, MemberWalkAcrossRecordTypesAndOwnerSide)
{
    ucTable owner = person();
    addPerson(owner, 1, "owner");
    owner.MoveFirst();
    // Records created through these member tables turn up in the set walk below, so Create there
    // also connects them to the owner.
    ucTable& notes = owner.Member(kOwns, "NOTE", false);
    notes["NO"] = 11;
    ASSERT_TRUE(notes.Create());
    ucTable& tasks = owner.Member(kOwns, "TASK", false);
    tasks["CODE"] = 22;
    ASSERT_TRUE(tasks.Create());

    std::vector<std::string> names;
    // An empty record name takes members of any type, and true starts the walk at the first
    // member.
    ucTable& members = owner.Member(kOwns, "", true);
    for (; members.HasRecord(); members.MoveRecord(false))
        names.push_back(members.RecordName());
    EXPECT_EQ(names, (std::vector<std::string>{"NOTE", "TASK"}));
    names.clear();
    for (members.MoveRecord(true, true); members.HasRecord(); members.MoveRecord(false, true))
        names.push_back(members.RecordName());
    EXPECT_EQ(names, (std::vector<std::string>{"TASK", "NOTE"}));

    ucTable note("NOTE", static_cast<std::int16_t>(session_), db_);
    note.MoveFirst();
    EXPECT_TRUE(note.IsMember(kOwns));
    EXPECT_TRUE(note.TestMember(kOwns));
    // From the member side, Owner yields the person with ID 1, which reports itself as owner of
    // the set.
    ucTable& up = note.Owner(kOwns);
    EXPECT_EQ(id(up), 1);
    EXPECT_TRUE(up.IsOwner(kOwns));

    // After Disconnect, IsMember answers false while TestMember still answers true; Connect makes
    // IsMember true again.
    note.Disconnect(up, kOwns, note);
    EXPECT_FALSE(note.IsMember(kOwns));
    EXPECT_TRUE(note.TestMember(kOwns));
    note.Connect(up, kOwns, note);
    EXPECT_TRUE(note.IsMember(kOwns));

    // Deleting a member disconnects it first.
    ucTable& first = owner.Member(kOwns, "NOTE", true);
    ASSERT_TRUE(first.HasRecord());
    const std::int16_t type = first.RecordType();
    // After Delete the table holds no record, and the store's count for that record type is 0.
    first.Delete();
    EXPECT_FALSE(first.HasRecord());
    EXPECT_EQ(store_.count(1, type), 0u);

    EXPECT_EQ(owner.MemberSetNumber(5), 19998);
    EXPECT_EQ(owner.OwnedSetNumber(0), kOwns);
    // SetIndexOf ignores case, and an unknown set name answers S_INVSET rather than raising.
    EXPECT_EQ(owner.SetIndexOf("owns"), 0);
    EXPECT_EQ(owner.SetIndexOf("none"), S_INVSET);
}

TEST_P(Tables, SavedCurrencyKeepsAnotherTablesWalk)
{
    ucTable a = person();
    for (std::int32_t i : {1, 2, 3})
        addPerson(a, i, "p");
    ucTable note("NOTE", static_cast<std::int16_t>(session_), db_);
    note["NO"] = 5;
    ASSERT_TRUE(note.Create());
    // The note's address is kept so that another table can go straight to it.
    const DB_ADDR noteAt = note.Address().GetAddress();

    // Operations of another table leave the walk's currency as it was.
    a.MoveFirst();
    ucTable n2("NOTE", static_cast<std::int16_t>(session_), db_);
    n2.GoTo(noteAt);
    EXPECT_EQ(n2["NO"].ToText(), "5");
    n2["NO"] = 6;
    n2.Save();
    n2.Reread();
    EXPECT_EQ(n2["NO"].ToText(), "6");
    EXPECT_TRUE(n2.TestMember(kOwns));
    a.MoveRecord(false);
    EXPECT_EQ(id(a), 2);
}

TEST_P(Tables, LocksHeldByAnotherSessionFailAfterTheRetries)
{
    // With the last argument true, this table's reads take record locks, which are the kCrlock
    // requests counted below.
    ucTable t("PERSON", static_cast<std::int16_t>(session_), db_, true);
    addPerson(t, 1, "a");
    // A second session write-locks PERSON's first record.
    const std::uint16_t other = zvk::test::loginSecondSession(*env_);
    ASSERT_NE(other, 0);
    const std::int32_t otherDb = zvk::rdm::makeDbHandle(other, 1);
    ASSERT_EQ(d_recfrst(kPerson, otherDb), S_OKAY);
    ASSERT_EQ(d_crlock("w", otherDb), S_OKAY);

    rpc_->clearRecords();
    // MoveFirst raises S_UNAVAIL after 11 lock requests; noSleep lets them run at once.
    EXPECT_EQ(raised([&] { t.MoveFirst(); }), (std::pair<int, int>{3, S_UNAVAIL}));
    EXPECT_EQ(sent(Store::kCrlock), 11u);
    // Once the lock is freed, the same read succeeds.
    ASSERT_EQ(d_crfree(otherDb), S_OKAY);
    t.MoveFirst();
    EXPECT_EQ(id(t), 1);
    zvk::test::logoutSession(other);
}

TEST_P(Tables, AutoFieldFlagsAreRestoredEvenFromZero)
{
    // The module installed here answers d_AutoFieldFlag calls for this server.
    zvk::dev::RdmNewerModule newer;
    newer.install(*rpc_);
    ucTable t = person();
    std::uint32_t flags = 0;
    ASSERT_EQ(d_AutoFieldFlag(&flags, nullptr, session_), S_OKAY);
    {
        // The copy sets the session's flags to 0x5 and keeps the previous value, 0, which
        // AutoFieldFlags reports.
        ucTable copy(t, 0, 0x5);
        EXPECT_EQ(copy.AutoFieldFlags(), 0u);
        std::uint32_t now = 0;
        ASSERT_EQ(d_AutoFieldFlag(nullptr, &now, session_), S_OKAY);
        EXPECT_EQ(now, 0x5u);
        ucTable assigned = person();
        assigned = copy; // the saved flags stay with the copy
        EXPECT_EQ(assigned.AutoFieldFlags(), 0u);
    }
    // `after` starts at 1, so reading 0 shows that the copy's destruction really put the saved 0
    // back.
    std::uint32_t after = 1;
    ASSERT_EQ(d_AutoFieldFlag(nullptr, &after, session_), S_OKAY);
    EXPECT_EQ(after, 0u);
}

TEST_P(Tables, CopiesPointTheirFieldsAtThemselves)
{
    ucTable a = person();
    a["ID"] = 7;
    // The copy's fields refer to b itself, so writing 9 through b changes b and leaves a at 7.
    ucTable b(a);
    ucField& f = b["id"];
    EXPECT_EQ(f.Table(), &b);
    f = 9;
    EXPECT_EQ(id(b), 9);
    EXPECT_EQ(id(a), 7);
    // Element fields of a copy point at the copy as well.
    EXPECT_EQ(b["NAME"][0].Table(), &b);

    // Field references stay valid across a change of record type.
    ucField& name = b["NAME"];
    b.SetRecordType(kNote);
    EXPECT_EQ(b.RecordName(), "NOTE");
    b.SetRecordType(kPerson);
    EXPECT_EQ(&name, &b["NAME"]);
    EXPECT_EQ(name.ToText(true), "");
}

TEST_P(Tables, UnknownRecordNamesGiveAnEmptyBufferAndNoCount)
{
    ucTable t("person", static_cast<std::int16_t>(session_), db_); // names of records are exact
    EXPECT_EQ(t.RecordType(), 10000 + 4);
    // An unknown record has an empty buffer and a count of 0, and any field lookup raises
    // S_BADFIELD.
    EXPECT_EQ(t.BufferSize(), 0u);
    EXPECT_EQ(t.RecordCount(), 0);
    EXPECT_EQ(raised([&] { t["ID"]; }), (std::pair<int, int>{3, S_BADFIELD}));
    // A failed record count (S_INVDB) on a real record also gives 0 instead of raising.
    rpc_->queueResults(RpcServer::kQvrdm, Store::kRectot, {S_INVDB});
    EXPECT_EQ(person().RecordCount(), 0);
}

TEST_P(Tables, ARecordReplyLargerThanTheBufferStopsAtTheBuffer)
{
    ucTable t = person();
    addPerson(t, 1, "a");
    zvk::dev::RdmScript script(*rpc_);
    // The scripted read returns 4096 bytes, more than PERSON's buffer holds.
    script.set(Store::kRecread, {0, {zvk::dev::Out::block(std::vector<std::uint8_t>(4096, 0xAB))}});
    const std::size_t size = t.BufferSize();
    t.MoveFirst();
    // The buffer keeps its size and holds the reply's first bytes: four 0xAB bytes in ID.
    EXPECT_EQ(t.BufferSize(), size);
    EXPECT_EQ(static_cast<std::uint32_t>(id(t)), 0xABABABABu);
}

TEST_P(Tables, BlobReadRefusesCountsTheReplyDoesNotCarry)
{
    ucTable note("NOTE", static_cast<std::int16_t>(session_), db_);
    note["NO"] = 1;
    ASSERT_TRUE(note.Create());
    struct Case {
        const char* name;
        std::int32_t announced; // d_blobsize
        std::size_t carried;    // bytes in each d_blobread reply
        std::int32_t count;     // the count each reply claims
        std::int16_t code;      // what GetBLOB raises; 0: nothing
        std::size_t kept;       // the BLOB's length when nothing is raised
    };
    // A read asks for at most 64 KiB. In the case of full chunks past the announced size, 10 bytes
    // are announced while a 65536-byte chunk arrives claiming 65536, and it is refused.
    constexpr std::int32_t kChunk = 64 * 1024;
    const Case cases[] = {
        {"count above the bytes sent", 5000, 10, 5000, S_RPCPARMMISMATCH, 0},
        {"full chunks past the announced size", 10, kChunk, kChunk, S_RPCPARMMISMATCH, 0},
        {"negative count", 10, 10, -1, S_RPCPARMMISMATCH, 0},
        {"fewer bytes than announced", 5000, 10, 10, 0, 10},
        {"exactly the announced size", 10, 10, 10, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvk::dev::RdmScript script(*rpc_);
        script.set(Store::kBlobsize, {0, {zvk::dev::Out::longValue(c.announced)}});
        script.set(Store::kBlobseek, {0, {}});
        // Answers with the same reply a few times, then with nothing, so that
        // a reader that trusts the counts stops too.
        auto calls = std::make_shared<int>(0);
        rpc_->on(RpcServer::kQvrdm, Store::kBlobread, [c, calls](const zvk::dev::Call&, zvk::dev::Reply& r) {
            if ((*calls)++ < 4)
                r.status = zvk::dev::putOutputs(r, {zvk::dev::Out::block(std::vector<std::uint8_t>(c.carried, 0x5A)),
                                                    zvk::dev::Out::longValue(c.count)});
            else
                r.status = zvk::dev::putOutputs(r, {zvk::dev::Out::block({}), zvk::dev::Out::longValue(0)});
        });
        rpc_->clearRecords();
        // "keep" is preset so that a refused read can be shown to leave the BLOB untouched.
        ucBLOB blob(4, "keep");
        const auto got = raised([&] { note.GetBLOB(kNoteBody, blob); });
        if (c.code != 0) {
            EXPECT_EQ(got, (std::pair<int, int>{3, c.code}));
            ASSERT_EQ(blob.Length(), 4u); // the BLOB stays as it was
            EXPECT_EQ(std::memcmp(blob.Data(), "keep", 4), 0);
            EXPECT_TRUE(logged("due to read BLOB field 1002 of record NOTE"));
        } else {
            EXPECT_EQ(got.first, -1);
            ASSERT_EQ(blob.Length(), c.kept);
            // The last kept byte comes from the reply's 0x5A fill.
            EXPECT_EQ(blob.Data()[c.kept - 1], 0x5A);
        }
        // Never asked for more than was announced.
        const auto reads = requestsOf(RpcServer::kQvrdm, Store::kBlobread);
        ASSERT_FALSE(reads.empty());
        // Exactly one read is sent, for the announced size or 64 KiB, whichever is smaller: 5000
        // asks for 5000, and 10 asks for 10.
        EXPECT_EQ(reads[0].inputs.at(1).integer(), std::min(c.announced, kChunk));
        EXPECT_EQ(reads.size(), 1u);
    }
}

TEST_P(Tables, ALaterLargerDescriptorIsRefusedBeforeCreateOrWriteReadsPastTheBuffer)
{
    // The descriptor fetch at construction fails once: the buffer is the
    // dictionary's record length. Later the record is described with 400
    // bytes.
    rpc_->queueResults(RpcServer::kQvrdm, zvk::dev::DictionarySchema::kFunction, {S_INVDB});
    ucTable t = person();
    // The construction took the dictionary's length, below the 400 bytes the schema gives PERSON
    // from here on.
    const std::size_t size = t.BufferSize();
    ASSERT_GT(size, 0u);
    ASSERT_LT(size, 400u);
    schema_.set(DD_KIND_RECORD, kPerson, {{400, PL_CHAR, PL_FLAG_ARRAY}});

    rpc_->clearRecords();
    t["ID"] = 1;
    // Create is refused before any fillnew is sent, and the refusal is logged with the described
    // size.
    EXPECT_EQ(raised([&] { t.Create(); }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(sent(Store::kFillnew), 0u);
    EXPECT_TRUE(logged("RecLink9 Record PERSON is described with 400 bytes"));

    // A record made with a buffer of the described size, read into the
    // table's smaller buffer, is not written back from it.
    std::vector<std::uint8_t> whole(400, 0);
    const std::int32_t one = 1;
    std::memcpy(whole.data(), &one, sizeof one);
    ASSERT_EQ(d_fillnew(kPerson, whole.data(), db_), S_OKAY);
    t.MoveFirst();
    ASSERT_TRUE(t.HasRecord());
    // Reading it leaves the table's buffer at its smaller size.
    EXPECT_EQ(t.BufferSize(), size);
    t["AGE"] = short{5};
    rpc_->clearRecords();
    // The record is described with 400 bytes while the buffer holds fewer, so Save is refused and
    // no write is sent.
    EXPECT_EQ(raised([&] { t.Save(); }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(sent(Store::kRecwrite), 0u);
}

// The table tests run once per wire form, native and XDR.
INSTANTIATE_TEST_SUITE_P(Forms, Tables, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

// --- field values and their texts (native form is enough: no server values) --

class Fields : public Tables {
protected:
    void SetUp() override
    {
        // UTC is set before the base set-up, so time texts are the same on any host; e.g. T32's
        // 86400 seconds read as the second day of 1970.
        setenv("TZ", "UTC", 1);
        tzset();
        Tables::SetUp();
    }
};

TEST_P(Fields, ToTextPerFieldType)
{
    ucTable s("SAMPLE", static_cast<std::int16_t>(session_), db_);
    ASSERT_GT(s.BufferSize(), 0u);
    // C holds 8 bytes, so only 7 letters and a terminator are kept.
    s["C"].ParseString("abcdefghij");
    s["UC"] = static_cast<unsigned char>(0xAB);
    s["S"] = short{-12};
    s["US"] = static_cast<unsigned short>(65535);
    s["L"] = -123456;
    s["UL"] = 4000000000u;
    s["F"] = 1.5f;
    s["D"] = 0.25;
    s["A"] = DB_ADDR{1, 2, 3};
    s["W"] = u'Ж';
    s["I64"] = -5000000000LL;
    s["U64"] = 18000000000000000000ULL;
    s["T32"] = 86400;
    s["DATE"] = static_cast<int>(0x07E8'0C05); // 5 December 2024
    s["DT"] = TDateTime{0, 7, 30, 14, 9, 3, 2021};
    // The second member prints first and as signed, so 0xFFFFFFFF shows as -1 in "-1:5".
    s["UTID"] = ucID8{5, 0xFFFFFFFFu};
    s["U32"] = 7u;
    s["CID"] = 0xBEEFu;
    s["POINT.X"] = short{3};
    s["POINT.Y"] = short{-4};
    // Only element [1][2] of the 2 by 3 grid is set; the rest stay 0.
    s["GRID"][1][2] = short{6};
    s["T64"] = 5LL;

    // UID's empty text, and the "<GUID>" and "<__time64_t>" texts, are the texts these types give.
    const std::pair<const char*, const char*> cases[] = {
        {"C", "{  0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x00 }"},
        {"UC", "0xAB"},
        {"S", "-12"},
        {"US", "65535"},
        {"L", "-123456"},
        {"UL", "4000000000"},
        {"F", "1.5"},
        {"D", "0.25"},
        {"A", "0001:0002:0003"},
        {"W", "Ж"},
        {"I64", "-5000000000"},
        {"U64", "18000000000000000000"},
        {"UID", ""},
        {"T32", "Fri Jan  2 00:00:00 1970"},
        {"DATE", "05/12/2024"},
        {"DT", "09/03/2021 14:30"},
        {"G", "<GUID>"},
        {"UTID", "-1:5"},
        {"U32", "7"},
        {"CID", "0x0000beef"},
        {"POINT", "{  POINT.X = 3, POINT.Y = -4 }"},
        {"GRID", "{  {  0, 0, 0 }, {  0, 0, 6 } }"},
        {"T64", "<__time64_t>"},
    };
    for (const auto& [name, text] : cases)
        EXPECT_EQ(s[name].ToText(), text) << name;
    // With true, the text is the characters up to the terminator.
    EXPECT_EQ(s["C"].ToText(true), "abcdefg");
    EXPECT_EQ(s["POINT"].SubField("point.y").ToText(), "-4"); // members carry the group's name
    EXPECT_EQ(s["point.x"].ToText(), "3");
}

TEST_P(Fields, FormatDateLayouts)
{
    // The layouts below show the member order: seconds 5, minutes 4, hours 3, day 2, month 1, year
    // 2009.
    const TDateTime v{0, 5, 4, 3, 2, 1, 2009};
    const std::pair<int, const char*> cases[] = {
        {0, "02/01/2009"},           {1, "02/01/2009 03:04:05"}, {3, "02/01/09"},
        {4, "02/01/2009 03:04:05"},  {5, "02/01/2009 03:04"},    {9, "03:04 02/01/09"},
        {26, "2009-01-02 03:04:05"}, {27, "20090102"},           {99, "02 января 2009 г."},
    };
    char text[64];
    for (const auto& [layout, want] : cases) {
        EXPECT_TRUE(ucField::FormatDate(v, text, sizeof text, layout)) << layout;
        EXPECT_STREQ(text, want) << layout;
    }
    // An all-zero date prints "----".
    EXPECT_TRUE(ucField::FormatDate(TDateTime{}, text, sizeof text, 99));
    EXPECT_STREQ(text, "----");
    EXPECT_FALSE(ucField::FormatDate(TDateTime{0, 0, 0, 0, 1, 13, 2000}, text, sizeof text, 99));
    EXPECT_STREQ(text, "???");
    char small[6];
    ucField::FormatDate(v, small, sizeof small, 99); // cut, never overrun
    // "02 " takes 3 bytes and the UTF-8 'я' 2 more, so with the terminator the 6-byte buffer is
    // full.
    EXPECT_STREQ(small, "02 я");
    EXPECT_EQ(ucField::GetTypeName(40), "Unknown type 40");
}

TEST_P(Fields, StoresKeepATerminatorAndTheirOwnTypes)
{
    ucTable t = person();
    // NAME holds 20 bytes, so 19 characters and a terminator are kept.
    t["NAME"].ParseString(std::string(20, 'x'));
    EXPECT_EQ(t["NAME"].ToText(true), std::string(19, 'x'));
    ucTable s("SAMPLE", static_cast<std::int16_t>(session_), db_);
    s["DATE"] = 0x01020304; // a long into a TDate passes the field's own type
    // An unsigned 64-bit value is accepted by UTID and reads "0:5".
    s["UTID"] = 5ULL;
    EXPECT_EQ(s["UTID"].ToText(), "0:5");
    // An int into UL is refused, and so is text parsed into S.
    EXPECT_EQ(raised([&] { s["UL"] = 5; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { s["S"].ParseString("x"); }), (std::pair<int, int>{3, S_INVFLD}));
}

TEST_P(Fields, MalformedDimensionsAndIndexesRaiseWithoutACrash)
{
    ucTable t = person();
    // NAME's indexes run from 0 to 19, so 20 and -1 are refused; ID is not an array, and the
    // refusal is logged.
    EXPECT_EQ(raised([&] { t["NAME"][20]; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { t["NAME"][-1]; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { t["ID"][0]; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_TRUE(logged("is not an array"));

    // A dimension 0 before a non-zero one, and a field placed past the record.
    DICT_FD name = model_.fd(1);
    name.dim[0] = 0;
    name.dim[1] = 5;
    model_.setRaw(DICT_SUB_FD, 1,
                  std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&name),
                                            reinterpret_cast<std::uint8_t*>(&name) + sizeof name));
    DICT_FD age = model_.fd(2);
    age.ptr = 3000;
    model_.setRaw(DICT_SUB_FD, 2,
                  std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&age),
                                            reinterpret_cast<std::uint8_t*>(&age) + sizeof age));
    // The cached dictionary is dropped so that the next table loads the altered rows.
    c_freeSessDict(session_);
    ucTable odd = person();
    // Dimensions are counted up to the first 0, so NAME has none and its element is its whole
    // length of 20.
    EXPECT_EQ(odd["NAME"].DimensionCount(), 0);
    EXPECT_EQ(odd["NAME"].ElementSize(), 20);
    EXPECT_EQ(raised([&] { odd["NAME"][0]; }), (std::pair<int, int>{3, S_INVFLD}));
    // A field placed past the record has no data, and storing into it or asking its text is
    // refused.
    EXPECT_EQ(odd["AGE"].Data(), nullptr);
    EXPECT_EQ(raised([&] { odd["AGE"] = short{1}; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(raised([&] { odd["AGE"].ToText(); }), (std::pair<int, int>{3, S_INVFLD}));
}

// A malformed dictionary row refuses its field or record (kind 3, -5, the
// text naming it); the table's other fields still work.
TEST_P(Fields, MalformedDictionaryRowsAreRefusedOnLoad)
{
    constexpr std::int16_t kName = 1, kAge = 2, kCodePart = 8, kCodePartFirstComponentRow = 3;
    // Copies a dictionary row's raw bytes for setRaw.
    auto rowBytes = [](const auto& row) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&row);
        return std::vector<std::uint8_t>(p, p + sizeof row);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        const char* table;
        const char* bad;  // the field refused
        const char* text; // part of the refusal's text
        const char* good; // a field that still works
    };
    const Case cases[] = {
        {"negative length",
         [&] {
             DICT_FD f = model_.fd(kName);
             f.len = -1;
             model_.setRaw(DICT_SUB_FD, kName, rowBytes(f));
         },
         "PERSON", "NAME", "Field 'NAME' of record 'PERSON': negative length -1", "ID"},
        {"dimensions beyond the length",
         [&] {
             DICT_FD f = model_.fd(kAge);
             f.len = 8;
             f.dim[0] = 32767;
             f.dim[1] = 32767;
             model_.setRaw(DICT_SUB_FD, kAge, rowBytes(f));
         },
         "PERSON", "AGE", "dimensions 32767 x 32767 x 0 do not fit its length 8", "ID"},
        {"record number out of range",
         [&] {
             DICT_FD f = model_.fd(kName);
             f.rec = 99;
             model_.setRaw(DICT_SUB_FD, kName, rowBytes(f));
         },
         "PERSON", "NAME", "record number 99 is out of range", "ID"},
        {"compound key naming itself",
         [&] {
             ASSERT_EQ(c_kt_key(kCodePartFirstComponentRow, db_), kCodePart);
             model_.setRaw(DICT_SUB_KT, kCodePartFirstComponentRow, rowBytes(DICT_KT{kCodePart, kCodePart, 0, 0}));
         },
         "TASK", "CODEPART", "is the key itself", "PART"},
        {"compound key component out of range",
         [&] {
             model_.setRaw(DICT_SUB_KT, kCodePartFirstComponentRow, rowBytes(DICT_KT{kCodePart, 500, 0, 0}));
         },
         "TASK", "CODEPART", "component 500 lies outside", "CODE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache is dropped before the spoil and again after it, because the spoil itself may
        // load the dictionary (c_kt_key reads through db_) and so cache unaltered rows.
        model_.clearOverrides();
        c_freeSessDict(session_);
        c.spoil();
        c_freeSessDict(session_);
        ucTable t(c.table, static_cast<std::int16_t>(session_), db_);
        std::string text;
        try {
            t[c.bad].ToText();
            ADD_FAILURE() << "nothing raised";
        } catch (const CUsrvLiteEx& e) {
            EXPECT_EQ(e.GetType(), 3);
            EXPECT_EQ(e.GetCode(), S_INVFLD);
            text = e.GetExtraText();
        }
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find(c.bad), std::string::npos) << text;
        // After a refusal the table no longer reports having that field.
        EXPECT_FALSE(t.HasField(c.bad));
        // The rest of the table still works.
        EXPECT_EQ(t[c.good].ToText(), "0");
        EXPECT_TRUE(logged(c.text));
    }
}

TEST_P(Fields, ARecordWithFieldsOutOfRangeIsRefusedAndOtherTablesWork)
{
    DICT_RT r = model_.rt(0);
    // A field count of 5000 places PERSON's fields at 0..4999, outside the dictionary, which the
    // log states.
    r.fdtot = 5000;
    model_.setRaw(
        DICT_SUB_RT, 0,
        std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&r), reinterpret_cast<std::uint8_t*>(&r) + sizeof r));
    c_freeSessDict(session_);
    ucTable t = person();
    EXPECT_EQ(raised([&] { t["ID"]; }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_TRUE(logged("Record 'PERSON': its fields 0..4999 are out of range"));
    // NOTE's fields still work beside the refused PERSON.
    ucTable note("NOTE", static_cast<std::int16_t>(session_), db_);
    note["NO"] = 7;
    EXPECT_EQ(note["NO"].ToText(), "7");
}

TEST_P(Fields, GroupsNestedTooDeepAreRefusedAndTheOuterTextStaysSmall)
{
    // SAMPLE's first twelve fields become groups over the whole record: each
    // takes every later field in, so that they nest twelve deep.
    constexpr std::int16_t kSampleFirst = 9, kGroups = 12;
    const DICT_RT record = model_.rt(3);
    for (std::int16_t i = 0; i < kGroups; ++i) {
        DICT_FD f = model_.fd(static_cast<std::size_t>(kSampleFirst + i));
        f.type = 1;
        // Each group spans from the start of the record's data to its end.
        f.ptr = record.data;
        f.len = static_cast<std::int16_t>(record.len - record.data);
        f.dim[0] = f.dim[1] = f.dim[2] = 0;
        model_.setRaw(DICT_SUB_FD, static_cast<std::int16_t>(kSampleFirst + i),
                      std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&f),
                                                reinterpret_cast<std::uint8_t*>(&f) + sizeof f));
    }
    c_freeSessDict(session_);
    ucTable s("SAMPLE", static_cast<std::int16_t>(session_), db_);
    s.LoadFields();
    // The depth limit is 9, so the 10th and 11th levels are logged and the 9th is not.
    EXPECT_TRUE(logged("nested in 10 groups, more than 9"));
    EXPECT_TRUE(logged("nested in 11 groups, more than 9"));
    EXPECT_FALSE(logged("nested in 9 groups"));
    const std::string text = s["C"].ToText();
    // The text of C stays under 4 MiB (4 << 20 bytes), although it lies inside twelve nested
    // groups.
    EXPECT_LT(text.size(), 4u << 20);
    EXPECT_NE(text.find("T64 = <__time64_t>"), std::string::npos) << text.substr(0, 300); // members still listed
}

TEST_P(Fields, FindOnAStringKeyOfNegativeLengthSendsNothing)
{
    DICT_FD f = model_.fd(1); // NAME, a string key
    f.len = -1;
    model_.setRaw(
        DICT_SUB_FD, 1,
        std::vector<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&f), reinterpret_cast<std::uint8_t*>(&f) + sizeof f));
    c_freeSessDict(session_);
    ucTable t = person();
    rpc_->clearRecords();
    // NAME's length of -1 makes the find refused before any keyfind is sent.
    EXPECT_EQ(raised([&] { t["NAME"].Find("anna"); }), (std::pair<int, int>{3, S_INVFLD}));
    EXPECT_EQ(sent(Store::kKeyfind), 0u);
}

// Only the native form is run, because these values never come from the server.
INSTANTIATE_TEST_SUITE_P(Forms, Fields, testing::Values(zvk::test::kNativeForm), zvk::test::formName);

} // namespace
