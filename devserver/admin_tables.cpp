/*
 * Emulates the administration functions of module 0 in memory, so that an RPC server can answer
 * them without a real back end. Records of each kind live in id-keyed tables inside one shared
 * State. That State also holds the access entries, rights, flags, database files and parameters.
 * `install` registers one container handler per function number. Each handler locks the State's
 * mutex, skips the leading session word, then runs a body that reads the rest of the request and
 * writes the answer. Kind rows drive the generic add, modify, delete, get, list, name lookup and
 * parameter functions. Family tables hold the others, and the log function is registered on its
 * own.
 */
#include "devserver/admin_tables.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "devserver/container_call.h"
#include "zvk_status.h"

namespace zvk::dev {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every function of this file is registered under this module number.
constexpr std::int16_t kSystem = 0;
// Each record starts with an 8-byte id; from offset 8 comes a zero-terminated name, as nameOf and
// recordOf use it.
constexpr std::size_t kIdSize = 8;

// What an add or a modify reads after the record.
enum class Tail { None, Flag, DbFiles };

// Rows keep the raw records as received, keyed by id. Because a std::map iterates in ascending id,
// lists and name searches return rows in that order.
struct Kind {
    // The number of bytes that add and modify read for one record, and the record size that
    // getByIds returns.
    std::int32_t infoSize;
    std::int16_t missing; // code for an id that is not in the table
    std::int16_t exists;  // code for a name that is taken
    std::map<std::uint64_t, Bytes> rows;

    // The pointer stays valid until that row is erased; a later replacement of the row changes the
    // bytes it points to.
    const Bytes* find(std::uint64_t id) const
    {
        const auto it = rows.find(id);
        return it == rows.end() ? nullptr : &it->second;
    }
};

// Copies at most 8 leading bytes in host order; with a 3-byte record the upper five bytes of the
// id stay zero.
std::uint64_t idOf(const Bytes& record)
{
    std::uint64_t id = 0;
    std::memcpy(&id, record.data(), std::min(record.size(), kIdSize));
    return id;
}

// The name ends at the first zero or at the record's end. strnlen keeps the read inside the record
// even when it has no terminator. Records of 8 bytes or fewer yield an empty name.
std::string nameOf(const Bytes& record)
{
    if (record.size() <= kIdSize)
        return {};
    const char* p = reinterpret_cast<const char*>(record.data()) + kIdSize;
    return std::string(p, strnlen(p, record.size() - kIdSize));
}

// The first `size` bytes of a record, padded with zeros.
Bytes shaped(const Bytes& record, std::size_t size)
{
    // Longer records are cut. For example, a 200-byte database record listed at size 48 keeps its
    // id and the first 40 name bytes.
    Bytes out(size, 0);
    std::memcpy(out.data(), record.data(), std::min(size, record.size()));
    return out;
}

// All records go out in one PutBytes call, with `size` as the element size and the record count as
// the count, so the client gets exactly count blocks of `size` bytes.
void putRecords(CRpcContainer& out, const std::vector<Bytes>& records, std::int32_t size)
{
    Bytes all;
    all.reserve(records.size() * static_cast<std::size_t>(size));
    for (const Bytes& r : records) {
        const Bytes s = shaped(r, static_cast<std::size_t>(size));
        all.insert(all.end(), s.begin(), s.end());
    }
    out.PutBytes(all.data(), size, static_cast<std::int32_t>(records.size()));
}

// [count] and, when the room holds them all, the records.
std::int16_t answerList(CRpcContainer& out, std::uint32_t room, const std::vector<Bytes>& records, std::int32_t size)
{
    // The count is always written. With 3 records, room 2 sends only the count 3, room 5 sends the
    // count and all three records, and room 0 asks for the count alone.
    out.Put(static_cast<std::uint32_t>(records.size()));
    if (room != 0 && !records.empty() && records.size() <= room)
        putRecords(out, records, size);
    return 0;
}

Bytes recordOf(std::uint64_t id, const std::string& name, std::size_t size)
{
    // Zero-filled, so the name is cut to leave one trailing zero; a 32-byte record holds at most
    // 23 name bytes.
    Bytes r(size, 0);
    std::memcpy(r.data(), &id, std::min(size, kIdSize));
    if (size > kIdSize)
        std::memcpy(r.data() + kIdSize, name.data(), std::min(name.size(), size - kIdSize - 1));
    return r;
}

// The described rights: number and text.
const std::array<std::pair<std::uint16_t, const char*>, 8> kRights{{
    {1, "read"},
    {2, "write"},
    {3, "delete"},
    {4, "administer"},
    {5, "back up"},
    {6, "restore"},
    {7, "run programs"},
    {8, "load modules"},
}};
// A 2-byte right number followed by its text, padded with zeros.
constexpr std::int32_t kDescAccessSize = 66;

// addAccess fills only keys 0 and 1 and leaves the other two zero. addAccessOfFour fills all four
// keys and overwrites the first 8 info bytes with the entry id.
struct Access {
    std::array<std::uint64_t, 4> keys{};
    std::array<std::uint8_t, 16> info{};
};

} // namespace

// One mutex guards all tables; every installed handler holds it for the whole call.
struct AdminTables::State {
    std::mutex mutex;
    // Both records and access entries draw their ids from this one counter, so an id is never
    // reused across tables.
    std::uint64_t nextId = 1001;
    // Each Kind is given its record size, then its code for a missing id, then its code for a
    // taken name.
    Kind db{200, S_NODB, S_DBEXISTS, {}};
    Kind user{248, S_NOUSER, S_USEREXISTS, {}};
    Kind groupUser{48, S_NOGROUPUSER, S_GROUPUSEREXISTS, {}};
    Kind groupDb{64, S_NOGROUPDBASE, S_GROUPDBASEEXISTS, {}};
    Kind dev{496, S_NODEV, S_DEVEXISTS, {}};
    Kind em{80, S_NOEM, S_EMEXISTS, {}};
    Kind program{376, S_NOPROGRAM, S_PROGRAMEXISTS, {}};
    std::map<std::uint64_t, std::vector<Bytes>> dbFiles; // FileShortInfo records per database
    // Two numbers and a text per row id, set by setParam.
    std::map<std::uint64_t, std::pair<std::array<std::int32_t, 2>, std::string>> params;
    std::map<std::uint64_t, Access> access;
    std::map<std::uint64_t, std::map<std::uint16_t, bool>> groupRights;
    std::map<std::uint64_t, std::map<std::uint16_t, std::pair<bool, bool>>> userRights;
    // A 32-bit value per flag id, set by setFlag and read by listFlags.
    std::map<std::uint64_t, std::uint32_t> flags;
    bool serverLocked = false;

    // Copies of every row, in ascending id.
    std::vector<Bytes> all(const Kind& k) const
    {
        std::vector<Bytes> out;
        for (const auto& [id, r] : k.rows)
            out.push_back(r);
        return out;
    }
};

namespace {

using State = AdminTables::State;
using Body = std::function<std::int16_t(State&, ContainerArgs&, CRpcContainer&)>;

constexpr std::int32_t kFileShortInfoSize = 64;

// Reads the files of a database add or modify: [n, FileShortInfo x n].
bool readFiles(ContainerArgs& in, std::vector<Bytes>& files, bool withFlag)
{
    // The raw block's own count must equal `n`. Only after that check are the old files cleared,
    // so a mismatch leaves `files` as it was. For example, n = 2 splits a 128-byte block into two
    // 64-byte records.
    const auto n = in.get<std::uint32_t>();
    if (withFlag)
        in.get<std::int32_t>();
    std::int32_t count = 0;
    const Bytes block = in.raw(kFileShortInfoSize, &count);
    if (static_cast<std::uint32_t>(count) != n)
        return false;
    files.clear();
    for (std::int32_t i = 0; i < count; ++i)
        files.emplace_back(block.begin() + i * kFileShortInfoSize, block.begin() + (i + 1) * kFileShortInfoSize);
    return true;
}

std::int16_t addRow(State& st, Kind& k, ContainerArgs& in, CRpcContainer& out, Tail tail)
{
    // The record and any tail are all read before validation, so the request is fully consumed
    // even when it is refused.
    Bytes record = in.raw(k.infoSize);
    std::vector<Bytes> files;
    if (tail == Tail::Flag)
        in.get<std::int32_t>();
    else if (tail == Tail::DbFiles && !readFiles(in, files, false))
        return S_INVPARM;
    const std::string name = nameOf(record);
    // A nonempty name also proves the record is longer than 8 bytes, so the id copy below stays
    // inside it.
    if (name.empty())
        return S_INVPARM;
    // The uniqueness check is a linear scan within this kind only.
    for (const auto& [id, r] : k.rows)
        if (nameOf(r) == name)
            return k.exists;
    // The counter advances only for a row that is stored. Any id the client sent is overwritten,
    // and the answer carries the new one.
    const std::uint64_t id = st.nextId++;
    std::memcpy(record.data(), &id, kIdSize);
    k.rows[id] = std::move(record);
    if (tail == Tail::DbFiles)
        st.dbFiles[id] = std::move(files);
    out.Put(id);
    return 0;
}

std::int16_t modifyRow(State& st, Kind& k, ContainerArgs& in, Tail tail)
{
    // Unlike add, a database modify carries an extra int32 before its files, which is why
    // readFiles is told `true` here.
    Bytes record = in.raw(k.infoSize);
    std::vector<Bytes> files;
    if (tail == Tail::Flag)
        in.get<std::int32_t>();
    else if (tail == Tail::DbFiles && !readFiles(in, files, true))
        return S_INVPARM;
    // The record's own leading bytes select the row, and the whole record then replaces it.
    const std::uint64_t id = idOf(record);
    if (!k.find(id))
        return k.missing;
    k.rows[id] = std::move(record);
    if (tail == Tail::DbFiles)
        st.dbFiles[id] = std::move(files);
    return 0;
}

std::int16_t deleteRow(State& st, Kind& k, ContainerArgs& in, bool withFlag)
{
    const auto id = in.get<std::uint64_t>();
    if (withFlag)
        in.get<std::int32_t>();
    if (!k.rows.erase(id))
        return k.missing;
    // Because ids are unique across tables, these erasures touch only the extras of the deleted
    // row.
    st.dbFiles.erase(id);
    st.params.erase(id);
    return 0;
}

std::int16_t getByIds(Kind& k, ContainerArgs& in, CRpcContainer& out)
{
    const auto n = in.get<std::uint32_t>();
    // Accepts 1 to 65536 ids. The answer is all or nothing: a missing id returns before anything
    // is written.
    if (n == 0 || n > (1u << 16))
        return S_INVPARM;
    std::vector<Bytes> records;
    for (std::uint64_t id : in.array<std::uint64_t>(static_cast<std::int32_t>(n))) {
        const Bytes* r = k.find(id);
        if (!r)
            return k.missing;
        records.push_back(*r);
    }
    putRecords(out, records, k.infoSize);
    return 0;
}

// `size` may exceed the kind's record size; for example, a 496-byte device record answered at 536
// bytes gets zero padding.
std::int16_t getOne(Kind& k, ContainerArgs& in, CRpcContainer& out, std::int32_t size)
{
    const Bytes* r = k.find(in.get<std::uint64_t>());
    if (!r)
        return k.missing;
    putRecords(out, {*r}, size);
    return 0;
}

std::int16_t listAll(State& st, Kind& k, ContainerArgs& in, CRpcContainer& out, std::int32_t size, bool userOrder)
{
    // Every row is listed, shaped to this function's size; the trailing int32 is read and not
    // used.
    const auto room = in.get<std::uint32_t>();
    if (userOrder)
        in.get<std::uint64_t>(); // the id filters nothing here
    in.get<std::int32_t>();
    return answerList(out, room, st.all(k), size);
}

std::int16_t getUid(Kind& k, ContainerArgs& in, CRpcContainer& out, bool second)
{
    // The first text is the name; when `second` is set, a second text follows and is skipped. The
    // first match in id order wins.
    const std::string name = in.text();
    if (second)
        in.text();
    for (const auto& [id, r] : k.rows)
        if (nameOf(r) == name) {
            out.Put(id);
            return 0;
        }
    return k.missing;
}

std::int16_t setParam(State& st, Kind& k, ContainerArgs& in)
{
    // All fields are read before the lookup so the request is consumed either way; a new value
    // replaces any earlier one.
    const auto id = in.get<std::uint64_t>();
    const auto a = in.get<std::int32_t>();
    const auto b = in.get<std::int32_t>();
    std::string text = in.text();
    if (!k.find(id))
        return k.missing;
    st.params[id] = {{a, b}, std::move(text)};
    return 0;
}

// One kind's functions; 0 where the kind has none.
struct KindRow {
    Kind State::*kind;
    std::int16_t add, modify, del;
    Tail tail;
    bool delFlag;
    std::int16_t getIds;
    std::vector<std::pair<std::int16_t, std::int32_t>> getOne; // function, record size
    std::vector<std::pair<std::int16_t, std::int32_t>> lists;  // function, record size
    bool userOrder;
    std::int16_t uid;
    bool uidSecond;
    std::int16_t param;
};

// A 0 in getIds or param means that function is not registered; add, modify, delete and name
// lookup always are. For example, the database row registers add 6, modify 12, delete 17, id
// lookup 29, lists 38 (48 bytes) and 142 (224 bytes), name lookup 123 with a second text, and
// parameter 147.
const std::vector<KindRow>& kindRows()
{
    static const std::vector<KindRow> rows{
        {&State::db, 6, 12, 17, Tail::DbFiles, true, 29, {}, {{38, 48}, {142, 224}}, false, 123, true, 147},
        {&State::user, 9, 15, 20, Tail::None, false, 33, {}, {{46, 48}, {141, 232}}, true, 126, false, 146},
        {&State::groupUser, 97, 98, 99, Tail::None, true, 100, {}, {{101, 48}}, false, 127, false, 0},
        {&State::groupDb, 23, 24, 25, Tail::None, true, 32, {}, {{43, 48}}, false, 124, false, 0},
        {&State::dev,
         7,
         13,
         18,
         Tail::Flag,
         true,
         0,
         {{30, 496}, {138, 536}},
         {{41, 48}, {139, 536}},
         false,
         125,
         false,
         145},
        {&State::em,
         8,
         14,
         19,
         Tail::None,
         true,
         0,
         {{31, 80}, {144, 104}},
         {{42, 56}, {140, 104}},
         false,
         128,
         false,
         149},
        {&State::program, 118, 119, 120, Tail::None, true, 117, {}, {{116, 72}, {143, 424}}, false, 129, false, 148},
    };
    return rows;
}

// Users (or databases) named by the access entries of an id.
std::vector<Bytes> byAccess(const State& st, std::uint64_t id, bool usersOfDb, std::int32_t size)
{
    // The code treats keys[0] as the database and keys[1] as the user. Entries whose other id has
    // no row are skipped.
    const Kind& k = usersOfDb ? st.user : st.db;
    std::vector<Bytes> out;
    for (const auto& [entry, a] : st.access) {
        const std::uint64_t from = usersOfDb ? a.keys[0] : a.keys[1];
        const std::uint64_t to = usersOfDb ? a.keys[1] : a.keys[0];
        if (from == id)
            if (const Bytes* r = k.find(to))
                out.push_back(shaped(*r, static_cast<std::size_t>(size)));
    }
    return out;
}

// A linear search comparing all four keys, so a two-key entry matches only a query whose last two
// keys are zero.
const Access* findAccess(const State& st, const std::array<std::uint64_t, 4>& keys, std::uint64_t* id = nullptr)
{
    for (const auto& [entry, a] : st.access)
        if (a.keys == keys) {
            if (id)
                *id = entry;
            return &a;
        }
    return nullptr;
}

std::array<std::uint64_t, 4> fourIds(ContainerArgs& in)
{
    std::array<std::uint64_t, 4> keys{};
    for (auto& k : keys)
        k = in.get<std::uint64_t>();
    return keys;
}

// The rest of module 0's newer functions.
// The functions outside the kind rows, one handler each, in tables by
// family. Each handler reads the request after the session.
using Handler = std::int16_t (*)(State&, ContainerArgs&, CRpcContainer&);

struct Function {
    std::int16_t number;
    Handler handler;
};

// --- Databases --------------------------------------------------------------

// The database of an id (when not 0) or a name.
const Bytes* databaseOf(State& st, ContainerArgs& in)
{
    const auto id = in.get<std::uint64_t>();
    const std::string name = in.text();
    in.get<std::uint64_t>();
    if (id)
        return st.db.find(id);
    for (const auto& [i, r] : st.db.rows)
        if (nameOf(r) == name)
            return &r;
    return nullptr;
}

// The users of a database, or the databases of a user.
std::int16_t accessList(State& st, ContainerArgs& in, CRpcContainer& out, bool usersOfDb)
{
    const auto id = in.get<std::uint64_t>();
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    // The id must name an existing database (or user) even when it has no access entries.
    if (!(usersOfDb ? st.db : st.user).find(id))
        return usersOfDb ? S_NODB : S_NOUSER;
    return answerList(out, room, byAccess(st, id, usersOfDb, 48), 48);
}

std::int16_t databaseExists(State& st, ContainerArgs& in, CRpcContainer&)
{
    return st.db.find(in.get<std::uint64_t>()) ? 0 : S_NODB;
}

std::int16_t databaseFiles(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto id = in.get<std::uint64_t>();
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    if (!st.db.find(id))
        return S_NODB;
    // operator[] inserts an empty file list for a database that has none, giving a count of 0.
    return answerList(out, room, st.dbFiles[id], kFileShortInfoSize);
}

std::int16_t usersOfDatabase(State& st, ContainerArgs& in, CRpcContainer& out) { return accessList(st, in, out, true); }

std::int16_t databasesOfUser(State& st, ContainerArgs& in, CRpcContainer& out)
{
    return accessList(st, in, out, false);
}

// After the database is found, the answer is always the same 7 characters, with no terminator.
std::int16_t databaseVersion(State& st, ContainerArgs& in, CRpcContainer& out)
{
    if (!databaseOf(st, in))
        return S_NODB;
    const char version[7] = {'0', '4', '.', '5', '.', '7', '0'};
    out.PutArray(version, 7);
    return 0;
}

std::int16_t databaseFileNames(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const Bytes* db = databaseOf(st, in);
    if (!db)
        return S_NODB;
    const std::vector<Bytes>& files = st.dbFiles[idOf(*db)];
    // A 16-bit count, then one 48-byte slot per file holding the name from offset 8, cut to 47
    // bytes so each slot ends in a zero. Two files send 96 bytes.
    out.Put(static_cast<std::int16_t>(files.size()));
    if (!files.empty()) {
        std::vector<char> names(files.size() * 48, '\0');
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string n = nameOf(files[i]);
            std::memcpy(names.data() + i * 48, n.data(), std::min<std::size_t>(n.size(), 47));
        }
        out.PutArray(names.data(), static_cast<std::int32_t>(names.size()));
    }
    return 0;
}

std::int16_t databaseByIdOrName(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const std::string name = in.text();
    const auto id = in.get<std::uint64_t>();
    // The first row in id order wins. An empty name never matches by name, and id 0 matches no row
    // because ids start at 1001.
    for (const auto& [i, r] : st.db.rows)
        if (i == id || (!name.empty() && nameOf(r) == name)) {
            putRecords(out, {r}, 104);
            return 0;
        }
    return S_NODB;
}

// Consumes two texts and an int32, then always reports success.
std::int16_t databaseAccepted(State&, ContainerArgs& in, CRpcContainer&)
{
    in.text();
    in.text();
    in.get<std::int32_t>();
    return 0;
}

// A handler may appear under two numbers; 34 and 110 both run databaseExists.
constexpr Function kDatabaseFunctions[] = {
    {34, databaseExists},    {110, databaseExists},     {39, databaseFiles},
    {40, usersOfDatabase},   {45, databasesOfUser},     {51, databaseVersion},
    {52, databaseFileNames}, {109, databaseByIdOrName}, {111, databaseAccepted},
};

// --- User groups, database groups, connections ------------------------------

std::int16_t groupOfAllDatabases(State&, ContainerArgs&, CRpcContainer& out)
{
    // Always answers group 1, whatever the request holds.
    out.Put(std::uint64_t{1});
    return 0;
}

std::int16_t userConnected(State& st, ContainerArgs& in, CRpcContainer& out)
{
    in.text();
    // The second text is the user name. Any user with a row counts as connected, answered with 1.
    const std::string user = in.text();
    in.get<std::int32_t>();
    for (const auto& [id, r] : st.user.rows)
        if (nameOf(r) == user) {
            out.Put(std::uint32_t{1});
            return 0;
        }
    return S_NOUSER;
}

constexpr Function kGroupFunctions[] = {
    {26, groupOfAllDatabases},
    {133, userConnected},
};

// --- Extension modules ------------------------------------------------------

std::int16_t moduleRecord(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto module = in.get<std::int16_t>();
    // The 16-bit module number is widened and used directly as a row id.
    const Bytes* r = st.em.find(static_cast<std::uint64_t>(module));
    if (!r)
        return S_NOEM;
    putRecords(out, {*r}, 56);
    return 0;
}

std::int16_t modulesByName(State& st, ContainerArgs& in, CRpcContainer& out)
{
    // The name is read but filters nothing; every module is listed at 128 bytes, padded past its
    // 80-byte record.
    in.text();
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    return answerList(out, room, st.all(st.em), 128);
}

std::int16_t moduleList(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    return answerList(out, room, st.all(st.em), 104);
}

std::int16_t moduleStatistics(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto id = in.get<std::uint64_t>();
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    const Bytes* r = st.em.find(id);
    if (!r)
        return S_NOEM;
    // This writes a count of 1, plus the record when the room holds it. The two 32-byte summaries
    // below follow in every case, each with the id at 0 and the sequence 1 or 2 at offset 8.
    answerList(out, room, {*r}, 56);
    // Two summaries, each naming the module's id and a sequence number.
    for (std::uint64_t i = 1; i <= 2; ++i) {
        Bytes stat = recordOf(id, {}, 32);
        std::memcpy(stat.data() + 8, &i, sizeof i);
        out.PutBytes(stat.data(), 32, 1);
    }
    return 0;
}

constexpr Function kModuleFunctions[] = {
    {84, moduleRecord},
    {134, modulesByName},
    {136, moduleList},
    {137, moduleStatistics},
};

// --- Access entries and rights ----------------------------------------------

std::int16_t addAccess(State& st, ContainerArgs& in, CRpcContainer&)
{
    // The two ids fill keys 0 and 1 only. A duplicate key set is refused, and the new entry's id
    // is not sent back.
    Access a;
    a.keys[0] = in.get<std::uint64_t>();
    a.keys[1] = in.get<std::uint64_t>();
    const Bytes info = in.raw(16);
    if (findAccess(st, a.keys))
        return S_ACCESSALREADY;
    std::memcpy(a.info.data(), info.data(), 16);
    st.access[st.nextId++] = a;
    return 0;
}

std::int16_t addAccessOfFour(State& st, ContainerArgs& in, CRpcContainer& out)
{
    Access a;
    a.keys = fourIds(in);
    // The int32 is read and ignored.
    in.get<std::int32_t>();
    const Bytes info = in.raw(16);
    if (findAccess(st, a.keys))
        return S_ACCESSALREADY;
    const std::uint64_t id = st.nextId++;
    std::memcpy(a.info.data(), info.data(), 16);
    // The first 8 info bytes become the entry id, which is also the answer.
    std::memcpy(a.info.data(), &id, sizeof id);
    st.access[id] = a;
    out.Put(id);
    return 0;
}

std::int16_t getAccess(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto keys = fourIds(in);
    in.get<std::int32_t>();
    const Access* a = findAccess(st, keys);
    if (!a)
        return S_NOACCESS;
    // The 16 stored info bytes, sent back as one block.
    out.PutBytes(a->info.data(), 16, 1);
    return 0;
}

std::int16_t setAccess(State& st, ContainerArgs& in, CRpcContainer&)
{
    const auto id = in.get<std::uint64_t>();
    std::array<std::uint32_t, 4> v{};
    for (auto& x : v)
        x = in.get<std::uint32_t>();
    const auto it = st.access.find(id);
    if (it == st.access.end())
        return S_NOACCESS;
    // The four words replace all 16 info bytes, including any entry id that addAccessOfFour stored
    // there.
    std::memcpy(it->second.info.data(), v.data(), 16);
    return 0;
}

std::int16_t deleteAccess(State& st, ContainerArgs& in, CRpcContainer&)
{
    return st.access.erase(in.get<std::uint64_t>()) ? 0 : S_NOACCESS;
}

std::int16_t listAccess(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto id = in.get<std::uint64_t>();
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    std::vector<Bytes> records;
    for (const auto& [entry, a] : st.access) {
        // With id 0 every entry is listed; otherwise only the entry with that id, or entries whose
        // keys contain it.
        if (id && entry != id && std::find(a.keys.begin(), a.keys.end(), id) == a.keys.end())
            continue;
        // Each 48-byte record holds the entry id, its four keys, then info bytes 8 to 15.
        Bytes r(48, 0);
        std::memcpy(r.data(), &entry, 8);
        std::memcpy(r.data() + 8, a.keys.data(), 32);
        std::memcpy(r.data() + 40, a.info.data() + 8, 8);
        records.push_back(std::move(r));
    }
    return answerList(out, room, records, 48);
}

// The description record of a right, or nothing for an unknown one.
Bytes describeRight(std::uint16_t right)
{
    // The text is copied without a terminator; the record's zero fill ends it. An empty result
    // tells the caller the right is unknown.
    Bytes r(kDescAccessSize, 0);
    for (const auto& [n, text] : kRights)
        if (n == right) {
            std::memcpy(r.data(), &n, 2);
            std::memcpy(r.data() + 2, text, std::strlen(text));
            return r;
        }
    return Bytes{};
}

std::int16_t describeAllRights(State&, ContainerArgs& in, CRpcContainer& out)
{
    // Here the room is 16 bits. The count of 8 is always sent, and the records only when the room
    // is at least 8.
    const auto room = in.get<std::uint16_t>();
    in.get<std::int32_t>();
    out.Put(static_cast<std::uint16_t>(kRights.size()));
    if (room >= kRights.size()) {
        std::vector<Bytes> records;
        for (const auto& [n, text] : kRights)
            records.push_back(describeRight(n));
        putRecords(out, records, kDescAccessSize);
    }
    return 0;
}

std::int16_t describeRights(State&, ContainerArgs& in, CRpcContainer& out)
{
    const auto n = in.get<std::uint16_t>();
    std::vector<Bytes> records;
    // The first unknown right returns S_INVPARM before anything is written.
    for (std::uint16_t right : in.array<std::uint16_t>(n)) {
        records.push_back(describeRight(right));
        if (records.back().empty())
            return S_INVPARM;
    }
    putRecords(out, records, kDescAccessSize);
    return 0;
}

std::int16_t groupRightBits(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto group = in.get<std::uint64_t>();
    if (!st.groupUser.find(group))
        return S_NOGROUPUSER;
    // 16 words hold 512 bits. Right r sets bit r%32 of word r/32, so right 33 sets bit 1 of word
    // 1; rights of 512 and above are dropped.
    std::array<std::uint32_t, 16> bits{};
    for (const auto& [right, on] : st.groupRights[group])
        if (on && right < 512)
            bits[right / 32] |= 1u << (right % 32);
    out.PutArray(bits.data(), 16);
    return 0;
}

std::int16_t getGroupRights(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto group = in.get<std::uint64_t>();
    const auto n = in.get<std::uint16_t>();
    // The rights are read before the group check so the request is consumed either way.
    const auto rights = in.array<std::uint16_t>(n);
    if (!st.groupUser.find(group))
        return S_NOGROUPUSER;
    std::unique_ptr<bool[]> v(new bool[n + 1u]());
    for (std::size_t i = 0; i < rights.size(); ++i)
        v[i] = st.groupRights[group][rights[i]];
    out.PutArray(v.get(), n);
    return 0;
}

std::int16_t setGroupRights(State& st, ContainerArgs& in, CRpcContainer&)
{
    const auto group = in.get<std::uint64_t>();
    const auto n = in.get<std::uint16_t>();
    const auto rights = in.array<std::uint16_t>(n);
    // Rights and values pair up by index.
    const auto values = in.array<bool>(n);
    if (!st.groupUser.find(group))
        return S_NOGROUPUSER;
    for (std::size_t i = 0; i < rights.size(); ++i)
        st.groupRights[group][rights[i]] = values[i];
    return 0;
}

std::int16_t getUserRights(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto user = in.get<std::uint64_t>();
    const auto n = in.get<std::uint16_t>();
    // These two booleans are read and not used. The answer is two arrays of n booleans, the first
    // flags then the second.
    in.get<bool>();
    in.get<bool>();
    const auto rights = in.array<std::uint16_t>(n);
    if (!st.user.find(user))
        return S_NOUSER;
    std::unique_ptr<bool[]> first(new bool[n + 1u]()), second(new bool[n + 1u]());
    for (std::size_t i = 0; i < rights.size(); ++i) {
        const auto [a, b] = st.userRights[user][rights[i]];
        first[i] = a;
        second[i] = b;
    }
    out.PutArray(first.get(), n);
    out.PutArray(second.get(), n);
    return 0;
}

std::int16_t setUserRights(State& st, ContainerArgs& in, CRpcContainer&)
{
    const auto user = in.get<std::uint64_t>();
    const auto n = in.get<std::uint16_t>();
    const bool withFirst = in.get<bool>();
    const bool withSecond = in.get<bool>();
    const auto rights = in.array<std::uint16_t>(n);
    const auto first = in.array<bool>(n);
    const auto second = in.array<bool>(n);
    if (!st.user.find(user))
        return S_NOUSER;
    for (std::size_t i = 0; i < rights.size(); ++i) {
        // An unset right starts as (false, false). Only the flags selected by withFirst and
        // withSecond change, and the other keeps its value.
        auto& [a, b] = st.userRights[user][rights[i]];
        if (withFirst)
            a = first[i];
        if (withSecond)
            b = second[i];
    }
    return 0;
}

constexpr Function kAccessFunctions[] = {
    {49, addAccess},       {114, addAccessOfFour}, {113, getAccess},         {115, setAccess},
    {50, deleteAccess},    {112, listAccess},      {102, describeAllRights}, {103, describeRights},
    {104, groupRightBits}, {105, getGroupRights},  {106, setGroupRights},    {107, getUserRights},
    {108, setUserRights},
};

// --- Server, files, flags and statistics ------------------------------------

std::int16_t lockServer(State& st, ContainerArgs& in, CRpcContainer&)
{
    // Both ids are ignored, and locking an already locked server also succeeds.
    in.get<std::uint64_t>();
    in.get<std::uint64_t>();
    st.serverLocked = true;
    return 0;
}

std::int16_t unlockServer(State& st, ContainerArgs&, CRpcContainer&)
{
    if (!st.serverLocked)
        return S_NOTLOCKED;
    st.serverLocked = false;
    return 0;
}

std::int16_t filesByIds(State&, ContainerArgs& in, CRpcContainer& out)
{
    // Unlike getByIds, the int32 comes before the ids here. No table is checked: each id gets a
    // made-up 112-byte record named "file".
    const auto n = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    if (n == 0 || n > (1u << 16))
        return S_INVPARM;
    std::vector<Bytes> records;
    for (std::uint64_t id : in.array<std::uint64_t>(static_cast<std::int32_t>(n)))
        records.push_back(recordOf(id, "file", 112));
    putRecords(out, records, 112);
    return 0;
}

std::int16_t fileAccepted(State&, ContainerArgs& in, CRpcContainer&)
{
    // Consumes four ids and always succeeds.
    fourIds(in);
    return 0;
}

std::int16_t listFlags(State& st, ContainerArgs& in, CRpcContainer& out)
{
    const auto id = in.get<std::uint64_t>();
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    std::vector<Bytes> records;
    // Id 0 lists every flag, any other id at most that one. Each 56-byte record holds the flag id
    // and its 32-bit value at offset 8.
    for (const auto& [flag, value] : st.flags)
        if (id == 0 || flag == id) {
            Bytes r = recordOf(flag, {}, 56);
            std::memcpy(r.data() + 8, &value, sizeof value);
            records.push_back(std::move(r));
        }
    return answerList(out, room, records, 56);
}

std::int16_t setFlag(State& st, ContainerArgs& in, CRpcContainer&)
{
    const auto id = in.get<std::uint64_t>();
    // The value sits between the id and a trailing int32 that is ignored.
    st.flags[id] = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    return 0;
}

std::int16_t statistics(State&, ContainerArgs& in, CRpcContainer& out)
{
    const auto room = in.get<std::uint32_t>();
    in.get<std::int32_t>();
    // Always the same two 144-byte records, whatever the State holds.
    return answerList(out, room, {recordOf(1, "tags", 144), recordOf(2, "pages", 144)}, 144);
}

constexpr Function kServerFunctions[] = {
    {21, lockServer}, {22, unlockServer}, {71, filesByIds},  {72, fileAccepted},
    {121, listFlags}, {122, setFlag},     {151, statistics},
};

// The server log of a day: [i16, i32, size (room), session] -> [size, bytes
// when the room holds them].
void serveLog(const Call&, ContainerArgs& in, CRpcContainer& out, std::int16_t& result)
{
    const auto day = in.get<std::int16_t>();
    const auto kind = in.get<std::int32_t>();
    const auto room = in.get<std::uint32_t>();
    // The session word comes last here, which is why this function is registered without `on`.
    in.get<std::uint16_t>();
    const std::string text = "log " + std::to_string(day) + " " + std::to_string(kind) + ": server started\n";
    // The text's length is always sent, and the bytes only when the room holds them. Day 3 and
    // kind 1 give a 24-character text, so room 24 receives it and room 23 only its size.
    out.Put(static_cast<std::uint32_t>(text.size()));
    if (room >= text.size())
        out.PutBytes(text.data(), 1, static_cast<std::int32_t>(text.size()));
    result = 0;
}

} // namespace

AdminTables::AdminTables() : state_(std::make_shared<State>()) {}

// Each handler keeps its own shared_ptr to the State, so handlers can outlive this object.
void AdminTables::install(RpcServer& server)
{
    const std::shared_ptr<State> st = state_;
    // Every request but the log's begins with the session.
    auto on = [&](std::int16_t fn, Body body) {
        server.on(kSystem, fn, containerHandler([st, body](const Call&, ContainerArgs& in, CRpcContainer& out) {
                      std::lock_guard lock(st->mutex);
                      in.get<std::uint16_t>();
                      return body(*st, in, out);
                  }));
    };
    for (const KindRow& row : kindRows()) {
        Kind State::*k = row.kind;
        const Tail tail = row.tail;
        on(row.add,
           [k, tail](State& s, ContainerArgs& in, CRpcContainer& out) { return addRow(s, s.*k, in, out, tail); });
        on(row.modify, [k, tail](State& s, ContainerArgs& in, CRpcContainer&) { return modifyRow(s, s.*k, in, tail); });
        const bool delFlag = row.delFlag;
        on(row.del,
           [k, delFlag](State& s, ContainerArgs& in, CRpcContainer&) { return deleteRow(s, s.*k, in, delFlag); });
        // Kinds without an id lookup have 0 here and skip registration, as do kinds without a
        // parameter function below.
        if (row.getIds)
            on(row.getIds, [k](State& s, ContainerArgs& in, CRpcContainer& out) { return getByIds(s.*k, in, out); });
        for (const auto& [fn, size] : row.getOne)
            on(fn, [k, size = size](State& s, ContainerArgs& in, CRpcContainer& out) {
                return getOne(s.*k, in, out, size);
            });
        const bool userOrder = row.userOrder;
        for (const auto& [fn, size] : row.lists)
            on(fn, [k, size = size, userOrder](State& s, ContainerArgs& in, CRpcContainer& out) {
                return listAll(s, s.*k, in, out, size, userOrder);
            });
        const bool second = row.uidSecond;
        on(row.uid,
           [k, second](State& s, ContainerArgs& in, CRpcContainer& out) { return getUid(s.*k, in, out, second); });
        if (row.param)
            on(row.param, [k](State& s, ContainerArgs& in, CRpcContainer&) { return setParam(s, s.*k, in); });
    }
    // Every family handler goes through `on`, so each gets the lock and the session skip.
    for (const auto& family :
         {std::span<const Function>(kDatabaseFunctions), std::span<const Function>(kGroupFunctions),
          std::span<const Function>(kModuleFunctions), std::span<const Function>(kAccessFunctions),
          std::span<const Function>(kServerFunctions)})
        for (const Function& f : family)
            on(f.number, f.handler);
    server.on(kSystem, 150, containerHandler([st](const Call& call, ContainerArgs& in, CRpcContainer& out) {
                  std::lock_guard lock(st->mutex);
                  std::int16_t result = 0;
                  serveLog(call, in, out, result);
                  return result;
              }));
}

} // namespace zvk::dev
