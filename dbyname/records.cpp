// ucTable's record operations: reads and writes of the current record,
// walks, finds, creation and deletion, BLOBs, connections and membership.
#include <algorithm>
#include <cstring>

#include "common/callfront.h"
#include "dbyname/dblock.h"
#include "dbyname/logwrite.h"
#include "dbyname/table.h"
#include "rpcem/usrvliteex.h"
#include "zkdict32.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr std::int16_t kRecread = 73;
// BLOB bytes read per request.
constexpr std::int32_t kBlobChunk = 64 * 1024;

// A failed BLOB call: its log line ("RecLink9 Error %hd due to <what> BLOB
// field ..."), then kind 3 with the status.
[[noreturn]] void blobFailed(std::int16_t status, const char* what, std::int32_t field, const std::string& record,
                             std::int16_t session, int line, const char* function)
{
    LogWrite("RecLink9 Error %hd due to %s BLOB field %d of record %s for session %hd\n", status, what, field,
             record.c_str(), session);
    // The exception carries the line and function name passed in by the caller, so it points at
    // the BLOB call that failed rather than at this helper.
    throw CUsrvLiteEx(CUsrvLiteEx::kStatus, status, line, "dbyname\\table", function);
}

} // namespace

// With an address, the stored address takes it over; with none, the stored address is used as it
// is. A non-null result is made the session's current record and its type checked.
void ucTable::MakeCurrent(const DB_ADDR* address)
{
    if (address) {
        // The database number is read before SetAddress overwrites it; if it was 0, the table's
        // db_ is filled in after the copy.
        const std::int32_t db = address_.GetDb();
        address_.SetAddress(*address);
        if (db == 0)
            address_.SetDb(db_);
    }
    // A null address makes nothing current and skips CheckType, so calls on an empty table reach
    // the database with whatever record the session already had current.
    if (!address_.IsNull()) {
        address_.Set(true);
        CheckType();
    }
}

// end clears the stored address, as after a walk runs out, a key is not found or a record is
// deleted; otherwise the session's current record is checked and its address adopted.
void ucTable::TakeCurrent(bool end)
{
    if (end) {
        address_.Clear();
        return;
    }
    // CheckType runs first, so a current record of another type raises S_INVREC before its address
    // is taken into address_.
    CheckType();
    address_.Get(true);
}

// Owner and member tables are emptied, after writing their pending changes only when write is set.
// reposition_ is set to 1 here; MoveRecord's member branch sets it to 0.
void ucTable::ResetRelated(bool write)
{
    for (auto* map : {&ownerTables_, &memberTables_})
        for (auto& [set, table] : *map) {
            if (write)
                table.PutData();
            table.Clear();
        }
    reposition_ = 1;
}

void ucTable::CheckType()
{
    // Compares the type of the session's current record with type_; a failed query raises its own
    // status, a mismatch raises S_INVREC.
    std::int16_t type = 0;
    const std::int16_t status = d_crtype(&type, db_);
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to get record %s type for session %hd\n", status, name_.c_str(), session_);
        Raise(status, __LINE__, "ucTable::CheckType");
    }
    if (type != type_) {
        LogWrite("RecLink9 Error type %hd for record %s (%hd) for session %hd\n", type, name_.c_str(), type_, session_);
        Raise(S_INVREC, __LINE__, "ucTable::CheckType");
    }
}

void ucTable::GoTo(const DB_ADDR& address)
{
    ucSaveCurrency save(db_, true);
    // The order matters: pending changes are written to the old record before MakeCurrent replaces
    // the address. Otherwise PutData would write the old buffer onto the new record.
    ResetRelated(false);
    PutData();
    MakeCurrent(&address);
    GetData();
}

void ucTable::Clear()
{
    ucSaveCurrency save(db_, true);
    ResetRelated(false);
    // Pending changes are written before the address is cleared; GetData then finds a null address
    // and leaves a zeroed buffer.
    PutData();
    TakeCurrent(true);
    GetData();
}

void ucTable::Reread()
{
    ucSaveCurrency save(db_, true);
    // Reloads the stored record without writing, so unsaved changes in the buffer are lost.
    MakeCurrent();
    GetData();
}

void ucTable::Save()
{
    ucSaveCurrency save(db_, true);
    PutData();
}

void ucTable::GetData()
{
    // Zeroed first, so a table with a null address ends with an all-zero buffer and still runs
    // OnRead and the BLOB resets below.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    if (!address_.IsNull()) {
        ucLock lock(db_, true, readLock_ != 0);
        // Bounded by the buffer: a longer reply is refused, never copied past it.
        const std::int16_t status =
            buffer_.empty()
                ? S_INVREC
                : zvk::callChecked(RPC_MODULE_QVRDM, kRecread, {"%hd%lz", "%*p"}, type_, db_,
                                   static_cast<std::uint32_t>(buffer_.size()), static_cast<void*>(buffer_.data()));
        // Zeroed again on failure, so no part of a refused reply stays in the buffer before Raise.
        if (status != S_OKAY) {
            std::fill(buffer_.begin(), buffer_.end(), 0);
            LogWrite("RecLink9 Error %hd due to get record %s for session %hd\n", status, name_.c_str(), session_);
            Raise(status, __LINE__, "ucTable::GetData");
        }
    }
    // After OnRead, every BLOB field registered in blobNames_ for this record type has its element
    // reset, so the BLOBs of the previous record are not kept.
    OnRead();
    const auto names = blobNames_.find(type_);
    if (names != blobNames_.end())
        for (const std::string& n : names->second)
            GetElement(n).ResetBLOB();
}

void ucTable::FlushBLOBs()
{
    // Types with no entry in blobNames_ have no BLOB elements to flush.
    const auto names = blobNames_.find(type_);
    if (names == blobNames_.end())
        return;
    for (const std::string& n : names->second)
        GetElement(n).FlushBLOB();
}

void ucTable::CheckDescribed(const char* what, int line, const char* function)
{
    // An empty buffer skips the check, and GetData answers S_INVREC for it without a request.
    if (buffer_.empty())
        return; // nothing to read from: the call refuses the null record itself
    std::int16_t count = 0;
    std::int32_t described = 0;
    const std::int16_t status = d_getDD(2, type_, &count, &described, nullptr, db_);
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to %s record %s for session %hd\n", status, what, name_.c_str(), session_);
        Raise(status, line, function);
    }
    // The size that d_getDD reports for type_ must fit the buffer that RecordData hands to
    // d_recwrite and d_fillnew; for example, 120 bytes described against a 100-byte buffer raises
    // S_INVFLD.
    if (described < 0 || static_cast<std::size_t>(described) > buffer_.size()) {
        LogWrite("RecLink9 Record %s is described with %ld bytes, its buffer holds %lu, for session %hd\n",
                 name_.c_str(), static_cast<long>(described), static_cast<unsigned long>(buffer_.size()), session_);
        Raise(S_INVFLD, line, function);
    }
}

void ucTable::PutData()
{
    // Without a current record of its own the table has nothing to write:
    // d_recwrite would overwrite whatever record the session has current.
    if (IsChanged() && !address_.IsNull()) {
        CheckDescribed("put", __LINE__, "ucTable::PutData");
        OnWrite();
        // The table's own record is made current only after OnWrite, right before the write, since
        // d_recwrite acts on the session's current record.
        MakeCurrent();
        ucLock lock(db_, false, true);
        const std::int16_t status = d_recwrite(type_, RecordData(), db_);
        if (status != S_OKAY) {
            LogWrite("RecLink9 Error %hd due to put record %s for session %hd\n", status, name_.c_str(), session_);
            Raise(status, __LINE__, "ucTable::PutData");
        }
    }
    // BLOBs are flushed even when no record was written.
    FlushBLOBs();
}

void ucTable::MoveRecord(bool first, bool backward)
{
    ResetRelated(false);
    // A table with member_ calls PutData only when it has a record, so its BLOBs are not flushed
    // when it has none; other tables always call PutData, which itself skips the record write
    // without an address.
    if (!member_ || !address_.IsNull())
        PutData();
    std::int16_t status = S_OKAY;
    std::int16_t endCode = S_NOTFOUND;
    // Owner side: the owner's record is made owner of set_ and this table's record, if any, the
    // current member, so next and previous continue from it. Members may be of several types, so
    // SetRecordType takes the found record's type.
    if (owner_) {
        ucDBAddr ownerAddress(owner_->address_);
        ownerAddress.SetOwner(static_cast<std::uint16_t>(set_), true);
        if (!address_.IsNull())
            address_.SetMember(static_cast<std::uint16_t>(set_), true);
        {
            ucSetOwnerLock lock(static_cast<std::uint16_t>(set_), db_, true, readLock_ != 0);
            status = first ? (backward ? d_findlm(set_, db_) : d_findfm(set_, db_))
                           : (backward ? d_findpm(set_, db_) : d_findnm(set_, db_));
        }
        if (status == S_OKAY) {
            std::int16_t type = 0;
            const std::int16_t typeStatus = d_crtype(&type, db_);
            if (typeStatus != S_OKAY) {
                LogWrite("RecLink9 Error %hd due to determinate member type for set %hd of record %s session %hd\n",
                         typeStatus, set_, name_.c_str(), session_);
                Raise(typeStatus, __LINE__, "ucTable::MoveRecord");
            }
            SetRecordType(type);
        }
        endCode = S_EOS;
    } else if (member_) {
        // Member side: only a first move with a current member record looks up the owner through
        // d_findco. Any other call sets S_EOS, which equals endCode and so empties the table.
        if (!first || member_->address_.IsNull()) {
            status = S_EOS;
            endCode = S_EOS;
        } else {
            ucDBAddr memberAddress(member_->address_);
            memberAddress.Set(true);
            ucSetLock lock(static_cast<std::uint16_t>(set_), db_, true, readLock_ != 0);
            status = d_findco(set_, db_);
            endCode = S_NOTCON;
        }
        reposition_ = 0;
    } else {
        // Without a set, the walk is over records of type_ only on a first or last move; next and
        // previous follow the session's current record.
        status = first ? (backward ? d_reclast(type_, db_) : d_recfrst(type_, db_))
                       : (backward ? d_recprev(db_) : d_recnext(db_));
        {
            ucSaveCurrency touch(db_, true);
        }
        endCode = S_NOTFOUND;
    }
    // Reaching the end is not an error: status equal to endCode clears the address, and GetData
    // then zeroes the buffer. For example, d_findnm returning S_EOS after the last member leaves
    // the table empty.
    if (status == S_OKAY || status == endCode) {
        TakeCurrent(status == endCode);
        GetData();
        return;
    }
    // "member" is logged when this table is walked under owner_, "owner" when it is found from
    // member_.
    if (owner_ || member_)
        LogWrite("RecLink9 Error %hd due to move record %s as %s of set %hd session %hd\n", status, name_.c_str(),
                 owner_ ? "member" : "owner", set_, session_);
    else
        LogWrite("RecLink9 Error %hd due to move record %s address for session %hd\n", status, name_.c_str(), session_);
    Raise(status, __LINE__, "ucTable::MoveRecord");
}

void ucTable::MoveKey(std::int32_t key, bool first, bool backward)
{
    ResetRelated(false);
    // The record and its keys are made current, so next and previous move on from this record's
    // key value.
    if (!address_.IsNull()) {
        PutData();
        address_.Set(true);
        address_.SetKeys(true);
    }
    const std::int16_t status = first ? (backward ? d_keylast(key, db_) : d_keyfrst(key, db_))
                                      : (backward ? d_keyprev(key, db_) : d_keynext(key, db_));
    // S_NOTFOUND past the first or last key empties the table instead of raising.
    if (status == S_OKAY || status == S_NOTFOUND) {
        TakeCurrent(status == S_NOTFOUND);
        GetData();
        return;
    }
    LogWrite("RecLink9 Error %hd due to move record %s address by key %ld for session %hd\n", status, name_.c_str(),
             static_cast<long>(key), session_);
    Raise(status, __LINE__, "ucTable::MoveKey");
}

void ucTable::FindKey(std::int32_t key, const void* data, bool exact, bool backward, int size)
{
    ResetRelated(false);
    if (!address_.IsNull())
        PutData();
    // A negative size skips the length check.
    if (size >= 0) {
        // The key is sent as its descriptor lays it out: that many bytes
        // must be there to read.
        std::int16_t count = 0;
        std::int32_t described = 0;
        const std::int16_t status = d_getDD(3, key, &count, &described, nullptr, db_);
        // For example, a key described with 8 bytes but given 4 raises S_INVFLD. A failed d_getDD
        // raises its own status, and the logged length is then whatever d_getDD left.
        if (status != S_OKAY || described > size) {
            LogWrite("RecLink9 Error key %ld of record %s needs %ld bytes, %d given, for session %hd\n",
                     static_cast<long>(key), name_.c_str(), static_cast<long>(described), size, session_);
            Raise(status != S_OKAY ? status : S_INVFLD, __LINE__, "ucTable::FindKey");
        }
    }
    // Once set backward, the direction goes back to forward on every exit.
    struct Direction {
        std::int32_t key;
        std::int32_t db;
        bool backward = false;
        // The destructor restores the forward direction only while backward is set. That covers
        // every Raise between setting and restoring it.
        ~Direction()
        {
            if (backward)
                d_keydir(key, 0, db);
        }
    } direction{key, db_};
    if (backward) {
        const std::int16_t status = d_keydir(key, 1, db_);
        if (status != S_OKAY) {
            LogWrite("RecLink9 Error %hd due to change record %s key %ld direction to backward for session %hd\n",
                     status, name_.c_str(), static_cast<long>(key), session_);
            Raise(status, __LINE__, "ucTable::FindKey");
        }
        // Marked only after d_keydir succeeded, so a failed switch is not undone again.
        direction.backward = true;
    }
    std::int16_t status = d_keyfind(key, data, db_);
    if (status != S_OKAY && status != S_NOTFOUND) {
        LogWrite("RecLink9 Error %hd due to find record %s by key %ld for session %hd\n", status, name_.c_str(),
                 static_cast<long>(key), session_);
        Raise(status, __LINE__, "ucTable::FindKey");
    }
    if (status == S_NOTFOUND && !exact) {
        // An inexact find moves to the neighbouring key with d_keynext in the direction now set;
        // in backward mode this is the previous key, as the log text says.
        status = d_keynext(key, db_);
        if (status != S_OKAY && status != S_NOTFOUND) {
            LogWrite("RecLink9 Error %hd due to find %s record %s by key %ld for session %hd\n", status,
                     backward ? "previous" : "next", name_.c_str(), static_cast<long>(key), session_);
            Raise(status, __LINE__, "ucTable::FindKey");
        }
    }
    if (backward) {
        // Cleared before the explicit restore, so the destructor does not repeat it; this path
        // reports a failed restore instead of ignoring it.
        direction.backward = false;
        const std::int16_t restored = d_keydir(key, 0, db_);
        if (restored != S_OKAY) {
            LogWrite("RecLink9 Error %hd due to change record %s key %ld direction to forward for session %hd\n",
                     restored, name_.c_str(), static_cast<long>(key), session_);
            Raise(restored, __LINE__, "ucTable::FindKey");
        }
    }
    TakeCurrent(status == S_NOTFOUND);
    GetData();
}

bool ucTable::Create(bool throwOnDuplicate)
{
    // Related tables are written and emptied before the new record is created.
    ResetRelated(true);
    ucSaveCurrency save(db_, true);
    CheckDescribed("create new", __LINE__, "ucTable::Create");
    OnWrite();
    const std::int16_t status = d_fillnew(type_, RecordData(), db_);
    // With throwOnDuplicate false, a duplicate key is only logged and the call returns false
    // without touching the current address or BLOBs.
    if (status == S_DUPLICATE && !throwOnDuplicate) {
        LogWrite("RecLink9 Dubbed key occured due to create new record %s for session %hd. Throw was ignored.\n",
                 name_.c_str(), session_);
        return false;
    }
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to create new record %s for session %hd\n", status, name_.c_str(), session_);
        Raise(status, __LINE__, "ucTable::Create");
    }
    // d_fillnew leaves the new record current; TakeCurrent adopts its address, and its BLOBs and
    // set connections are made only after that.
    TakeCurrent(false);
    FlushBLOBs();
    if (owner_)
        Connect(*owner_, set_, *this);
    if (member_)
        Connect(*this, set_, *member_);
    return true;
}

void ucTable::Delete()
{
    ResetRelated(false);
    ucSaveCurrency save(db_, true);
    // Set connections are undone before the delete, first as member of owner_, then as owner of
    // member_.
    if (owner_)
        Disconnect(*owner_, set_, *this);
    if (member_)
        Disconnect(*this, set_, *member_);
    MakeCurrent();
    ucLock lock(db_, false, true);
    const std::int16_t status = d_delete(db_);
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to delete record %s for session %hd\n", status, name_.c_str(), session_);
        Raise(status, __LINE__, "ucTable::Delete");
    }
    // After the delete the address is cleared and OnRead runs, but GetData is not called.
    TakeCurrent(true);
    OnRead();
}

void ucTable::GetBLOB(std::int32_t field, ucBLOB& blob)
{
    ucSaveCurrency save(db_, true);
    MakeCurrent();
    ucLock lock(db_, true, true);
    std::int32_t size = 0;
    std::int16_t status = d_blobsize(field, &size, db_);
    if (status != S_OKAY) {
        blobFailed(status, "determinate size of", field, name_, session_, __LINE__, "ucTable::GetBLOB");
    }
    // A size of zero or less gives an empty BLOB without seeking or reading.
    if (size <= 0) {
        blob.Assign(0, nullptr, false);
        return;
    }
    status = d_blobseek(field, 0, 0, db_);
    if (status != S_OKAY) {
        blobFailed(status, "seek", field, name_, session_, __LINE__, "ucTable::GetBLOB");
    }
    // Read in pieces of at most kBlobChunk bytes, never asking past the size
    // announced: memory grows with the bytes that arrive, whatever size was
    // announced, and a short piece ends the BLOB. A count that the reply's
    // bytes do not back, or beyond what was asked for, is a lie
    // (S_RPCPARMMISMATCH); the caller's BLOB changes only once every piece
    // has arrived.
    std::vector<std::uint8_t> bytes;
    while (static_cast<std::int32_t>(bytes.size()) < size) {
        const std::size_t have = bytes.size();
        // For example, a size of 150000 is asked for as 65536, 65536 and 18928 bytes. If the
        // second read brings 1000, the vector shrinks to 66536 bytes and the loop ends.
        const std::int32_t want = std::min(kBlobChunk, size - static_cast<std::int32_t>(have));
        bytes.resize(have + static_cast<std::size_t>(want));
        std::int32_t got = 0;
        status = d_blobread(field, bytes.data() + have, want, &got, db_);
        if (status == S_OKAY && (got < 0 || got > want))
            status = S_RPCPARMMISMATCH;
        if (status != S_OKAY) {
            blobFailed(status, "read", field, name_, session_, __LINE__, "ucTable::GetBLOB");
        }
        bytes.resize(have + static_cast<std::size_t>(got));
        if (got < want)
            break;
    }
    blob.Assign(static_cast<std::uint32_t>(bytes.size()), bytes.data(), false);
}

void ucTable::PutBLOB(std::int32_t field, const ucBLOBrpc& blob)
{
    ucSaveCurrency save(db_, true);
    MakeCurrent();
    ucLock lock(db_, false, true);
    std::int32_t size = 0;
    std::int16_t status = d_blobsize(field, &size, db_);
    if (status != S_OKAY) {
        blobFailed(status, "determinate size of", field, name_, session_, __LINE__, "ucTable::PutBLOB");
    }
    // The seek to offset 0 happens only when the field already holds bytes; the write then starts
    // at its beginning.
    if (size > 0) {
        status = d_blobseek(field, 0, 0, db_);
        if (status != S_OKAY) {
            blobFailed(status, "seek", field, name_, session_, __LINE__, "ucTable::PutBLOB");
        }
    }
    status = d_blobwrite(field, blob.Data(), static_cast<std::int32_t>(blob.Length()), db_);
    if (status != S_OKAY) {
        blobFailed(status, "write", field, name_, session_, __LINE__, "ucTable::PutBLOB");
    }
}

void ucTable::DelBLOB(std::int32_t field)
{
    ucSaveCurrency save(db_, true);
    MakeCurrent();
    ucLock lock(db_, false, true);
    const std::int16_t status = d_blobdelete(field, db_);
    if (status != S_OKAY) {
        blobFailed(status, "delete", field, name_, session_, __LINE__, "ucTable::DelBLOB");
    }
}

void ucTable::Connect(ucTable& owner, std::int16_t set, ucTable& member)
{
    ucSaveCurrency save(db_, true);
    // The member's record is made current and the owner's record the current owner of set before
    // d_connect.
    ucDBAddr(member.address_).Set(true);
    ucDBAddr(owner.address_).SetOwner(static_cast<std::uint16_t>(set), true);
    // If the owner table has a member_ of its own, that member's record is also made current
    // member of the owner's set, with false as the flag.
    if (owner.member_)
        ucDBAddr(owner.member_->address_).SetMember(static_cast<std::uint16_t>(owner.set_), false);
    // The set owner lock is taken before the record lock.
    ucSetOwnerLock setLock(static_cast<std::uint16_t>(set), db_, false, true);
    ucLock lock(db_, false, true);
    const std::int16_t status = d_connect(set, db_);
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to connect member %s of set %hd to owner %s for session %hd\n", status,
                 member.name_.c_str(), set, owner.name_.c_str(), session_);
        Raise(status, __LINE__, "ucTable::Connect");
    }
}

void ucTable::Disconnect(ucTable& owner, std::int16_t set, ucTable& member)
{
    ucSaveCurrency save(db_, true);
    ucDBAddr(member.address_).Set(true);
    ucDBAddr(owner.address_).SetOwner(static_cast<std::uint16_t>(set), true);
    ucDBAddr(member.address_).SetMember(static_cast<std::uint16_t>(set), true);
    ucSetLock lock(static_cast<std::uint16_t>(set), db_, false, true);
    const std::int16_t status = d_discon(set, db_);
    // S_EOS from d_discon is accepted like S_OKAY, so Delete goes on deleting.
    if (status != S_OKAY && status != S_EOS) {
        LogWrite("RecLink9 Error %hd due to disconnect member %s of set %hd to owner %s for session %hd\n", status,
                 member.name_.c_str(), set, owner.name_.c_str(), session_);
        Raise(status, __LINE__, "ucTable::Disconnect");
    }
}

std::int16_t ucTable::Membership(std::int16_t (*test)(std::int16_t, std::int32_t), std::int16_t set)
{
    ucSaveCurrency save(db_, true);
    // The table's own record is made current first, since test receives only the set and database
    // number.
    MakeCurrent();
    return test(set, db_);
}

// Only S_OKAY counts here; TestMember and TestOwner also accept S_EOS.
bool ucTable::IsMember(std::int16_t set) { return Membership(d_ismember, set) == S_OKAY; }

bool ucTable::IsOwner(std::int16_t set) { return Membership(d_isowner, set) == S_OKAY; }

bool ucTable::TestMember(std::int16_t set)
{
    const std::int16_t status = Membership(d_ismember, set);
    return status == S_OKAY || status == S_EOS;
}

bool ucTable::TestOwner(std::int16_t set)
{
    const std::int16_t status = Membership(d_isowner, set);
    return status == S_OKAY || status == S_EOS;
}
