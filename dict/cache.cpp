// The dictionary cache: one dictionary per db handle, published in the
// cache under "dictSem" once its sizes are downloaded, its rows fetched
// on first use, dropped when zkrdm32 reports the database or its session
// closed.
//
// Locks: "dd_sem" (zkrdm32) before "dictSem", never the other way: the
// drop callbacks run with "dd_sem" held, so nothing here calls into zkrdm32
// while "dictSem" is held. A dictionary is shared (shared_ptr) between the
// cache and the accessors using it, so a drop while an accessor runs
// frees it only when that accessor is done.
//
// Reading: the cache's entries change only under "dictSem" and, inside
// it, the writers' side of a reader lock; an accessor whose row is already
// fetched finds its dictionary and reads the row under the readers' side
// alone, with no other lock and no reference count taken. Rows and size
// arrays are kept in slots that are filled once (compare and swap) and
// never change afterwards, so reading them needs no lock; a download runs
// outside every lock of this library.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "dict/dictionary.h"
#include "runtime/numbered_lock.h"
#include "zkdict32.h"
#include "zkrdm32.h"
#include "zkrm32.h"

namespace zvk::dict {

namespace {

enum Table { kFt, kRt, kFd, kSt, kMt, kSrt, kKt, kTables };

// One slot per row of a table, the slots allocated on first use, each
// filled once with the row downloaded for it and left alone afterwards.
template <class Row>
class Rows {
public:
    Rows() = default;
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    ~Rows()
    {
        std::atomic<Row*>* slots = slots_.load(std::memory_order_acquire);
        if (!slots)
            return;
        for (std::size_t i = 0; i < count_; ++i)
            delete slots[i].load(std::memory_order_relaxed);
        delete[] slots;
    }

    // The row at `index` (below the table's size), or NULL before it is fetched.
    const Row* find(std::size_t index) const
    {
        const std::atomic<Row*>* slots = slots_.load(std::memory_order_acquire);
        return slots ? slots[index].load(std::memory_order_acquire) : nullptr;
    }

    // Keeps `fresh` as the row at `index` of a table of `count` rows unless
    // another thread kept one first; the row kept, or NULL without memory.
    const Row* keep(std::size_t index, std::size_t count, std::unique_ptr<Row> fresh)
    {
        std::atomic<Row*>* slots = slots_.load(std::memory_order_acquire);
        if (!slots) {
            auto* made = new (std::nothrow) std::atomic<Row*>[count];
            if (!made)
                return nullptr;
            for (std::size_t i = 0; i < count; ++i)
                made[i].store(nullptr, std::memory_order_relaxed);
            if (slots_.compare_exchange_strong(slots, made, std::memory_order_acq_rel)) {
                slots = made;
                count_ = count; // read only by the destructor
            } else {
                delete[] made;
            }
        }
        Row* expected = nullptr;
        if (slots[index].compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
            return fresh.release();
        return expected;
    }

private:
    std::atomic<std::atomic<Row*>*> slots_{nullptr};
    std::size_t count_ = 0;
};

// A whole size array, filled once.
template <class T>
class SizeArray {
public:
    SizeArray() = default;
    SizeArray(const SizeArray&) = delete;
    SizeArray& operator=(const SizeArray&) = delete;
    ~SizeArray() { delete[] array_.load(std::memory_order_acquire); }
    const T* find() const { return array_.load(std::memory_order_acquire); }
    const T* keep(std::unique_ptr<T[]> fresh)
    {
        T* expected = nullptr;
        if (array_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel))
            return fresh.release();
        return expected;
    }

private:
    std::atomic<T*> array_{nullptr};
};

struct Dictionary {
    char name[DICT_NAME_LEN + 1] = {};
    std::array<int16_t, kTables> sizes = {}; // set before the dictionary is published

    Rows<DICT_FT> ft;
    Rows<DICT_RT> rt;
    Rows<DICT_FD> fd;
    Rows<DICT_ST> st;
    Rows<DICT_MT> mt;
    Rows<DICT_SRT> srt;
    Rows<DICT_KT> kt;
    Rows<FILE_STAT> fs; // per file
    SizeArray<int32_t> recordSizes;
    SizeArray<uint16_t> fieldSizes;
};

using DictPtr = std::shared_ptr<Dictionary>;

// Per row type: its table, its slots, and its download.
template <class Row>
struct RowKind;
#define ZVK_ROW_KIND(Row, table, member, fetch)                                                                        \
    template <>                                                                                                        \
    struct RowKind<Row> {                                                                                              \
        static constexpr Table kTable = table;                                                                         \
        static Rows<Row>& of(Dictionary& d) { return d.member; }                                                       \
        static int16_t get(int16_t i, Row* row, int32_t db) { return fetch(i, row, db); }                              \
    };
ZVK_ROW_KIND(DICT_FT, kFt, ft, d_dict_ft)
ZVK_ROW_KIND(DICT_RT, kRt, rt, d_dict_rt)
ZVK_ROW_KIND(DICT_FD, kFd, fd, d_dict_fd)
ZVK_ROW_KIND(DICT_ST, kSt, st, d_dict_st)
ZVK_ROW_KIND(DICT_MT, kMt, mt, d_dict_mt)
ZVK_ROW_KIND(DICT_SRT, kSrt, srt, d_dict_srt)
ZVK_ROW_KIND(DICT_KT, kKt, kt, d_dict_kt)
ZVK_ROW_KIND(FILE_STAT, kFt, fs, d_dict_fs) // one head per file
#undef ZVK_ROW_KIND

struct Entry {
    int32_t db = DB_HANDLE_NONE; // -1 marks a free entry
    DictPtr dict;
};

constexpr std::size_t kGrowBy = 12;

struct Cache {
    std::vector<Entry> entries;

    std::size_t inUse() const
    {
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.db != DB_HANDLE_NONE; }));
    }
};

// Never destroyed: the dictionaries of databases still open when the
// process ends stay reachable, so a leak check at exit does not report them.
Cache& g_cache = *new Cache();
// Writers hold it (exclusively, inside "dictSem") while they change the
// cache's entries; readers that find a fetched row hold it shared.
std::shared_mutex g_readers;
runtime::LazyNumberedLock g_dictSem("dictSem");

class DictLock {
public:
    DictLock() : guard_(g_dictSem) {}

private:
    runtime::LazyNumberedLock::Guard guard_;
};

void ZKAPI onDatabaseClosed(int32_t db) { c_freedict(db); }
void ZKAPI onSessionClosed(uint16_t session) { c_freeSessDict(session); }

void registerCallbacks() { d_freeDictFcns(onDatabaseClosed, onSessionClosed); }

// After the cache became empty: unregister, then look again, since a
// dictionary published meanwhile needs the callbacks (its publisher may have
// registered them before this unregistration).
void unregisterCallbacks()
{
    d_freeDictFcns(nullptr, nullptr);
    bool inUse = false;
    {
        DictLock lock;
        inUse = g_cache.inUse() > 0;
    }
    if (inUse)
        registerCallbacks();
}

DictPtr findLocked(int32_t db)
{
    for (const Entry& e : g_cache.entries)
        if (e.db == db)
            return e.dict;
    return nullptr;
}

// The dictionary of a db handle, downloading its sizes the first time.
DictPtr dictionaryOf(int32_t db)
{
    if (db == DB_HANDLE_NONE)
        return nullptr;
    {
        DictLock lock;
        if (DictPtr found = findLocked(db))
            return found;
    }
    DictPtr fresh;
    try {
        fresh = std::make_shared<Dictionary>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    DICT_SIZES sizes{};
    if (d_dict_sizes(&sizes, db) != S_OKAY)
        return nullptr;
    std::memcpy(fresh->name, sizes.name, DICT_NAME_LEN);
    fresh->name[DICT_NAME_LEN] = '\0';
    const int16_t wire[kTables] = {sizes.ft, sizes.rt, sizes.fd, sizes.st, sizes.mt, sizes.srt, sizes.kt};
    for (int t = 0; t < kTables; ++t)
        fresh->sizes[t] = std::max<int16_t>(wire[t], 0); // a negative size has no rows

    bool wasEmpty = false;
    {
        DictLock lock;
        if (DictPtr found = findLocked(db))
            return found; // another thread published it first
        wasEmpty = g_cache.inUse() == 0;
        try {
            auto slot = std::find_if(g_cache.entries.begin(), g_cache.entries.end(),
                                     [](const Entry& e) { return e.db == DB_HANDLE_NONE; });
            std::unique_lock writing(g_readers);
            if (slot == g_cache.entries.end()) {
                const std::size_t at = g_cache.entries.size();
                g_cache.entries.resize(at + kGrowBy);
                slot = g_cache.entries.begin() + static_cast<std::ptrdiff_t>(at);
            }
            slot->db = db;
            slot->dict = fresh;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    if (wasEmpty)
        registerCallbacks();
    return fresh;
}

// Names are handed out as texts: a name that fills its whole field ends at
// the field's last byte, so that reading it never runs past the row.
template <class Row>
void endNames(Row&)
{}
void endNames(DICT_FT& row) { row.name[sizeof row.name - 1] = '\0'; }
template <class Named>
void endThreeNames(Named& row)
{
    for (auto& name : row.name)
        name[sizeof name - 1] = '\0';
}
void endNames(DICT_RT& row) { endThreeNames(row); }
void endNames(DICT_FD& row) { endThreeNames(row); }
void endNames(DICT_ST& row) { endThreeNames(row); }

// Row `index` of its table, downloaded on first use; NULL when the database
// is unknown, the index is out of range or the download fails. The row
// lives as long as the dictionary.
template <class Row>
const Row* rowOf(Dictionary& d, int16_t index, int16_t count, int32_t db)
{
    if (index < 0 || index >= count)
        return nullptr;
    Rows<Row>& table = RowKind<Row>::of(d);
    if (const Row* row = table.find(static_cast<std::size_t>(index)))
        return row;
    std::unique_ptr<Row> fresh(new (std::nothrow) Row());
    if (!fresh)
        return nullptr;
    if (RowKind<Row>::get(index, fresh.get(), db) != S_OKAY)
        return nullptr; // nothing kept: the next query asks again
    endNames(*fresh);
    return table.keep(static_cast<std::size_t>(index), static_cast<std::size_t>(count), std::move(fresh));
}

// The published dictionary of a db handle, to be used only while the
// caller holds g_readers shared; NULL when there is none.
const Dictionary* publishedLocked(int32_t db)
{
    if (db == DB_HANDLE_NONE)
        return nullptr;
    for (const Entry& e : g_cache.entries)
        if (e.db == db)
            return e.dict.get();
    return nullptr;
}

// A row already fetched, read under the readers' lock: true with
// `*value` set (to `failure` for an index out of range), false when the
// dictionary or the row is not there yet and the full path must run.
template <class Row, class T, class Read>
bool fetchedValue(int16_t index, int32_t db, T failure, Read& read, T* value)
{
    std::shared_lock reading(g_readers);
    const Dictionary* d = publishedLocked(db);
    if (!d)
        return false;
    const int16_t count = d->sizes[RowKind<Row>::kTable];
    if (index < 0 || index >= count) {
        *value = failure;
        return true;
    }
    const Row* row = RowKind<Row>::of(const_cast<Dictionary&>(*d)).find(static_cast<std::size_t>(index));
    if (!row)
        return false;
    *value = read(*row);
    return true;
}

template <class Row>
const Row* rowOf(Dictionary& d, int16_t index, int32_t db)
{
    return rowOf<Row>(d, index, d.sizes[RowKind<Row>::kTable], db);
}

// Reads one value of a row: `read(row)` or `failure`.
template <class Row, class T, class Read>
T rowValue(int16_t index, int32_t db, T failure, Read read)
{
    T value = failure;
    if (fetchedValue<Row>(index, db, failure, read, &value))
        return value;
    const DictPtr d = dictionaryOf(db);
    if (!d)
        return failure;
    const Row* row = rowOf<Row>(*d, index, db);
    return row ? read(*row) : failure;
}

// A whole size array of `count` entries, downloaded once.
template <class T, class Fetch>
const T* sizesOf(SizeArray<T>& array, int16_t count, int32_t db, Fetch fetch)
{
    if (const T* kept = array.find())
        return kept;
    std::unique_ptr<T[]> fresh(new (std::nothrow) T[static_cast<std::size_t>(count)]());
    if (!fresh)
        return nullptr;
    if (fetch(fresh.get(), count, db) != S_OKAY)
        return nullptr;
    return array.keep(std::move(fresh));
}

const char* nameOf(const char (&names)[3][32], int16_t which)
{
    return which >= 0 && which < 3 ? names[which] : nullptr;
}

} // namespace

} // namespace zvk::dict

using namespace zvk::dict;

// Drops every dictionary whose db handle matches. The entries leave the
// cache under "dictSem" and the reader lock; the dictionaries are freed
// and the callbacks unregistered after both are left, so nothing calls
// into zkrdm32 while "dictSem" is held.
template <typename Match>
void dropWhere(Match match)
{
    std::vector<DictPtr> dropped;
    bool empty = false;
    {
        DictLock lock;
        std::unique_lock writing(g_readers);
        for (Entry& e : g_cache.entries) {
            if (match(e.db)) {
                dropped.push_back(std::move(e.dict));
                e.db = DB_HANDLE_NONE;
            }
        }
        empty = g_cache.inUse() == 0;
        if (empty)
            std::vector<Entry>().swap(g_cache.entries);
    }
    dropped.clear();
    if (empty)
        unregisterCallbacks();
}

extern "C" {

ZVK_EXPORT const char* ZKAPI c_db_name(int32_t db)
{
    const DictPtr d = dictionaryOf(db);
    return d ? d->name : nullptr;
}

// Table sizes.
#define ZVK_DICT_SIZE(name, table)                                                                                     \
    ZVK_EXPORT int16_t ZKAPI name(int32_t db)                                                                          \
    {                                                                                                                  \
        const DictPtr d = dictionaryOf(db);                                                                            \
        return d ? d->sizes[table] : int16_t{-1};                                                                      \
    }
ZVK_DICT_SIZE(c_size_ft, kFt)
ZVK_DICT_SIZE(c_size_rt, kRt)
ZVK_DICT_SIZE(c_size_fd, kFd)
ZVK_DICT_SIZE(c_size_st, kSt)
ZVK_DICT_SIZE(c_size_mt, kMt)
ZVK_DICT_SIZE(c_size_srt, kSrt)
ZVK_DICT_SIZE(c_size_kt, kKt)
#undef ZVK_DICT_SIZE

// Row values: accessor, row type, member.
// clang-format off
#define ZVK_DICT_ROW_VALUES(X)                                                                                   \
    X(c_ft_slsize, DICT_FT, slsize) X(c_ft_pgsize, DICT_FT, pgsize) X(c_ft_slots, DICT_FT, slots)               \
    X(c_ft_type, DICT_FT, type)                                                                                 \
    X(c_rt_data, DICT_RT, data) X(c_rt_fdtot, DICT_RT, fdtot) X(c_rt_fields, DICT_RT, fields)                   \
    X(c_rt_file, DICT_RT, file) X(c_rt_flags, DICT_RT, flags)                                                   \
    X(c_fd_len, DICT_FD, len) X(c_fd_key, DICT_FD, key) X(c_fd_rec, DICT_FD, rec) X(c_fd_ptr, DICT_FD, ptr)     \
    X(c_fd_flags, DICT_FD, flags)                                                                               \
    X(c_st_order, DICT_ST, order) X(c_st_own_rt, DICT_ST, own_rt) X(c_st_own_ptr, DICT_ST, own_ptr)             \
    X(c_st_flags, DICT_ST, flags) X(c_st_members, DICT_ST, members) X(c_st_memtot, DICT_ST, memtot)             \
    X(c_mt_record, DICT_MT, record) X(c_mt_mem_ptr, DICT_MT, mem_ptr) X(c_mt_sort_fld, DICT_MT, sort_fld)       \
    X(c_mt_totsf, DICT_MT, totsf)                                                                               \
    X(c_se_fld, DICT_SRT, fld)                                                                                  \
    X(c_kt_key, DICT_KT, key) X(c_kt_field, DICT_KT, field) X(c_kt_ptr, DICT_KT, ptr)
// clang-format on
#define ZVK_DICT_ROW_VALUE(fn, Row, member)                                                                            \
    ZVK_EXPORT int16_t ZKAPI fn(int16_t index, int32_t db)                                                             \
    {                                                                                                                  \
        return rowValue<Row>(index, db, int16_t{-1}, [](const Row& row) { return static_cast<int16_t>(row.member); }); \
    }
ZVK_DICT_ROW_VALUES(ZVK_DICT_ROW_VALUE)
#undef ZVK_DICT_ROW_VALUE

// Names: accessor, row type.
#define ZVK_DICT_NAME(fn, Row)                                                                                         \
    ZVK_EXPORT const char* ZKAPI fn(int16_t index, int32_t db, int16_t which)                                          \
    {                                                                                                                  \
        if (which < 0 || which > 2)                                                                                    \
            return nullptr;                                                                                            \
        return rowValue<Row>(index, db, static_cast<const char*>(nullptr),                                             \
                             [which](const Row& row) { return nameOf(row.name, which); });                             \
    }
ZVK_DICT_NAME(c_rt_name, DICT_RT)
ZVK_DICT_NAME(c_fd_name, DICT_FD)
ZVK_DICT_NAME(c_st_name, DICT_ST)
#undef ZVK_DICT_NAME

ZVK_EXPORT const char* ZKAPI c_ft_name(int16_t index, int32_t db)
{
    return rowValue<DICT_FT>(index, db, static_cast<const char*>(nullptr), [](const DICT_FT& row) { return row.name; });
}

ZVK_EXPORT uint8_t ZKAPI c_fd_Type(int16_t index, int32_t db)
{
    return rowValue<DICT_FD>(index, db, uint8_t{255}, [](const DICT_FD& row) { return row.type; });
}

ZVK_EXPORT int16_t ZKAPI c_fd_dim(int16_t index, int16_t i, int32_t db)
{
    if (i < 0 || i > 2)
        return -1;
    return rowValue<DICT_FD>(index, db, int16_t{-1}, [i](const DICT_FD& row) { return row.dim[i]; });
}

ZVK_EXPORT int16_t ZKAPI c_fd_keyfile(int16_t index, int32_t db)
{
    return rowValue<DICT_FD>(index, db, int16_t{-1}, [](const DICT_FD& row) {
        const bool meaningful = row.keyfile != 0 || row.key != 'n' || row.type == DD_FT_BLOB_ID;
        return meaningful ? static_cast<int16_t>(row.keyfile) : int16_t{-1};
    });
}

ZVK_EXPORT int16_t ZKAPI c_fd_keyno(int16_t index, int32_t db)
{
    return rowValue<DICT_FD>(index, db, int16_t{-1}, [](const DICT_FD& row) {
        return row.keyno != 0 || row.key != 'n' ? static_cast<int16_t>(row.keyno) : int16_t{-1};
    });
}

ZVK_EXPORT int16_t ZKAPI c_rec_len(int16_t index, int32_t db)
{
    return rowValue<DICT_RT>(index, db, int16_t{-1},
                             [](const DICT_RT& row) { return static_cast<int16_t>(row.len - row.data); });
}

ZVK_EXPORT int16_t ZKAPI c_field_offset(int16_t index, int32_t db)
{
    {
        std::shared_lock reading(g_readers);
        if (const Dictionary* d = publishedLocked(db)) {
            if (index < 0 || index >= d->sizes[kFd])
                return -1;
            const DICT_FD* field = d->fd.find(static_cast<std::size_t>(index));
            const int16_t rec = field ? field->rec : int16_t{-1};
            const DICT_RT* record =
                rec >= 0 && rec < d->sizes[kRt] ? d->rt.find(static_cast<std::size_t>(rec)) : nullptr;
            if (record)
                return static_cast<int16_t>(field->ptr - record->data);
        }
    }
    const DictPtr d = dictionaryOf(db);
    if (!d)
        return -1;
    const DICT_FD* field = rowOf<DICT_FD>(*d, index, db);
    if (!field)
        return -1;
    const DICT_RT* record = rowOf<DICT_RT>(*d, field->rec, db);
    if (!record)
        return -1;
    return static_cast<int16_t>(field->ptr - record->data);
}

ZVK_EXPORT int16_t ZKAPI c_rt_size(int16_t index, int32_t db)
{
    const DictPtr d = dictionaryOf(db);
    const int16_t count = d ? d->sizes[kRt] : 0;
    if (!d || index < 0 || index >= count)
        return -1;
    const int32_t* sizes = sizesOf(d->recordSizes, count, db, d_dict_rec_sizes);
    return sizes ? static_cast<int16_t>(sizes[index] & 0xFFFF) : int16_t{-1};
}

ZVK_EXPORT int16_t ZKAPI c_fd_size(int16_t index, int32_t db)
{
    const DictPtr d = dictionaryOf(db);
    const int16_t count = d ? d->sizes[kFd] : 0;
    if (!d || index < 0 || index >= count)
        return -1;
    const uint16_t* sizes = sizesOf(d->fieldSizes, count, db, d_dict_fld_sizes);
    return sizes ? static_cast<int16_t>(sizes[index]) : int16_t{-1};
}

// File statistics: the head of the file's statistics is downloaded; its
// entries are not sent by the server and read as zero.
#define ZVK_DICT_FILE_STAT(fn, T, member)                                                                              \
    ZVK_EXPORT T ZKAPI fn(int16_t file, int16_t entry, int32_t db)                                                     \
    {                                                                                                                  \
        return rowValue<FILE_STAT>(file, db, T{0}, [entry](const FILE_STAT& head) {                                    \
            if (entry < 0 || entry >= head.count)                                                                      \
                return T{0};                                                                                           \
            const FILE_STAT_ENTRY zero{};                                                                              \
            return static_cast<T>(zero.member);                                                                        \
        });                                                                                                            \
    }
ZVK_DICT_FILE_STAT(c_fs_name, int32_t, name)
ZVK_DICT_FILE_STAT(c_fs_desc, int32_t, desc)
ZVK_DICT_FILE_STAT(c_fs_status, int16_t, status)
ZVK_DICT_FILE_STAT(c_fs_maxpgs, int32_t, maxpgs)
#undef ZVK_DICT_FILE_STAT

ZVK_EXPORT int16_t ZKAPI c_rt_idx(int32_t id) { return static_cast<int16_t>(id - DD_RECORD_BASE); }
ZVK_EXPORT int16_t ZKAPI c_st_idx(int32_t id) { return static_cast<int16_t>(id - DD_SET_BASE); }

ZVK_EXPORT int16_t ZKAPI c_fd_idx(int32_t fieldId, int32_t db)
{
    if (fieldId < 0 || fieldId / DD_FIELDS_PER_RECORD > INT16_MAX)
        return -1; // no record index of that size: it would wrap onto another row
    const int16_t first = c_rt_fields(static_cast<int16_t>(fieldId / DD_FIELDS_PER_RECORD), db);
    if (first < 0)
        return -1;
    return static_cast<int16_t>(first + fieldId % DD_FIELDS_PER_RECORD);
}

ZVK_EXPORT int16_t ZKAPI c_freedict(int32_t db)
{
    dropWhere([db](int32_t entry) { return db != DB_HANDLE_NONE && entry == db; });
    return 0;
}

ZVK_EXPORT int16_t ZKAPI c_freeSessDict(uint16_t session)
{
    dropWhere([session](int32_t entry) {
        return entry != DB_HANDLE_NONE && static_cast<uint16_t>(static_cast<uint32_t>(entry) >> 16) == session;
    });
    return 0;
}

} // extern "C"
