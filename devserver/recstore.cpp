/*
 * Serves a set of remote record-database functions against in-memory databases keyed by a 16-bit
 * handle, with records, keys, owner/member sets, locks, saved currency blocks and BLOB fields. The
 * constructor turns a DictionaryModel into per-record sizes, file numbers, field layouts and set
 * definitions in State. install registers one handler per function row; each call takes the mutex,
 * selects the database and the calling session's Currency into State::db and State::cur, then runs
 * its handler. Handlers report errors only through reply.result or reply.status and leave the
 * store unchanged on every error path. Currency records what each session stands on, and deleting
 * a record clears it from every session through forget.
 */
#include "devserver/recstore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "devserver/rdmscript.h"
#include "zkrdm32.h"

namespace zvk::dev {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int16_t kRecordBase = DD_RECORD_BASE;
constexpr std::int16_t kSetBase = DD_SET_BASE;
// Field type code marking a field that holds a server-assigned BLOB id rather than client data.
constexpr std::uint8_t kBlobIdType = 11;
constexpr char kMagic[4] = {'Z', 'C', 'U', 'R'};
// Written into and checked against every saved currency block; a block with any other version is
// refused by restoreCurrency.
constexpr std::uint32_t kCurrencyVersion = 1;

// One field of a record type, with its layout copied from the model. key is 'n' for a field that
// is not a key and 'u' for a unique key, which is the only kind duplicates checks.
struct FieldInfo {
    // Record index of the owning record type, without kRecordBase added.
    std::int16_t record = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint8_t type = 0;
    char key = 'n';
    std::vector<KeyPart> parts; // a key's value: one part, or a compound key's components
};

// One set: the owner record index, the insertion order code used by connect, the member record
// indexes, and per member type the field ids whose bytes make up the sort key.
struct SetInfo {
    std::int16_t owner = 0;
    // 'f' inserts first, 'n' after the current member, 'a' and 'd' sorted ascending or descending;
    // connect appends at the end for any other code.
    std::int16_t order = 'l';
    std::vector<std::int16_t> members;
    std::map<std::int16_t, std::vector<std::int32_t>> sortFields; // member record -> field ids
};

// A stored record. data always has the record type's size from the model because recordWrite
// resizes it, and blobs maps a BLOB field id to that field's contents.
struct Record {
    std::int16_t type = 0; // record index
    Bytes data;
    std::map<std::int32_t, Bytes> blobs;
};

// A key position: the entry (value, slot) the session stands on; slot 0
// stands before every entry of that value (after a find that missed).
struct KeyPos {
    Bytes value;
    std::uint32_t slot = 0;
};

// What one session stands on in one database. A slot of 0 means nothing is current, because slots
// are handed out from 1.
struct Currency {
    std::uint32_t record = 0;
    // Record index of the type stepped by kRecnext and kRecprev, or -1 while no scan has begun.
    std::int16_t scanType = -1;
    std::uint32_t scan = 0;
    // Per set index, the current owner and current member slots (0 for none).
    std::map<std::int16_t, std::uint32_t> owner;
    std::map<std::int16_t, std::uint32_t> member;
    // Per key field id, the key position; absent when the key has no position.
    std::map<std::int32_t, KeyPos> keys;
    std::map<std::int32_t, std::int16_t> direction; // 1: backward
    // Read/write position inside a BLOB, keyed by (record slot, field id). It is not part of a
    // saved currency block.
    std::map<std::pair<std::uint32_t, std::int32_t>, std::int32_t> blobPos;
};

// Lock objects: ('r', 0, slot) a record, ('s', set, 0) a set, ('o', set,
// owner slot) a set owner.
using LockKey = std::tuple<char, std::int16_t, std::uint32_t>;

// One database. records is ordered by slot, so scans by slot order are creation order, and slots
// are never reused because nextSlot only grows.
struct Database {
    std::map<std::uint32_t, Record> records;
    std::uint32_t nextSlot = 1;
    std::uint32_t nextBlobId = 1;
    // Member lists per set and owner slot, in the set's order; ownerOf is the reverse index and
    // must be kept in step with it.
    std::map<std::int16_t, std::map<std::uint32_t, std::vector<std::uint32_t>>> sets; // set -> owner -> members
    std::map<std::pair<std::int16_t, std::uint32_t>, std::uint32_t> ownerOf;          // (set, member) -> owner
    // For each lock object, the sessions holding it and their mode, 'r' or 'w'. An entry is
    // removed once it has no holders.
    std::map<LockKey, std::map<std::uint16_t, char>> locks;                           // holders and modes
    std::map<std::uint16_t, Currency> currency;
};

// Appends the raw in-memory bytes of v, so saved blocks use the host's byte order and field sizes.
template <class T>
void append(Bytes& out, T v)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Reads values of a saved currency block; fails once the bytes run out.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    template <class T>
    bool get(T& v)
    {
        // Refuses a read past the end without moving, so every caller can stop at the first failed
        // get.
        if (n_ < sizeof v)
            return false;
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        n_ -= sizeof v;
        return true;
    }
    bool bytes(Bytes& out, std::uint32_t count)
    {
        if (n_ < count)
            return false;
        out.assign(p_, p_ + count);
        p_ += count;
        n_ -= count;
        return true;
    }
    bool done() const { return n_ == 0; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// Hash over a saved block's body: starting from a fixed seed, each byte is XORed in and the result
// multiplied by a fixed prime, modulo 2^32.
std::uint32_t checksum(const std::uint8_t* p, std::size_t n)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// Integer value of input i, with -1 for a value that is not an integer. The number of inputs is
// checked in install before any handler runs.
std::int64_t intAt(const std::vector<Value>& in, std::size_t i) { return in.at(i).integer().value_or(-1); }

} // namespace

// Shared state of one RecordStore: the schema built once by the constructor, every database, and
// the pointers for the call in progress. Every member is used only while mutex is held.
struct RecordStore::State {
    std::mutex mutex;
    std::vector<std::int16_t> files;  // per record index
    std::vector<std::uint32_t> sizes; // per record index
    std::vector<std::vector<FieldInfo>> fields;
    std::vector<SetInfo> sets;
    std::map<std::uint16_t, Database> databases;
    // Counts every call that passed the input-count check, whatever its result.
    std::uint64_t calls = 0;

    // The call in progress.
    Database* db = nullptr;
    // Set by install before each handler runs; these point into databases and are valid only for
    // that call.
    Currency* cur = nullptr;
    std::uint16_t session = 0;
    std::uint16_t database = 0;

    // Splits a slot across two 16-bit halves and adds the file of the record's type; slot 65537
    // becomes slotHigh 1, slotLow 1. The slot must exist, or at() throws.
    DB_ADDR address(std::uint32_t slot) const
    {
        const Record& r = db->records.at(slot);
        return DB_ADDR{files[static_cast<std::size_t>(r.type)], static_cast<std::uint16_t>(slot >> 16),
                       static_cast<std::uint16_t>(slot & 0xFFFF)};
    }
    // Reverses address: the bytes must be exactly one DB_ADDR, name a stored record, and carry
    // that record type's file, otherwise there is no slot.
    std::optional<std::uint32_t> slotOf(const Bytes& bytes) const
    {
        DB_ADDR a{};
        if (bytes.size() != sizeof a)
            return std::nullopt;
        std::memcpy(&a, bytes.data(), sizeof a);
        const std::uint32_t slot = (std::uint32_t{a.slotHigh} << 16) | a.slotLow;
        const auto it = db->records.find(slot);
        if (it == db->records.end() || files[static_cast<std::size_t>(it->second.type)] != a.file)
            return std::nullopt;
        return slot;
    }
    // Turns an external record type number into an index by subtracting kRecordBase; numbers below
    // the base or past the last type give nothing.
    std::optional<std::int16_t> recordIndex(std::int64_t type) const
    {
        const std::int64_t i = type - kRecordBase;
        if (i < 0 || i >= static_cast<std::int64_t>(sizes.size()))
            return std::nullopt;
        return static_cast<std::int16_t>(i);
    }
    std::optional<std::int16_t> setIndex(std::int64_t set) const
    {
        // A number at or above kSetBase is taken relative to it, and a smaller one as an index
        // directly, so both forms name the same set.
        const std::int64_t i = set >= kSetBase ? set - kSetBase : set;
        if (i < 0 || i >= static_cast<std::int64_t>(sets.size()))
            return std::nullopt;
        return static_cast<std::int16_t>(i);
    }
    // Field ids are record index * DD_FIELDS_PER_RECORD + field position, and this splits them the
    // same way; negative or out-of-range ids give null.
    const FieldInfo* field(std::int64_t id) const
    {
        if (id < 0)
            return nullptr;
        const auto record = static_cast<std::size_t>(id / DD_FIELDS_PER_RECORD);
        const auto pos = static_cast<std::size_t>(id % DD_FIELDS_PER_RECORD);
        if (record >= fields.size() || pos >= fields[record].size())
            return nullptr;
        return &fields[record][pos];
    }

    // Builds a key value of the field's full length, zero-filled, then copies each part from the
    // record to its place in the key. A part that would run past the record or the key is skipped
    // and stays zero.
    Bytes keyValue(const FieldInfo& f, const Record& r) const
    {
        Bytes v(f.length);
        for (const KeyPart& p : f.parts)
            if (p.recordOffset + p.length <= r.data.size() && p.keyOffset + p.length <= v.size())
                std::memcpy(v.data() + p.keyOffset, r.data.data() + p.recordOffset, p.length);
        return v;
    }
    // The key's entries in order.
    std::vector<KeyPos> entries(const FieldInfo& f) const
    {
        std::vector<KeyPos> out;
        for (const auto& [slot, r] : db->records)
            if (r.type == f.record)
                out.push_back({keyValue(f, r), slot});
        std::sort(out.begin(), out.end(), [](const KeyPos& a, const KeyPos& b) {
            return std::tie(a.value, a.slot) < std::tie(b.value, b.slot);
        });
        return out;
    }
    // Whether storing `data` as a record of `type` (at `slot`, 0 for a new
    // one) would repeat the value of a unique key.
    bool duplicates(std::int16_t type, const Bytes& data, std::uint32_t slot) const
    {
        // A temporary record so keyValue can read the proposed bytes.
        Record probe{type, data, {}};
        for (const FieldInfo& f : fields[static_cast<std::size_t>(type)]) {
            if (f.key != 'u')
                continue;
            const Bytes value = keyValue(f, probe);
            for (const auto& [other, r] : db->records)
                if (other != slot && r.type == type && keyValue(f, r) == value)
                    return true;
        }
        return false;
    }
    // Server-owned BLOB ids: the stored record's (zero for a new record).
    void keepBlobIds(std::int16_t type, Bytes& data, const Record* stored) const
    {
        for (const FieldInfo& f : fields[static_cast<std::size_t>(type)]) {
            if (f.type != kBlobIdType || f.offset + f.length > data.size())
                continue;
            if (stored && f.offset + f.length <= stored->data.size())
                std::memcpy(data.data() + f.offset, stored->data.data() + f.offset, f.length);
            else
                std::memset(data.data() + f.offset, 0, f.length);
        }
    }

    // Locks.
    std::int16_t grant(const LockKey& key, const std::string& mode)
    {
        // Any other mode text, including an empty one, is refused before a lock entry is created.
        if (mode != "r" && mode != "w")
            return S_INVMODE;
        auto& holders = db->locks[key];
        // A request conflicts when another session holds a write lock, or when it asks for write
        // while anyone else holds the object at all. Shared reads by many sessions are allowed.
        for (const auto& [who, held] : holders)
            if (who != session && (held == 'w' || mode == "w"))
                return S_UNAVAIL;
        // A session's repeated request upgrades read to write but never turns a held write lock
        // back into read.
        char& mine = holders[session];
        if (mine != 'w')
            mine = mode[0];
        return S_OKAY;
    }
    // Drops only this session's hold and removes the object's entry once nobody holds it; freeing
    // something not held does nothing.
    void release(const LockKey& key)
    {
        const auto it = db->locks.find(key);
        if (it == db->locks.end())
            return;
        it->second.erase(session);
        if (it->second.empty())
            db->locks.erase(it);
    }

    // Currency.
    void setCurrent(std::uint32_t slot) { cur->record = slot; }
    // Layout: four magic bytes, version, session, database, body length and body checksum (20
    // bytes in all), then the body. The body holds the record, the scan type and position, then
    // owner, member, key and direction tables, each as a count followed by its entries; a key
    // entry carries its slot, value length and value bytes.
    Bytes saveCurrency() const
    {
        Bytes body;
        append(body, cur->record);
        append(body, cur->scanType);
        append(body, cur->scan);
        append(body, static_cast<std::uint32_t>(cur->owner.size()));
        for (const auto& [set, slot] : cur->owner) {
            append(body, set);
            append(body, slot);
        }
        append(body, static_cast<std::uint32_t>(cur->member.size()));
        for (const auto& [set, slot] : cur->member) {
            append(body, set);
            append(body, slot);
        }
        append(body, static_cast<std::uint32_t>(cur->keys.size()));
        for (const auto& [id, pos] : cur->keys) {
            append(body, id);
            append(body, pos.slot);
            append(body, static_cast<std::uint32_t>(pos.value.size()));
            body.insert(body.end(), pos.value.begin(), pos.value.end());
        }
        append(body, static_cast<std::uint32_t>(cur->direction.size()));
        for (const auto& [id, dir] : cur->direction) {
            append(body, id);
            append(body, dir);
        }
        Bytes out(kMagic, kMagic + 4);
        append(out, kCurrencyVersion);
        append(out, session);
        append(out, database);
        append(out, static_cast<std::uint32_t>(body.size()));
        append(out, checksum(body.data(), body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    // A slot of a saved block: 0 once its record is gone.
    std::uint32_t live(std::uint32_t slot) const { return db->records.count(slot) ? slot : 0; }
    // Accepts a block only if it was saved by this same session on this same database and its
    // length and checksum match. Everything is parsed into a fresh Currency and copied over cur
    // only at the end, so a failed restore leaves the session's currency untouched.
    std::int16_t restoreCurrency(const Bytes& block)
    {
        Reader in(block.data(), block.size());
        char magic[4];
        std::uint32_t version = 0, length = 0, sum = 0;
        std::uint16_t savedSession = 0, savedDatabase = 0;
        if (!in.get(magic) || std::memcmp(magic, kMagic, 4) != 0 || !in.get(version) || version != kCurrencyVersion ||
            !in.get(savedSession) || !in.get(savedDatabase) || !in.get(length) || !in.get(sum))
            return S_INVPARM;
        // Size of the header fields read above, which must match what saveCurrency writes.
        const std::size_t head = 4 + 4 + 2 + 2 + 4 + 4;
        if (savedSession != session || savedDatabase != database || block.size() - head != length ||
            checksum(block.data() + head, length) != sum)
            return S_INVPARM;
        Currency c;
        // BLOB positions are not in the block, so the session keeps its current ones.
        c.blobPos = cur->blobPos;
        std::uint32_t n = 0;
        if (!in.get(c.record) || !in.get(c.scanType) || !in.get(c.scan))
            return S_INVPARM;
        c.record = live(c.record);
        // Owner and member tables share one layout, so one loop reads both in the order
        // saveCurrency wrote them.
        for (auto* table : {&c.owner, &c.member}) {
            if (!in.get(n))
                return S_INVPARM;
            for (std::uint32_t i = 0; i < n; ++i) {
                std::int16_t set = 0;
                std::uint32_t slot = 0;
                if (!in.get(set) || !in.get(slot))
                    return S_INVPARM;
                (*table)[set] = live(slot);
            }
        }
        if (!in.get(n))
            return S_INVPARM;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int32_t id = 0;
            KeyPos pos;
            std::uint32_t size = 0;
            // Key positions are restored as saved; their slots are not passed through live.
            if (!in.get(id) || !in.get(pos.slot) || !in.get(size) || !in.bytes(pos.value, size))
                return S_INVPARM;
            c.keys[id] = std::move(pos);
        }
        if (!in.get(n))
            return S_INVPARM;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int32_t id = 0;
            std::int16_t dir = 0;
            if (!in.get(id) || !in.get(dir))
                return S_INVPARM;
            c.direction[id] = dir;
        }
        // Trailing bytes after the last table also make the block invalid.
        if (!in.done())
            return S_INVPARM;
        *cur = std::move(c);
        return S_OKAY;
    }

    // Removes every reference to a deleted slot: each session's current record, set owners and
    // members become 0, its BLOB positions go, and record and owner locks on it are dropped. Set
    // locks carry 0 in that place and are left alone.
    void forget(std::uint32_t slot)
    {
        for (auto& [who, c] : db->currency) {
            if (c.record == slot)
                c.record = 0;
            for (auto* table : {&c.owner, &c.member})
                for (auto& [set, s] : *table)
                    if (s == slot)
                        s = 0;
            for (auto it = c.blobPos.begin(); it != c.blobPos.end();)
                it = it->first.first == slot ? c.blobPos.erase(it) : std::next(it);
        }
        for (auto it = db->locks.begin(); it != db->locks.end();)
            it = std::get<0>(it->first) != 's' && std::get<2>(it->first) == slot ? db->locks.erase(it) : std::next(it);
    }

    // What the handlers share.
    void put(Reply& reply, const std::vector<OutValue>& values) { reply.status = putOutputs(reply, values); }
    // Null when nothing is current or the current slot has been deleted.
    Record* current()
    {
        const auto it = db->records.find(cur->record);
        return it == db->records.end() ? nullptr : &it->second;
    }
    // The set of the first input, or nothing (the result set).
    std::optional<std::int16_t> setArg(const std::vector<Value>& in, std::int16_t& result) const
    {
        const auto s = setIndex(intAt(in, 0));
        if (!s)
            result = S_INVSET;
        return s;
    }
    bool isMemberType(std::int16_t set, std::int16_t type) const
    {
        const auto& m = sets[static_cast<std::size_t>(set)].members;
        return std::find(m.begin(), m.end(), type) != m.end();
    }
    // Uses operator[], so reading an owner that has no members creates its empty list.
    std::vector<std::uint32_t>& listOf(std::int16_t set, std::uint32_t owner) { return db->sets[set][owner]; }
    // The BLOB field of the first input and the current record, or false
    // (the result set).
    bool blobOf(const std::vector<Value>& in, std::int16_t& result, Record*& record, std::int32_t& id)
    {
        // The current record is checked before the field, so S_NOCR wins when both are wrong.
        id = static_cast<std::int32_t>(intAt(in, 0));
        const FieldInfo* f = field(id);
        record = current();
        if (!record) {
            result = S_NOCR;
            return false;
        }
        if (!f || f->type != kBlobIdType || f->record != record->type) {
            result = S_INVFLD;
            return false;
        }
        return true;
    }

    // The handlers, one per function or group of functions that share
    // their code (see the tables below).
    void recordEnds(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void recordStep(std::int16_t function, const std::vector<Value>&, Reply& reply);
    void recordSet(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void recordTotal(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void currentGet(std::int16_t, const std::vector<Value>&, Reply& reply);
    void currentSet(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void currentType(std::int16_t, const std::vector<Value>&, Reply& reply);
    void recordRead(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void recordWrite(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void fieldReadWrite(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void recordDelete(std::int16_t, const std::vector<Value>&, Reply& reply);
    void keyDirection(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void keyFind(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void keyRead(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void keysOfCurrent(std::int16_t, const std::vector<Value>&, Reply& reply);
    void setCurrentOwnerOrMember(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void currentOwnerOrMember(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void connect(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void disconnectOrFindOwner(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void findMember(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void isMemberOrOwner(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void memberCount(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void lockRecord(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void freeRecord(std::int16_t, const std::vector<Value>&, Reply&);
    void lockSet(std::int16_t function, const std::vector<Value>& in, Reply& reply);
    void freeSet(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void readCurrency(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void writeCurrency(std::int16_t, const std::vector<Value>& in, Reply& reply);
    void blobAccess(std::int16_t function, const std::vector<Value>& in, Reply& reply);
};

// --- Records -----------------------------------------------------------------

// The first or the last record of a type (kRecfrst, kReclast).
void RecordStore::State::recordEnds(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto type = recordIndex(intAt(in, 0));
    if (!type) {
        result = S_INVREC;
        return;
    }
    std::optional<std::uint32_t> found;
    for (const auto& [slot, r] : db->records)
        if (r.type == *type && (!found || function == kReclast))
            found = slot;
    if (!found) {
        result = S_NOTFOUND;
        return;
    }
    cur->scanType = *type;
    cur->scan = *found;
    setCurrent(*found);
}

// The next or previous record of the scanned type (kRecnext, kRecprev).
void RecordStore::State::recordStep(std::int16_t function, const std::vector<Value>&, Reply& reply)
{
    std::int16_t& result = reply.result;
    // With no scan begun, the scan starts at the current record and takes its type.
    if (cur->scanType < 0) {
        const Record* r = current();
        if (!r) {
            result = S_NOCR;
            return;
        }
        cur->scanType = r->type;
        cur->scan = cur->record;
    }
    std::optional<std::uint32_t> found;
    if (function == kRecnext) {
        // upper_bound skips the scan slot itself, so stepping starts from the next larger slot.
        // With records 2, 5, 9 of the type and scan at 5, next finds 9 and prev finds 2.
        for (auto it = db->records.upper_bound(cur->scan); it != db->records.end() && !found; ++it)
            if (it->second.type == cur->scanType)
                found = it->first;
    } else {
        // lower_bound stands on the scan slot or past it, so stepping back first to the previous
        // element never yields the scan slot again.
        for (auto it = db->records.lower_bound(cur->scan); it != db->records.begin() && !found;) {
            --it;
            if (it->second.type == cur->scanType)
                found = it->first;
        }
    }
    if (!found) {
        result = S_NOTFOUND;
        return;
    }
    cur->scan = *found;
    setCurrent(*found);
}

// Scans the current record's type from it (kRecset).
void RecordStore::State::recordSet(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto type = recordIndex(intAt(in, 0));
    const Record* r = current();
    if (!r) {
        result = S_NOCR;
    } else if (!type || *type != r->type) {
        result = S_INVREC;
    } else {
        cur->scanType = *type;
        cur->scan = cur->record;
    }
}

// The number of records of a type (kRectot).
void RecordStore::State::recordTotal(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto type = recordIndex(intAt(in, 0));
    if (!type) {
        result = S_INVREC;
        return;
    }
    // Counts every record of the type in this database across all sessions.
    const auto n =
        std::count_if(db->records.begin(), db->records.end(), [&](const auto& e) { return e.second.type == *type; });
    put(reply, {Out::ulongValue(static_cast<std::uint32_t>(n))});
}

// The current record's address (kCrget).
void RecordStore::State::currentGet(std::int16_t, const std::vector<Value>&, Reply& reply)
{
    std::int16_t& result = reply.result;
    if (!current())
        result = S_NOCR;
    else
        put(reply, {Out::dbaddr(address(cur->record))});
}

// Makes an address the current record (kCrset).
void RecordStore::State::currentSet(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    // Any address of a stored record of a matching file is accepted; nothing else about currency
    // changes.
    if (const auto slot = slotOf(in.at(0).bytes))
        setCurrent(*slot);
    else
        result = S_INVADDR;
}

// The current record's type (kCrtype).
void RecordStore::State::currentType(std::int16_t, const std::vector<Value>&, Reply& reply)
{
    std::int16_t& result = reply.result;
    if (const Record* r = current())
        put(reply, {Out::shortValue(static_cast<std::int16_t>(kRecordBase + r->type))});
    else
        result = S_NOCR;
}

// The current record's bytes (kRecread).
void RecordStore::State::recordRead(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto type = recordIndex(intAt(in, 0));
    const Record* r = current();
    if (!r)
        result = S_NOCR;
    else if (!type || *type != r->type)
        result = S_INVREC;
    else
        reply.status = reply.addBlock(r->data);
}

// Stores a new record or rewrites the current one (kFillnew, kRecwrite).
void RecordStore::State::recordWrite(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto type = recordIndex(intAt(in, 0));
    if (!type) {
        result = S_INVREC;
        return;
    }
    Bytes data = in.at(1).bytes;
    // The input is truncated or zero-padded to the type's record size, so stored data is always
    // exactly that size.
    data.resize(sizes[static_cast<std::size_t>(*type)]);
    Record* r = nullptr;
    // kRecwrite rewrites the current record, which must be of the given type; kFillnew leaves r
    // null and creates a record.
    if (function == kRecwrite) {
        r = current();
        if (!r) {
            result = S_NOCR;
            return;
        }
        if (r->type != *type) {
            result = S_INVREC;
            return;
        }
    }
    // Done before the duplicate check, so the check sees the BLOB ids that will actually be
    // stored.
    keepBlobIds(*type, data, r);
    // On a duplicate nothing is stored and currency does not move.
    if (duplicates(*type, data, r ? cur->record : 0)) {
        result = S_DUPLICATE;
        return;
    }
    if (r) {
        r->data = std::move(data);
    } else {
        // Slots grow from 1 and are never reused; the new record becomes current.
        const std::uint32_t slot = db->nextSlot++;
        db->records[slot] = Record{*type, std::move(data), {}};
        setCurrent(slot);
    }
}

// Reads or writes one field of the current record (kCrread, kCrwrite).
void RecordStore::State::fieldReadWrite(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const FieldInfo* f = field(intAt(in, 0));
    Record* r = current();
    if (!r) {
        result = S_NOCR;
        return;
    }
    // Compound keys have no place of their own in the record and are refused, as is a field whose
    // bytes would pass the record's end.
    if (!f || f->record != r->type || f->type == DD_FT_COMPOUND_KEY || f->offset + f->length > r->data.size()) {
        result = S_INVFLD;
        return;
    }
    if (function == kCrread) {
        reply.status = reply.addBlock(Bytes(r->data.begin() + f->offset, r->data.begin() + f->offset + f->length));
        return;
    }
    // Edits a copy so the record is unchanged if the duplicate check fails.
    Bytes data = r->data;
    Bytes value = in.at(1).bytes;
    // The value is padded with zeros or cut to the field's length.
    value.resize(f->length);
    std::copy(value.begin(), value.end(), data.begin() + f->offset);
    // Passing the record itself restores its own BLOB ids, so writing into a BLOB id field changes
    // nothing there.
    keepBlobIds(r->type, data, r);
    if (duplicates(r->type, data, cur->record)) {
        result = S_DUPLICATE;
        return;
    }
    r->data = std::move(data);
}

// Deletes the current record, which owns and belongs to no set (kDelete).
void RecordStore::State::recordDelete(std::int16_t, const std::vector<Value>&, Reply& reply)
{
    std::int16_t& result = reply.result;
    Record* r = current();
    if (!r) {
        result = S_NOCR;
        return;
    }
    const std::uint32_t slot = cur->record;
    // A record that owns members in any set cannot be deleted; it is refused with S_HASMEM.
    for (const auto& [set, owners] : db->sets) {
        const auto it = owners.find(slot);
        if (it != owners.end() && !it->second.empty()) {
            result = S_HASMEM;
            return;
        }
    }
    // Nor can one still connected as a member; it must be disconnected first.
    for (const auto& entry : db->ownerOf)
        if (entry.first.second == slot) {
            result = S_ISMEM;
            return;
        }
    // Drops this slot's (now empty) owner lists, so the sets table holds no lists for deleted
    // owners.
    for (auto& [set, owners] : db->sets)
        owners.erase(slot);
    db->records.erase(slot);
    // Clears every session's references to the slot and its record and owner locks.
    forget(slot);
}

// --- Keys --------------------------------------------------------------------

// The direction a key is stepped in (kKeydir).
void RecordStore::State::keyDirection(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const FieldInfo* f = field(intAt(in, 0));
    if (!f || f->key == 'n')
        result = S_NOTKEY;
    else
        cur->direction[static_cast<std::int32_t>(intAt(in, 0))] = intAt(in, 1) ? 1 : 0;
}

// Finds a key's value, or its first, last, next or previous entry (kKeyfind,
// kKeyfrst, kKeylast, kKeynext, kKeyprev).
void RecordStore::State::keyFind(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto id = static_cast<std::int32_t>(intAt(in, 0));
    const FieldInfo* f = field(id);
    if (!f || f->key == 'n') {
        result = S_NOTKEY;
        return;
    }
    const std::vector<KeyPos> all = entries(*f);
    auto less = [](const KeyPos& a, const KeyPos& b) { return std::tie(a.value, a.slot) < std::tie(b.value, b.slot); };
    std::optional<KeyPos> found;
    // The value is padded to the key length, and lower_bound with slot 0 lands on the first entry
    // with that value.
    if (function == kKeyfind) {
        Bytes value = in.at(1).bytes;
        value.resize(f->length);
        const auto it = std::lower_bound(all.begin(), all.end(), KeyPos{value, 0}, less);
        // On a miss the position becomes (value, 0), in front of every entry of that value. A
        // following kKeynext then gives the first entry greater than the value, and kKeyprev the
        // last one less than it: with entries "b", "d" and a search for "c", next gives "d" and
        // prev gives "b".
        if (it == all.end() || it->value != value) {
            cur->keys[id] = KeyPos{value, 0};
            result = S_NOTFOUND;
            return;
        }
        found = *it;
    } else {
        // operator[] records direction 0, forward, for a key not set before.
        const bool backward = cur->direction[id] == 1;
        bool forward = function == kKeyfrst || function == kKeynext;
        const bool step = function == kKeynext || function == kKeyprev;
        // Backward only swaps next and previous; kKeyfrst and kKeylast keep their meaning.
        if (step && backward)
            forward = !forward;
        const auto pos = cur->keys.find(id);
        // kKeyfrst and kKeylast, and a step with no position yet, start from an end of the key.
        if (!step || pos == cur->keys.end()) {
            if (!all.empty())
                found = forward ? all.front() : all.back();
        } else if (forward) {
            // upper_bound gives the first entry after the position; after kKeyfind's miss that is
            // the first entry greater than the searched value.
            const auto it = std::upper_bound(all.begin(), all.end(), pos->second, less);
            if (it != all.end())
                found = *it;
        } else {
            const auto it = std::lower_bound(all.begin(), all.end(), pos->second, less);
            if (it != all.begin())
                found = *std::prev(it);
        }
        // Running off an end, or an empty key, leaves the key with no position, so the next step
        // starts from an end again.
        if (!found) {
            cur->keys.erase(id);
            result = S_NOTFOUND;
            return;
        }
    }
    // A found entry sets both the key's position and the current record.
    cur->keys[id] = *found;
    setCurrent(found->slot);
}

// The value at a key's position (kKeyread).
void RecordStore::State::keyRead(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto pos = cur->keys.find(static_cast<std::int32_t>(intAt(in, 0)));
    // A position with slot 0 is one left by a missed kKeyfind, which stands on no entry. The value
    // returned is the one saved at the position, not re-read from the record.
    if (pos == cur->keys.end() || pos->second.slot == 0)
        result = S_NOCR;
    else
        reply.status = reply.addBlock(pos->second.value);
}

// Puts every key at the current record (kCurkey).
void RecordStore::State::keysOfCurrent(std::int16_t, const std::vector<Value>&, Reply& reply)
{
    std::int16_t& result = reply.result;
    const Record* r = current();
    if (!r) {
        result = S_NOCR;
        return;
    }
    const auto& fs = fields[static_cast<std::size_t>(r->type)];
    // Moves the position of every key of the record's type onto the current record, with the
    // values it holds now.
    for (std::size_t pos = 0; pos < fs.size(); ++pos)
        if (fs[pos].key != 'n')
            cur->keys[static_cast<std::int32_t>(r->type * DD_FIELDS_PER_RECORD + pos)] =
                KeyPos{keyValue(fs[pos], *r), cur->record};
}

// --- Sets --------------------------------------------------------------------

// Makes an address a set's current owner or member (kCsoset, kCsmset).
void RecordStore::State::setCurrentOwnerOrMember(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    const auto slot = slotOf(in.at(1).bytes);
    if (!slot) {
        result = S_INVADDR;
        return;
    }
    const std::int16_t type = db->records.at(*slot).type;
    // kCsoset needs a record of the set's owner type. It clears the current member, so kFindnm
    // next starts at the first member.
    if (function == kCsoset) {
        if (type != sets[static_cast<std::size_t>(*set)].owner) {
            result = S_INVOWN;
            return;
        }
        cur->owner[*set] = *slot;
        cur->member[*set] = 0;
        return;
    }
    if (!isMemberType(*set, type)) {
        result = S_INVMEM;
        return;
    }
    // Any record of a member type is accepted, connected or not; a connected one also makes its
    // owner current.
    cur->member[*set] = *slot;
    if (const auto it = db->ownerOf.find({*set, *slot}); it != db->ownerOf.end())
        cur->owner[*set] = it->second;
}

// A set's current owner or member (kCsoget, kCsmget).
void RecordStore::State::currentOwnerOrMember(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    // Slots are passed through live, so an owner or member deleted since it was made current reads
    // as none.
    const std::uint32_t slot = live(function == kCsoget ? cur->owner[*set] : cur->member[*set]);
    if (!slot)
        result = function == kCsoget ? S_NOCO : S_NOCM;
    else
        put(reply, {Out::dbaddr(address(slot))});
}

// Connects the current record to the current owner, in the set's order
// (kConnect).
void RecordStore::State::connect(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    const Record* r = current();
    const std::uint32_t owner = live(cur->owner[*set]);
    // Each check runs only if the ones before it passed. A record already connected in this set
    // gives S_ISOWNED, as a record belongs to at most one owner per set.
    if (!r)
        result = S_NOCR;
    else if (!isMemberType(*set, r->type))
        result = S_INVMEM;
    else if (!owner)
        result = S_NOCO;
    else if (db->ownerOf.count({*set, cur->record}))
        result = S_ISOWNED;
    // Relies on result entering the handler as S_OKAY and changing only on an error above.
    if (result != S_OKAY)
        return;
    const SetInfo& info = sets[static_cast<std::size_t>(*set)];
    std::vector<std::uint32_t>& list = listOf(*set, owner);
    auto at = list.end();
    if (info.order == 'f') {
        at = list.begin();
    } else if (info.order == 'n') {
        // Order 'n' inserts after the current member, or at the end when it is not in this owner's
        // list.
        const auto m = std::find(list.begin(), list.end(), live(cur->member[*set]));
        at = m == list.end() ? list.end() : std::next(m);
    } else if (info.order == 'a' || info.order == 'd') {
        // The sort key joins the bytes of the member type's sort fields in order; a type with none
        // sorts with an empty key.
        auto sortKey = [&](std::uint32_t slot) {
            const Record& rec = db->records.at(slot);
            Bytes k;
            const auto fs = info.sortFields.find(rec.type);
            if (fs != info.sortFields.end())
                for (std::int32_t id : fs->second)
                    if (const FieldInfo* sf = field(id); sf && sf->offset + sf->length <= rec.data.size())
                        k.insert(k.end(), rec.data.begin() + sf->offset, rec.data.begin() + sf->offset + sf->length);
            return k;
        };
        const Bytes mine = sortKey(cur->record);
        // Inserts before the first member that sorts strictly after the new one, so equal keys go
        // after those already there. With ascending keys A, C, C, a new C goes at the end.
        at = std::find_if(list.begin(), list.end(), [&](std::uint32_t other) {
            return info.order == 'a' ? mine < sortKey(other) : sortKey(other) < mine;
        });
    }
    // The list and ownerOf change together, and the connected record becomes the set's current
    // member.
    list.insert(at, cur->record);
    db->ownerOf[{*set, cur->record}] = owner;
    cur->member[*set] = cur->record;
}

// Disconnects the current member, or makes its owner current (kDiscon,
// kFindco).
void RecordStore::State::disconnectOrFindOwner(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    const std::uint32_t member = live(cur->member[*set]);
    if (!member) {
        result = S_NOCM;
        return;
    }
    const auto it = db->ownerOf.find({*set, member});
    if (it == db->ownerOf.end()) {
        result = S_NOTCON;
        return;
    }
    // kFindco makes the member's owner both the set's current owner and the current record.
    if (function == kFindco) {
        cur->owner[*set] = it->second;
        setCurrent(it->second);
        return;
    }
    auto& list = listOf(*set, it->second);
    // Removes the member from its owner's list and from ownerOf together, and the set is left with
    // no current member.
    list.erase(std::remove(list.begin(), list.end(), member), list.end());
    db->ownerOf.erase(it);
    cur->member[*set] = 0;
}

// The first, last, next or previous member (kFindfm, kFindlm, kFindnm,
// kFindpm).
void RecordStore::State::findMember(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    const std::uint32_t owner = live(cur->owner[*set]);
    if (!owner) {
        result = S_NOCO;
        return;
    }
    const std::vector<std::uint32_t>& list = listOf(*set, owner);
    const std::uint32_t member = live(cur->member[*set]);
    const auto at = std::find(list.begin(), list.end(), member);
    std::optional<std::uint32_t> found;
    // With no current member, kFindnm starts at the first member and kFindpm at the last.
    if (function == kFindfm || (function == kFindnm && !member)) {
        if (!list.empty())
            found = list.front();
    } else if (function == kFindlm || (function == kFindpm && !member)) {
        if (!list.empty())
            found = list.back();
    } else if (at == list.end()) {
        result = S_NOTCON;
        return;
    } else if (function == kFindnm) {
        if (std::next(at) != list.end())
            found = *std::next(at);
    } else if (at != list.begin()) {
        found = *std::prev(at);
    }
    // An empty list or stepping past an end gives S_EOS and keeps the current member.
    if (!found) {
        result = S_EOS;
        return;
    }
    cur->member[*set] = *found;
    setCurrent(*found);
}

// Whether the current record is connected as a member, or owns members
// (kIsmember, kIsowner).
void RecordStore::State::isMemberOrOwner(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    const Record* r = current();
    if (!r) {
        result = S_NOCR;
        return;
    }
    // The answer is in the result: S_OKAY for yes, S_EOS for no, other codes for bad arguments.
    if (function == kIsmember) {
        if (!isMemberType(*set, r->type))
            result = S_INVMEM;
        else if (!db->ownerOf.count({*set, cur->record}))
            result = S_EOS;
        return;
    }
    // For kIsowner the record must be of the owner type and have at least one member.
    if (r->type != sets[static_cast<std::size_t>(*set)].owner)
        result = S_INVOWN;
    else if (listOf(*set, cur->record).empty())
        result = S_EOS;
}

// The number of members of the current owner (kMembers).
void RecordStore::State::memberCount(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    const std::uint32_t owner = live(cur->owner[*set]);
    if (!owner)
        result = S_NOCO;
    else
        put(reply, {Out::longValue(static_cast<std::int32_t>(listOf(*set, owner).size()))});
}

// --- Locks -------------------------------------------------------------------

// Locks the current record for reading or writing (kCrlock).
void RecordStore::State::lockRecord(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    if (!current())
        result = S_NOCR;
    else
        result = grant(LockKey{'r', 0, cur->record}, in.at(0).text());
}

// Frees the current record's lock (kCrfree).
void RecordStore::State::freeRecord(std::int16_t, const std::vector<Value>&, Reply&)
{
    // Does nothing, and reports no error, when there is no current record or it holds no lock.
    if (current())
        release(LockKey{'r', 0, cur->record});
}

// Locks a set, or the current owner's members (kCrslock, kCslock).
void RecordStore::State::lockSet(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    // kCrslock locks the whole set; kCslock locks only the current owner's members, keyed by owner
    // slot.
    if (function == kCrslock) {
        result = grant(LockKey{'s', *set, 0}, in.at(1).text());
        return;
    }
    const std::uint32_t owner = live(cur->owner[*set]);
    if (!owner)
        result = S_NOCO;
    else
        result = grant(LockKey{'o', *set, owner}, in.at(1).text());
}

// Frees a set's locks (kCsfree).
void RecordStore::State::freeSet(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const auto set = setArg(in, result);
    if (!set)
        return;
    release(LockKey{'s', *set, 0});
    // Also frees this session's hold on every owner lock in the set. The next iterator is taken
    // first because release may erase the current entry.
    for (auto it = db->locks.begin(); it != db->locks.end();) {
        const auto next = std::next(it);
        if (std::get<0>(it->first) == 'o' && std::get<1>(it->first) == *set)
            release(it->first);
        it = next;
    }
}

// --- Saved currency ----------------------------------------------------------

// The saved currency block, or its size (kRdcurr).
void RecordStore::State::readCurrency(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const std::int64_t length = intAt(in, 0);
    const Bytes block = saveCurrency();
    const auto size = static_cast<std::int32_t>(block.size());
    // A length of 0 asks only for the size, so a caller can size its buffer first.
    if (length == 0) {
        put(reply, {Out::longValue(size)});
    } else if (length < size) {
        result = S_BUFLEN;
    } else {
        put(reply, {Out::block(block), Out::longValue(size)});
    }
}

// Restores a saved currency block (kWrcurr).
void RecordStore::State::writeCurrency(std::int16_t, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    const Bytes& block = in.at(0).bytes;
    // The declared length must equal the block's real size before the block is parsed.
    if (intAt(in, 1) != static_cast<std::int64_t>(block.size()))
        result = S_INVPARM;
    else
        result = restoreCurrency(block);
}

// --- BLOBs -------------------------------------------------------------------

// A BLOB field of the current record: size, position, seek, read, write,
// delete (kBlobsize, kBlobtell, kBlobseek, kBlobread, kBlobwrite,
// kBlobdelete).
void RecordStore::State::blobAccess(std::int16_t function, const std::vector<Value>& in, Reply& reply)
{
    std::int16_t& result = reply.result;
    Record* r = nullptr;
    std::int32_t id = 0;
    if (!blobOf(in, result, r, id))
        return;
    // operator[] makes an empty BLOB on first access, so size and read work on a field never
    // written.
    Bytes& blob = r->blobs[id];
    std::int32_t& pos = cur->blobPos[{cur->record, id}];
    // Another session may have shortened or deleted the BLOB since, so the saved position is
    // clamped to its size.
    pos = std::min(pos, static_cast<std::int32_t>(blob.size()));
    // blobOf already checked the field exists, so this is never null.
    const FieldInfo& f = *field(id);
    if (function == kBlobsize) {
        put(reply, {Out::longValue(static_cast<std::int32_t>(blob.size()))});
    } else if (function == kBlobtell) {
        put(reply, {Out::longValue(pos)});
    } else if (function == kBlobseek) {
        // Input 2 selects the base: 0 start, 1 current position, 2 end. Other values are refused
        // below.
        const std::int64_t base = intAt(in, 2) == 0   ? 0
                                  : intAt(in, 2) == 1 ? pos
                                                      : static_cast<std::int64_t>(blob.size());
        // With a 10-byte BLOB at position 4, seek -3 from the current position gives 1, while seek
        // 1 from the end gives 11 and is refused with S_BLOBPOS.
        const std::int64_t target = base + intAt(in, 1);
        if (intAt(in, 2) < 0 || intAt(in, 2) > 2 || target < 0 || target > static_cast<std::int64_t>(blob.size()))
            result = S_BLOBPOS;
        else
            pos = static_cast<std::int32_t>(target);
    } else if (function == kBlobread) {
        const std::int64_t length = intAt(in, 1);
        if (length < 0) {
            result = S_INVPARM;
            return;
        }
        // Reads at most what remains after the position; a read at the end returns zero bytes, and
        // the position moves past what was read.
        const auto n =
            static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(blob.size()) - pos));
        const Bytes part(blob.begin() + pos, blob.begin() + pos + static_cast<std::ptrdiff_t>(n));
        pos += static_cast<std::int32_t>(n);
        put(reply, {Out::block(part), Out::longValue(static_cast<std::int32_t>(n))});
    } else if (function == kBlobwrite) {
        const Bytes& data = in.at(2).bytes;
        // The declared length must equal the data's size.
        if (intAt(in, 1) != static_cast<std::int64_t>(data.size())) {
            result = S_INVPARM;
            return;
        }
        // A write replaces everything from the position on.
        blob.resize(static_cast<std::size_t>(pos));
        blob.insert(blob.end(), data.begin(), data.end());
        // The position ends after the written bytes.
        pos = static_cast<std::int32_t>(blob.size());
        std::uint32_t blobId = 0;
        // Only the first min(field length, 4) bytes of the field hold the id; a zero id means none
        // has been given yet, so the first write assigns the next id of this database.
        std::memcpy(&blobId, r->data.data() + f.offset, std::min<std::size_t>(f.length, sizeof blobId));
        if (blobId == 0) {
            blobId = db->nextBlobId++;
            std::memcpy(r->data.data() + f.offset, &blobId, std::min<std::size_t>(f.length, sizeof blobId));
        }
    } else {
        // Removes the contents and this session's position, and zeroes the id, so the next write
        // assigns a new id.
        r->blobs.erase(id);
        cur->blobPos.erase({cur->record, id});
        std::memset(r->data.data() + f.offset, 0, f.length);
    }
}

namespace {

// The functions, one row each, in tables by family (the handlers above, in
// the same order): the function, its inputs before the db handle, its
// handler.
using Handler = void (RecordStore::State::*)(std::int16_t, const std::vector<Value>&, Reply&);

// inputs counts the arguments before the database handle that every call carries last.
struct FunctionRow {
    std::int16_t number;
    std::size_t inputs;
    Handler handler;
};

using R = RecordStore;
using S = RecordStore::State;

constexpr FunctionRow kRecordFunctions[] = {
    {R::kRecfrst, 1, &S::recordEnds},    {R::kReclast, 1, &S::recordEnds},     {R::kRecnext, 0, &S::recordStep},
    {R::kRecprev, 0, &S::recordStep},    {R::kRecset, 1, &S::recordSet},       {R::kRectot, 1, &S::recordTotal},
    {R::kCrget, 0, &S::currentGet},      {R::kCrset, 1, &S::currentSet},       {R::kCrtype, 0, &S::currentType},
    {R::kRecread, 1, &S::recordRead},    {R::kFillnew, 2, &S::recordWrite},    {R::kRecwrite, 2, &S::recordWrite},
    {R::kCrread, 1, &S::fieldReadWrite}, {R::kCrwrite, 2, &S::fieldReadWrite}, {R::kDelete, 0, &S::recordDelete},
};

constexpr FunctionRow kKeyFunctions[] = {
    {R::kKeydir, 2, &S::keyDirection}, {R::kKeyfind, 2, &S::keyFind},      {R::kKeyfrst, 1, &S::keyFind},
    {R::kKeylast, 1, &S::keyFind},     {R::kKeynext, 1, &S::keyFind},      {R::kKeyprev, 1, &S::keyFind},
    {R::kKeyread, 1, &S::keyRead},     {R::kCurkey, 0, &S::keysOfCurrent},
};

constexpr FunctionRow kSetFunctions[] = {
    {R::kCsoset, 2, &S::setCurrentOwnerOrMember},
    {R::kCsmset, 2, &S::setCurrentOwnerOrMember},
    {R::kCsoget, 1, &S::currentOwnerOrMember},
    {R::kCsmget, 1, &S::currentOwnerOrMember},
    {R::kConnect, 1, &S::connect},
    {R::kDiscon, 1, &S::disconnectOrFindOwner},
    {R::kFindco, 1, &S::disconnectOrFindOwner},
    {R::kFindfm, 1, &S::findMember},
    {R::kFindlm, 1, &S::findMember},
    {R::kFindnm, 1, &S::findMember},
    {R::kFindpm, 1, &S::findMember},
    {R::kIsmember, 1, &S::isMemberOrOwner},
    {R::kIsowner, 1, &S::isMemberOrOwner},
    {R::kMembers, 1, &S::memberCount},
};

constexpr FunctionRow kLockFunctions[] = {
    {R::kCrlock, 1, &S::lockRecord}, {R::kCrfree, 0, &S::freeRecord}, {R::kCrslock, 2, &S::lockSet},
    {R::kCslock, 2, &S::lockSet},    {R::kCsfree, 1, &S::freeSet},
};

constexpr FunctionRow kSavedCurrencyFunctions[] = {
    {R::kRdcurr, 1, &S::readCurrency},
    {R::kWrcurr, 2, &S::writeCurrency},
};

constexpr FunctionRow kBlobFunctions[] = {
    {R::kBlobsize, 1, &S::blobAccess}, {R::kBlobtell, 1, &S::blobAccess},  {R::kBlobseek, 3, &S::blobAccess},
    {R::kBlobread, 2, &S::blobAccess}, {R::kBlobwrite, 3, &S::blobAccess}, {R::kBlobdelete, 1, &S::blobAccess},
};

constexpr std::span<const FunctionRow> kFamilies[] = {
    kRecordFunctions, kKeyFunctions, kSetFunctions, kLockFunctions, kSavedCurrencyFunctions, kBlobFunctions,
};

} // namespace

// Copies the model into State in record order, so a record's position in model.records is its
// record index and its fields keep their positions inside field ids.
RecordStore::RecordStore(const DictionaryModel& model) : state_(std::make_shared<State>())
{
    State& s = *state_;
    for (std::size_t ri = 0; ri < model.records.size(); ++ri) {
        const ModelRecord& r = model.records[ri];
        s.files.push_back(r.file);
        const RecordLayout& layout = model.layout(ri);
        s.sizes.push_back(layout.size);
        std::vector<FieldInfo> fs;
        for (std::size_t pos = 0; pos < r.fields.size(); ++pos) {
            const FieldLayout& place = layout.fields[pos];
            FieldInfo f;
            f.record = static_cast<std::int16_t>(ri);
            f.offset = place.offset;
            f.length = place.length;
            f.type = place.type;
            f.key = r.fields[pos].key;
            f.parts = place.keyParts;
            fs.push_back(std::move(f));
        }
        s.fields.push_back(std::move(fs));
    }
    for (const ModelSet& ms : model.sets) {
        SetInfo info;
        info.owner = ms.owner;
        info.order = ms.order;
        for (const ModelMember& m : ms.members) {
            info.members.push_back(m.record);
            for (std::int16_t sf : m.sortFields)
                info.sortFields[m.record].push_back(m.record * DD_FIELDS_PER_RECORD + sf);
        }
        s.sets.push_back(std::move(info));
    }
}

void RecordStore::install(RpcServer& server)
{
    // Each handler captures a shared_ptr copy, so the state stays alive as long as the server
    // holds the handlers.
    const std::shared_ptr<State> state = state_;
    for (std::span<const FunctionRow> family : kFamilies)
        for (const FunctionRow& f : family)
            server.on(RpcServer::kQvrdm, f.number, [state, f](const Call& call, Reply& reply) {
                const std::vector<Value>& in = call.values;
                // The count must match the row exactly, including the trailing handle, or the call
                // fails with S_PARMEND and no handler runs.
                if (in.size() != f.inputs + 1) {
                    reply.status = S_PARMEND;
                    return;
                }
                // The handle packs the database in its low 16 bits and the session in its high 16
                // bits: 0x00030002 is database 2, session 3. A session carried by the call itself
                // takes precedence.
                const auto handle = static_cast<std::uint32_t>(in.back().integer().value_or(0));
                std::lock_guard lock(state->mutex);
                ++state->calls;
                state->database = static_cast<std::uint16_t>(handle & 0xFFFF);
                state->session = call.session.value_or(static_cast<std::uint16_t>(handle >> 16));
                // operator[] creates the database and the session's currency on first use, so any
                // handle opens an empty database.
                state->db = &state->databases[state->database];
                state->cur = &state->db->currency[state->session];
                ((*state).*f.handler)(f.number, in, reply);
            });
}

// recordType is the external number with kRecordBase included; an unknown database counts 0.
std::uint32_t RecordStore::count(std::uint16_t database, std::int16_t recordType) const
{
    std::lock_guard lock(state_->mutex);
    const auto db = state_->databases.find(database);
    if (db == state_->databases.end())
        return 0;
    return static_cast<std::uint32_t>(
        std::count_if(db->second.records.begin(), db->second.records.end(),
                      [&](const auto& e) { return e.second.type + kRecordBase == recordType; }));
}

std::uint64_t RecordStore::calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

// Looks the slot up only from its two halves, without checking the address's file, and copies the
// record's bytes out.
bool RecordStore::read(std::uint16_t database, const DB_ADDR& address, std::vector<std::uint8_t>& bytes) const
{
    std::lock_guard lock(state_->mutex);
    const auto db = state_->databases.find(database);
    if (db == state_->databases.end())
        return false;
    const auto it = db->second.records.find((std::uint32_t{address.slotHigh} << 16) | address.slotLow);
    if (it == db->second.records.end())
        return false;
    bytes = it->second.data;
    return true;
}

} // namespace zvk::dev
