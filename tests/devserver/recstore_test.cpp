// The development server's record store, driven end to end through the
// plain d_* exports in both wire forms: walks by record type, by key and
// along sets, unique keys, BLOBs, saved currency and locks between two
// sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "devserver/dictmodel.h"
#include "devserver/recstore.h"
#include "support/store_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvk::dev::DictionaryModel;

using namespace zvk::test::store;

// Compares every byte of the two addresses, so two DB_ADDR values match only when their whole
// storage is identical, as when both come from d_crget on the same record.
bool same(const DB_ADDR& a, const DB_ADDR& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Fixture run once per wire form through the instantiations at the end; the base class supplies
// the session handle db_, the dictionary model_ and env_. The helpers below fill and read record
// buffers by the model's field offsets, so the tests never hard-code a layout.
class RecordStore : public zvk::test::StoreSession {
protected:
    // A record buffer of a type laid out as the dictionary says.
    Bytes blank(int16_t type) const { return Bytes(static_cast<size_t>(model_.recordSize(type - kPerson))); }
    // Field numbers carry the record index in the thousands and the field position in the
    // remainder, and fieldOffset takes them apart that way: 2003 gives record 2, field 3. The copy
    // is sizeof v bytes, so T must match the field's width.
    template <class T>
    void set(Bytes& rec, int32_t field, const T& v) const
    {
        std::memcpy(rec.data() + model_.fieldOffset(field / 1000, field % 1000), &v, sizeof v);
    }
    void setText(Bytes& rec, int32_t field, const std::string& s) const
    {
        // Copies the terminating NUL as well, size()+1 bytes, so the text must fit the field with
        // its terminator; nothing here checks the field length.
        std::memcpy(rec.data() + model_.fieldOffset(field / 1000, field % 1000), s.c_str(), s.size() + 1);
    }
    template <class T>
    T get(const Bytes& rec, int32_t field) const
    {
        // Zero-initialised so a short or failed read still yields a defined value; memcpy reads at
        // any offset, whatever the alignment of T.
        T v{};
        std::memcpy(&v, rec.data() + model_.fieldOffset(field / 1000, field % 1000), sizeof v);
        return v;
    }

    // Every field not set here stays zero from blank(); the d_fillnew status is returned so
    // callers can expect S_DUPLICATE as well as S_OKAY.
    int16_t addPerson(int32_t id, const std::string& name, int16_t age, int32_t db)
    {
        Bytes rec = blank(kPerson);
        set(rec, kPersonId, id);
        setText(rec, kPersonName, name);
        set(rec, kPersonAge, age);
        return d_fillnew(kPerson, rec.data(), db);
    }
    // Convenience overload that always writes through the fixture's own session.
    int16_t addPerson(int32_t id, const std::string& name, int16_t age = 30) { return addPerson(id, name, age, db_); }

    // The ID of the current record, read with d_recread.
    int32_t currentId(int32_t db)
    {
        Bytes rec = blank(kPerson);
        // EXPECT rather than ASSERT because this helper returns a value; on failure the zeroed
        // buffer gives an ID of 0.
        EXPECT_EQ(d_recread(kPerson, rec.data(), db), S_OKAY);
        return get<int32_t>(rec, kPersonId);
    }
    int32_t currentId() { return currentId(db_); }

    DB_ADDR current()
    {
        DB_ADDR a{};
        // On failure the zero-initialised address is returned, and it will then fail any same()
        // comparison with a real record.
        EXPECT_EQ(d_crget(&a, db_), S_OKAY);
        return a;
    }
};

// Walks by record type follow creation order (7, 3, 5), not key order, and skip records of other
// types.
TEST_P(RecordStore, WalksRecordsOfOneTypeBothWaysAndCountsThem)
{
    for (int32_t id : {7, 3, 5})
        ASSERT_EQ(addPerson(id, "p" + std::to_string(id)), S_OKAY);
    Bytes note = blank(kNote);
    ASSERT_EQ(d_fillnew(kNote, note.data(), db_), S_OKAY); // another type between the walks

    std::vector<int32_t> forward;
    for (int16_t s = d_recfrst(kPerson, db_); s == S_OKAY; s = d_recnext(db_))
        forward.push_back(currentId());
    EXPECT_EQ(forward, (std::vector<int32_t>{7, 3, 5}));
    // Once the walk has ended, a further d_recnext still reports S_NOTFOUND rather than wrapping
    // round.
    EXPECT_EQ(d_recnext(db_), S_NOTFOUND);

    std::vector<int32_t> backward;
    for (int16_t s = d_reclast(kPerson, db_); s == S_OKAY; s = d_recprev(db_))
        backward.push_back(currentId());
    EXPECT_EQ(backward, (std::vector<int32_t>{5, 3, 7}));

    uint32_t total = 0;
    ASSERT_EQ(d_rectot(kPerson, &total, db_), S_OKAY);
    EXPECT_EQ(total, 3u);
    ASSERT_EQ(d_rectot(kNote, &total, db_), S_OKAY);
    EXPECT_EQ(total, 1u);
    // A type number outside the dictionary is S_INVREC, while a valid type with no records (kTask)
    // is only S_NOTFOUND.
    EXPECT_EQ(d_rectot(kPerson + 50, &total, db_), S_INVREC);
    EXPECT_EQ(d_recfrst(kTask, db_), S_NOTFOUND);

    // The current record's type and a read as the wrong type.
    ASSERT_EQ(d_recfrst(kPerson, db_), S_OKAY);
    int16_t type = 0;
    ASSERT_EQ(d_crtype(&type, db_), S_OKAY);
    EXPECT_EQ(type, kPerson);
    // A read naming a type other than the current record's is refused, even though the record
    // exists.
    EXPECT_EQ(d_recread(kNote, note.data(), db_), S_INVREC);
}

TEST_P(RecordStore, UniqueKeyRefusesDuplicatesOnCreateAndUpdate)
{
    ASSERT_EQ(addPerson(1, "ann"), S_OKAY);
    ASSERT_EQ(addPerson(2, "bob"), S_OKAY);
    // The refused create adds nothing, as the count of 2 below confirms.
    EXPECT_EQ(addPerson(1, "other"), S_DUPLICATE);
    uint32_t total = 0;
    ASSERT_EQ(d_rectot(kPerson, &total, db_), S_OKAY);
    EXPECT_EQ(total, 2u);

    // bob (current) cannot take ann's ID, by record or by field; the name
    // key allows duplicates.
    Bytes rec = blank(kPerson);
    // bob is current because d_fillnew leaves the record it created as the current one.
    ASSERT_EQ(d_recread(kPerson, rec.data(), db_), S_OKAY);
    set(rec, kPersonId, int32_t{1});
    EXPECT_EQ(d_recwrite(kPerson, rec.data(), db_), S_DUPLICATE);
    const int32_t one = 1;
    // The same unique check applies to a single-field write, not just to whole-record writes.
    EXPECT_EQ(d_crwrite(kPersonId, &one, db_), S_DUPLICATE);
    char name[20] = "ann";
    EXPECT_EQ(d_crwrite(kPersonName, name, db_), S_OKAY);
    const int32_t nine = 9;
    // A fresh unique value is accepted and is then seen both by the field read and by a full
    // record read.
    ASSERT_EQ(d_crwrite(kPersonId, &nine, db_), S_OKAY);
    int32_t id = 0;
    ASSERT_EQ(d_crread(kPersonId, &id, db_), S_OKAY);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(currentId(), 9);
}

TEST_P(RecordStore, FindsByKeyExactlyAndOnToTheNextInEitherDirection)
{
    // Inserted out of order so key order (10, 20, 30, 40) differs from creation order.
    for (int32_t id : {40, 10, 30, 20})
        ASSERT_EQ(addPerson(id, "p"), S_OKAY);
    int32_t key = 30;
    ASSERT_EQ(d_keyfind(kPersonId, &key, db_), S_OKAY);
    EXPECT_EQ(currentId(), 30);
    ASSERT_EQ(d_keynext(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 40);
    EXPECT_EQ(d_keynext(kPersonId, db_), S_NOTFOUND);

    // A miss leaves the position between the neighbours.
    key = 25;
    // Tracing the miss: 25 lies between 20 and 30; the current record stays 40 from the previous
    // keynext, and the key position now sits in the gap, so next gives 30.
    EXPECT_EQ(d_keyfind(kPersonId, &key, db_), S_NOTFOUND);
    EXPECT_EQ(currentId(), 40); // the current record is kept
    ASSERT_EQ(d_keynext(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 30);
    // Repeating the miss resets the position to the gap, so prev now gives 20.
    EXPECT_EQ(d_keyfind(kPersonId, &key, db_), S_NOTFOUND);
    ASSERT_EQ(d_keyprev(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 20);

    // Backward: next goes down, until the direction is forward again.
    ASSERT_EQ(d_keydir(kPersonId, 1, db_), S_OKAY);
    // With the direction set to 1, d_keynext moves downward from the gap at 25, so it yields 20
    // rather than 30.
    EXPECT_EQ(d_keyfind(kPersonId, &key, db_), S_NOTFOUND);
    ASSERT_EQ(d_keynext(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 20);
    ASSERT_EQ(d_keydir(kPersonId, 0, db_), S_OKAY);
    // Direction 0 restores forward order, continuing upward from 20 to 30.
    ASSERT_EQ(d_keynext(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 30);

    ASSERT_EQ(d_keyfrst(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 10);
    ASSERT_EQ(d_keylast(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 40);
    int32_t read = 0;
    ASSERT_EQ(d_keyread(kPersonId, &read, db_), S_OKAY);
    EXPECT_EQ(read, 40);

    // d_curkey puts the key on the current record.
    ASSERT_EQ(d_recfrst(kPerson, db_), S_OKAY); // 40, first created
    ASSERT_EQ(d_recnext(db_), S_OKAY);          // 10
    // d_curkey moves the key position to the current record (10), so the next key after it is 20.
    ASSERT_EQ(d_curkey(db_), S_OKAY);
    ASSERT_EQ(d_keynext(kPersonId, db_), S_OKAY);
    EXPECT_EQ(currentId(), 20);

    // Age is not a key field, so a key find on it is S_NOTKEY.
    EXPECT_EQ(d_keyfind(kPersonAge, &key, db_), S_NOTKEY);
}

TEST_P(RecordStore, CompoundKeyFindsByItsComponents)
{
    // The search value laid out with the compound key's components in order: a 32-bit code
    // followed by a 16-bit part.
    struct CodePart {
        int32_t code;
        int16_t part;
    };
    // Code 5 appears twice and part values differ, so only the pair, not either component alone,
    // must be unique.
    for (auto [code, part] : {std::pair{5, 2}, {5, 1}, {3, 9}}) {
        Bytes rec = blank(kTask);
        set(rec, kTaskCode, int32_t{code});
        set(rec, kTaskPart, int16_t(part));
        ASSERT_EQ(d_fillnew(kTask, rec.data(), db_), S_OKAY);
    }
    Bytes dup = blank(kTask);
    set(dup, kTaskCode, int32_t{5});
    set(dup, kTaskPart, int16_t{1});
    // Both components equal an existing record's, so the compound key rejects it.
    EXPECT_EQ(d_fillnew(kTask, dup.data(), db_), S_DUPLICATE);

    const CodePart want{5, 1};
    ASSERT_EQ(d_keyfind(kTaskKey, &want, db_), S_OKAY);
    Bytes rec = blank(kTask);
    ASSERT_EQ(d_recread(kTask, rec.data(), db_), S_OKAY);
    EXPECT_EQ(get<int32_t>(rec, kTaskCode), 5);
    EXPECT_EQ(get<int16_t>(rec, kTaskPart), 1);
    // Keys order by code then part, so the key after (5, 1) is (5, 2); (3, 9) sorts before both.
    ASSERT_EQ(d_keynext(kTaskKey, db_), S_OKAY);
    ASSERT_EQ(d_recread(kTask, rec.data(), db_), S_OKAY);
    EXPECT_EQ(get<int16_t>(rec, kTaskPart), 2);
}

TEST_P(RecordStore, SetsConnectWalkAcrossMemberTypesAndDisconnect)
{
    ASSERT_EQ(addPerson(1, "owner"), S_OKAY);
    const DB_ADDR owner = current();
    // Makes the owner the current owner of kOwns, so each d_connect below attaches the current
    // record under it.
    ASSERT_EQ(d_csoset(kOwns, &owner, db_), S_OKAY);
    std::vector<DB_ADDR> members;
    for (int i = 0; i < 4; ++i) {
        // Alternates member types: i = 0 and 2 make notes, 1 and 3 make tasks, all in the one set.
        const int16_t type = i % 2 ? kTask : kNote;
        Bytes rec = blank(type);
        set(rec, type == kNote ? kNoteNo : kTaskCode, int32_t{100 + i});
        ASSERT_EQ(d_fillnew(type, rec.data(), db_), S_OKAY);
        members.push_back(current());
        ASSERT_EQ(d_connect(kOwns, db_), S_OKAY);
    }
    // The current record is still members[3], already connected, so a second connect is S_ISOWNED.
    EXPECT_EQ(d_connect(kOwns, db_), S_ISOWNED);
    int32_t count = 0;
    ASSERT_EQ(d_members(kOwns, &count, db_), S_OKAY);
    EXPECT_EQ(count, 4);

    // First to last, each member under its own type.
    std::vector<int16_t> types;
    // Members are visited in connection order; the walk ends with S_EOS rather than S_NOTFOUND.
    int16_t s = d_findfm(kOwns, db_);
    for (; s == S_OKAY; s = d_findnm(kOwns, db_)) {
        int16_t type = 0;
        ASSERT_EQ(d_crtype(&type, db_), S_OKAY);
        types.push_back(type);
        // types.size() - 1 is the index of the member just reached, so each step is checked
        // against the address recorded at creation.
        EXPECT_TRUE(same(members[types.size() - 1], current()));
    }
    EXPECT_EQ(s, S_EOS);
    EXPECT_EQ(types, (std::vector<int16_t>{kNote, kTask, kNote, kTask}));
    ASSERT_EQ(d_findlm(kOwns, db_), S_OKAY);
    // From the last member, one step back lands on members[2].
    ASSERT_EQ(d_findpm(kOwns, db_), S_OKAY);
    EXPECT_TRUE(same(members[2], current()));

    // Membership and the owner.
    EXPECT_EQ(d_ismember(kOwns, db_), S_OKAY);
    ASSERT_EQ(d_findco(kOwns, db_), S_OKAY);
    EXPECT_TRUE(same(owner, current()));
    EXPECT_EQ(d_isowner(kOwns, db_), S_OKAY);
    // An owner with connected members cannot be deleted.
    EXPECT_EQ(d_delete(db_), S_HASMEM);

    // Disconnect the second member; a member cannot be deleted while connected.
    ASSERT_EQ(d_csmset(kOwns, &members[1], db_), S_OKAY);
    ASSERT_EQ(d_crset(&members[0], db_), S_OKAY);
    EXPECT_EQ(d_delete(db_), S_ISMEM);
    ASSERT_EQ(d_discon(kOwns, db_), S_OKAY);
    ASSERT_EQ(d_crset(&members[1], db_), S_OKAY);
    EXPECT_EQ(d_ismember(kOwns, db_), S_EOS);
    EXPECT_EQ(d_delete(db_), S_OKAY);
    // The address of a deleted record is refused outright.
    EXPECT_EQ(d_crset(&members[1], db_), S_INVADDR);
    ASSERT_EQ(d_members(kOwns, &count, db_), S_OKAY);
    EXPECT_EQ(count, 3);

    // Wrong types and missing currency.
    EXPECT_EQ(d_csoset(kOwns, &members[0], db_), S_INVOWN);
    EXPECT_EQ(d_csmset(kOwns, &owner, db_), S_INVMEM);
    // A number that names no set is S_INVSET.
    EXPECT_EQ(d_findfm(20007, db_), S_INVSET);
}

TEST_P(RecordStore, BlobsAreWrittenReadInChunksSeekedAndDeleted)
{
    Bytes rec = blank(kNote);
    ASSERT_EQ(d_fillnew(kNote, rec.data(), db_), S_OKAY);
    Bytes text(3000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<uint8_t>(i * 7);
    // Writes at the current BLOB position, which starts at 0 for a new BLOB.
    ASSERT_EQ(d_blobwrite(kNoteBody, text.data(), static_cast<int32_t>(text.size()), db_), S_OKAY);
    int32_t size = 0;
    ASSERT_EQ(d_blobsize(kNoteBody, &size, db_), S_OKAY);
    EXPECT_EQ(size, 3000);
    ASSERT_EQ(d_recread(kNote, rec.data(), db_), S_OKAY);
    // The record's BLOB field holds the id the server assigned, not the data.
    EXPECT_NE(get<uint32_t>(rec, kNoteBody), 0u); // the server gave the BLOB an id

    ASSERT_EQ(d_blobseek(kNoteBody, 0, 0, db_), S_OKAY);
    Bytes back;
    uint8_t chunk[1024];
    int32_t got = 0;
    // Stops on the first short read: 3000 bytes come back as 1024, 1024, then 952. A size that is
    // a multiple of 1024 would end on a read of 0 bytes.
    do {
        ASSERT_EQ(d_blobread(kNoteBody, chunk, sizeof chunk, &got, db_), S_OKAY);
        back.insert(back.end(), chunk, chunk + got);
    } while (got == static_cast<int32_t>(sizeof chunk));
    EXPECT_EQ(back, text);
    int32_t at = 0;
    ASSERT_EQ(d_blobtell(kNoteBody, &at, db_), S_OKAY);
    EXPECT_EQ(at, 3000);

    // Relative seeks, out-of-range seeks; a shorter rewrite replaces the tail.
    ASSERT_EQ(d_blobseek(kNoteBody, -10, 2, db_), S_OKAY);
    ASSERT_EQ(d_blobtell(kNoteBody, &at, db_), S_OKAY);
    EXPECT_EQ(at, 2990);
    // Origin 1 is relative: 2990 + 11 = 3001, past the end of the 3000 bytes, so S_BLOBPOS; a
    // negative position from the start is refused too.
    EXPECT_EQ(d_blobseek(kNoteBody, 11, 1, db_), S_BLOBPOS);
    EXPECT_EQ(d_blobseek(kNoteBody, -1, 0, db_), S_BLOBPOS);
    ASSERT_EQ(d_blobseek(kNoteBody, 0, 0, db_), S_OKAY);
    const char shorter[] = "short";
    // Writing 5 bytes at position 0 leaves a size of 5, so the old tail is dropped rather than
    // kept after the new bytes.
    ASSERT_EQ(d_blobwrite(kNoteBody, shorter, 5, db_), S_OKAY);
    ASSERT_EQ(d_blobsize(kNoteBody, &size, db_), S_OKAY);
    EXPECT_EQ(size, 5);

    // A record write keeps the server's BLOB id.
    Bytes changed = rec;
    set(changed, kNoteBody, uint32_t{0xDEAD});
    // The forged id in the buffer is ignored; the stored BLOB id is kept, as the read below shows.
    ASSERT_EQ(d_recwrite(kNote, changed.data(), db_), S_OKAY);
    ASSERT_EQ(d_recread(kNote, changed.data(), db_), S_OKAY);
    EXPECT_EQ(get<uint32_t>(changed, kNoteBody), get<uint32_t>(rec, kNoteBody));

    ASSERT_EQ(d_blobdelete(kNoteBody, db_), S_OKAY);
    ASSERT_EQ(d_blobsize(kNoteBody, &size, db_), S_OKAY);
    // After deletion the size reads 0 and the record's BLOB id goes back to 0.
    EXPECT_EQ(size, 0);
    ASSERT_EQ(d_recread(kNote, rec.data(), db_), S_OKAY);
    EXPECT_EQ(get<uint32_t>(rec, kNoteBody), 0u);
    // A field that is not a BLOB is S_INVFLD.
    EXPECT_EQ(d_blobsize(kNoteNo, &size, db_), S_INVFLD);
}

TEST_P(RecordStore, SavedCurrencyIsRestoredAndAlteredBlocksAreRefused)
{
    for (int32_t id : {1, 2, 3})
        ASSERT_EQ(addPerson(id, "p"), S_OKAY);
    int32_t key = 2;
    ASSERT_EQ(d_keyfind(kPersonId, &key, db_), S_OKAY);
    const DB_ADDR saved = current();

    int32_t size = 0;
    // A null buffer of length 0 only reports the size the currency table needs.
    ASSERT_EQ(d_rdcurr(nullptr, 0, &size, db_), S_OKAY);
    ASSERT_GT(size, 0);
    Bytes table(static_cast<size_t>(size));
    // One byte too small is refused with S_BUFLEN.
    EXPECT_EQ(d_rdcurr(table.data(), size - 1, &size, db_), S_BUFLEN);
    ASSERT_EQ(d_rdcurr(table.data(), size, &size, db_), S_OKAY);

    ASSERT_EQ(d_keylast(kPersonId, db_), S_OKAY);
    // Restores currency after d_keylast moved it away, bringing back both the current record and
    // the key position.
    ASSERT_EQ(d_wrcurr(table.data(), static_cast<uint32_t>(table.size()), db_), S_OKAY);
    EXPECT_TRUE(same(saved, current()));
    ASSERT_EQ(d_keynext(kPersonId, db_), S_OKAY); // the key position came back too
    EXPECT_EQ(currentId(), 3);

    Bytes altered = table;
    // Flipping one bit of the last byte, or dropping a byte, makes the table unacceptable; the
    // refused writes leave currency as it was, still on 3.
    altered.back() ^= 1;
    EXPECT_EQ(d_wrcurr(altered.data(), static_cast<uint32_t>(altered.size()), db_), S_INVPARM);
    EXPECT_EQ(d_wrcurr(table.data(), static_cast<uint32_t>(table.size() - 1), db_), S_INVPARM);
    EXPECT_EQ(currentId(), 3);

    // A record deleted in between is no longer current after the restore.
    ASSERT_EQ(d_crset(&saved, db_), S_OKAY);
    ASSERT_EQ(d_delete(db_), S_OKAY);
    // The saved record no longer exists, so the restore succeeds but leaves no current record.
    ASSERT_EQ(d_wrcurr(table.data(), static_cast<uint32_t>(table.size()), db_), S_OKAY);
    DB_ADDR none{};
    EXPECT_EQ(d_crget(&none, db_), S_NOCR);
}

// A second session on the same server and database.
class TwoSessions : public RecordStore {
protected:
    void SetUp() override
    {
        RecordStore::SetUp();
        // Skips the second login when the base setup already failed.
        if (HasFailure())
            return;
        other_ = zvk::test::loginSecondSession(*env_);
        ASSERT_NE(other_, 0);
        otherDb_ = zvk::rdm::makeDbHandle(other_, 1);
    }
    void TearDown() override
    {
        // Logs out only when the login happened, and before the base teardown.
        if (other_)
            zvk::test::logoutSession(other_);
        RecordStore::TearDown();
    }
    uint16_t other_ = 0;
    int32_t otherDb_ = 0;
};

TEST_P(TwoSessions, LocksConflictAcrossSessionsAndCurrencyIsPerSession)
{
    ASSERT_EQ(addPerson(1, "a"), S_OKAY);
    ASSERT_EQ(addPerson(2, "b"), S_OKAY);
    // Each session has its own current record.
    ASSERT_EQ(d_recfrst(kPerson, otherDb_), S_OKAY);
    EXPECT_EQ(currentId(otherDb_), 1);
    EXPECT_EQ(currentId(), 2);

    ASSERT_EQ(d_recfrst(kPerson, db_), S_OKAY);
    ASSERT_EQ(d_crlock("w", db_), S_OKAY);
    // A write lock blocks the other session's read and write locks on the same record.
    EXPECT_EQ(d_crlock("r", otherDb_), S_UNAVAIL);
    EXPECT_EQ(d_crlock("w", otherDb_), S_UNAVAIL);
    ASSERT_EQ(d_crfree(db_), S_OKAY);
    ASSERT_EQ(d_crlock("r", otherDb_), S_OKAY);
    // Read locks from both sessions coexist, but a write lock is then refused while the other
    // still reads.
    EXPECT_EQ(d_crlock("r", db_), S_OKAY); // reads share
    EXPECT_EQ(d_crlock("w", db_), S_UNAVAIL);
    // Modes other than "r" and "w" are S_INVMODE.
    EXPECT_EQ(d_crlock("x", db_), S_INVMODE);
    ASSERT_EQ(d_crfree(otherDb_), S_OKAY);
    // Once the other session frees its read lock, this session's write lock is granted.
    EXPECT_EQ(d_crlock("w", db_), S_OKAY); // upgraded once alone

    // A lock on another record does not conflict.
    ASSERT_EQ(d_recnext(otherDb_), S_OKAY);
    // The other session is now on record 2, while this session's write lock is on record 1.
    EXPECT_EQ(d_crlock("w", otherDb_), S_OKAY);

    // Set locks and set-owner locks.
    ASSERT_EQ(d_crslock(kOwns, "w", db_), S_OKAY);
    EXPECT_EQ(d_crslock(kOwns, "r", otherDb_), S_UNAVAIL);
    ASSERT_EQ(d_csfree(kOwns, db_), S_OKAY);
    EXPECT_EQ(d_crslock(kOwns, "r", otherDb_), S_OKAY);
    // This session's current record, person 1, becomes the owner of the set for both sessions.
    const DB_ADDR owner = current();
    ASSERT_EQ(d_csoset(kOwns, &owner, db_), S_OKAY);
    ASSERT_EQ(d_csoset(kOwns, &owner, otherDb_), S_OKAY);
    ASSERT_EQ(d_cslock(kOwns, "w", db_), S_OKAY);
    EXPECT_EQ(d_cslock(kOwns, "r", otherDb_), S_UNAVAIL);
}

// Every RecordStore test runs once in each wire form, named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, RecordStore, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);
INSTANTIATE_TEST_SUITE_P(Forms, TwoSessions, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
