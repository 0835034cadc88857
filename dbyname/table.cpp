// ucTable: construction, copies, the auto-field flags and the name lookups
// over the dictionary.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbyname/logwrite.h"
#include "dbyname/table.h"
#include "platform/utf8.h"
#include "rpcem/usrvliteex.h"
#include "zkdict32.h"
#include "zkrdm32.h"

namespace {

constexpr const char* kTableSource = "dbyname\\table";
constexpr std::int16_t kRecordBase = DD_RECORD_BASE;
constexpr std::int16_t kSetBase = DD_SET_BASE;

// A null name becomes empty, so no std::string is ever built from a null pointer.
std::string nameOrEmpty(const char* name) { return name ? name : ""; }

// Groups inside groups deeper than this are refused: a group's text lists
// every field inside it, nested groups with their own members included, so
// that each level doubles the text of the outermost one.
constexpr int kMaxGroupDepth = 10;
// Texts of refusals travel in at most this many bytes, as the field's own
// texts do.
constexpr std::size_t kTextSize = 200;

template <class... Args>
std::string text(const char* format, Args... args)
{
    char buffer[kTextSize];
    // snprintf truncates longer output to 199 bytes plus the terminator, so a refusal text never
    // exceeds kTextSize.
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// The bytes one element of a field of this type takes at least.
int unitSize(int type)
{
    // Types inside the known range ask the dictionary for their length. A zero, negative or failed
    // length counts as 1, so the dimension check never multiplies by zero.
    if (type == DD_FT_WCHAR)
        return 2;
    std::int32_t length = 0;
    if (type >= DD_FT_UNKNOWN && type <= DD_FT_LAST)
        d_GetLenFdType(type, &length);
    return length > 0 ? length : 1;
}

} // namespace

void ucTable::Raise(int code, int line, const char* function) const
{
    throw CUsrvLiteEx(CUsrvLiteEx::kStatus, code, line, kTableSource, function);
}

// The log gets the full text, while the exception carries at most kTextSize - 1 bytes, cut by
// utf8Prefix, under S_INVFLD.
void ucTable::Refuse(const std::string& fault, int line, const char* function) const
{
    LogWrite("RecLink9 %s\n", fault.c_str());
    const std::string cut = zvk::platform::utf8Prefix(fault, kTextSize - 1);
    throw CUsrvLiteEx(CUsrvLiteEx::kStatus, S_INVFLD, cut.c_str(), line, kTableSource, function);
}

// Checks each field index once and keeps the result. An empty text means the field was accepted.
const std::string& ucTable::FieldFault(std::int16_t index)
{
    const auto found = faults_.find(index);
    if (found != faults_.end())
        return found->second;
    // Entered before the check: a compound key's check asks about its
    // components, never about itself again.
    std::string& fault = faults_[index];
    // Assigned through the reference: map references stay valid across the insertions that nested
    // checks of key components make.
    fault = CheckField(index);
    return fault;
}

// Returns an empty text for a sound field, otherwise the first fault found. The checks run in this
// order: index range, record number, the record's field range, membership in the record, length,
// dimensions, group nesting, then compound-key components.
std::string ucTable::CheckField(std::int16_t index)
{
    const std::int32_t fields = c_size_fd(db_);
    if (index < 0 || index >= fields)
        return text("Field number %d of record '%s' is out of range (the dictionary has %d fields)", index,
                    name_.c_str(), static_cast<int>(std::max(fields, 0)));
    const std::string field = FieldName(index);
    const std::int16_t record = c_fd_rec(index, db_);
    const std::int32_t records = c_size_rt(db_);
    if (record < 0 || record >= records)
        return text("Field '%s': its record number %d is out of range", field.c_str(), record);
    const char* recordName = c_rt_name(record, db_, 0);
    const std::string prefix = text("Field '%s' of record '%s': ", field.c_str(), recordName ? recordName : "");
    const std::int32_t first = c_rt_fields(record, db_);
    const std::int32_t total = c_rt_fdtot(record, db_);
    const std::uint8_t type = c_fd_Type(index, db_);
    // The record's whole field range must lie inside the dictionary before any field of it is
    // trusted.
    if (first < 0 || total < 0 || first + total > fields)
        return prefix + text("the record's fields %d..%d are out of range", first, first + total - 1);
    // A compound key may follow the record's last field.
    if (index < first || (index >= first + total && type != 2))
        return prefix + text("field %d lies outside the record's fields %d..%d", index, first, first + total - 1);
    const std::int16_t length = c_fd_len(index, db_);
    if (length < 0)
        return prefix + text("negative length %d", length);
    std::int16_t dims[3] = {};
    std::int64_t elements = 1;
    int counted = 0;
    // Multiplies the dimensions up to the first one that is zero or less. For example, dims 3, 4,
    // 0 give counted 2 and elements 12. With a 4-byte unit that needs 48 bytes, so a length of 40
    // is refused.
    for (; counted < 3; ++counted) {
        dims[counted] = c_fd_dim(index, static_cast<std::int16_t>(counted), db_);
        if (dims[counted] <= 0)
            break;
        elements *= dims[counted];
    }
    // counted 0 means a field without dimensions, which is not checked.
    if (counted > 0 && elements * unitSize(type) > length)
        return prefix + text("dimensions %d x %d x %d do not fit its length %d", counted > 0 ? dims[0] : 0,
                             counted > 1 ? dims[1] : 0, counted > 2 ? dims[2] : 0, length);
    // Compound keys placed after the record's last field are not members of any group and skip
    // this count.
    if (type == DD_FT_GROUP && index < first + total) {
        // Groups taking this one in as a member: a group's members are the
        // fields after it up to the first that ends beyond it.
        std::vector<std::int32_t> open; // ends of the groups still taking members
        // Walks the record's fields up to this one, keeping the ends (offset plus length) of
        // groups still open. A field ending beyond an open group's end closes that group. For
        // example, group A at 0 with length 20 and group B at 4 with length 8 leave ends 20 and
        // 12. A field ending at 10 closes neither, so its depth is 2.
        for (std::int32_t j = first; j <= index; ++j) {
            const auto i = static_cast<std::int16_t>(j);
            const std::int32_t end = c_field_offset(i, db_) + c_fd_len(i, db_);
            open.erase(std::remove_if(open.begin(), open.end(), [end](std::int32_t e) { return end > e; }), open.end());
            if (j == index)
                break;
            if (c_fd_Type(i, db_) == DD_FT_GROUP)
                open.push_back(end);
        }
        // Depth 10 or more is refused, so at most 9 enclosing groups are allowed.
        if (open.size() >= static_cast<std::size_t>(kMaxGroupDepth))
            return prefix +
                   text("nested in %d groups, more than %d", static_cast<int>(open.size()), kMaxGroupDepth - 1);
    }
    if (type == DD_FT_COMPOUND_KEY) {
        const std::int16_t keys = c_size_kt(db_);
        const std::int32_t keyEnd = c_field_offset(index, db_) + length;
        // Every key-table entry naming this key is checked, one component at a time.
        for (std::int16_t k = 0; k < keys; ++k) {
            if (c_kt_key(k, db_) != index)
                continue;
            const std::int16_t component = c_kt_field(k, db_);
            if (component == index)
                return prefix + "a component of the compound key is the key itself";
            if (component < first || component >= first + total)
                return prefix + text("component %d lies outside the record's fields %d..%d", component, first,
                                     first + total - 1);
            const std::uint8_t componentType = c_fd_Type(component, db_);
            if (componentType == 2)
                return prefix + text("component %d is a compound key itself", component);
            // A group component whose members take in the key would list
            // the key inside its own component.
            if (componentType == 1 && component < index && index < first + total &&
                keyEnd <= c_field_offset(component, db_) + c_fd_len(component, db_))
                return prefix + text("component %d is a group that holds the key", component);
            // The component's own check goes through FieldFault, so each component is checked once
            // and a refused component refuses the key.
            const std::string& bad = FieldFault(component);
            if (!bad.empty())
                return prefix + text("component %d is refused", component);
        }
    }
    return {};
}

ucTable::ucTable() = default;

// Looks the record up by name with a linear scan. When none matches, index equals count, and name_
// is then overwritten with the asked name, since Describe takes the name from the dictionary.
ucTable::ucTable(const char* name, std::int16_t session, std::int32_t db, bool readLock)
    : session_(session), db_(db), readLock_(readLock ? 1 : 0), address_(db)
{
    const std::string wanted = nameOrEmpty(name);
    const std::int16_t count = std::max<std::int16_t>(c_size_rt(db_), 0);
    std::int16_t index = 0;
    for (; index < count; ++index) {
        const char* n = c_rt_name(index, db_, 0);
        if (n && wanted == n)
            break;
    }
    Describe(static_cast<std::int16_t>(kRecordBase + index));
    if (index == count)
        name_ = wanted;
}

ucTable::ucTable(const std::string& name, std::int16_t session, std::int32_t db, bool readLock)
    : ucTable(name.c_str(), session, db, readLock)
{}

ucTable::ucTable(std::int16_t type, std::int16_t session, std::int32_t db, bool readLock)
    : session_(session), db_(db), readLock_(readLock ? 1 : 0), address_(db)
{
    Describe(type);
}

// A member table of an owner's set. With an empty member name the type stays S_INVREC until
// LoadFields picks the set's first member. Otherwise only the set's member entries, clipped to the
// member table, are searched. A name matching none of them is logged and raises S_NOTCON.
ucTable::ucTable(ucTable* owner, std::int16_t set, const char* memberName)
    : owner_(owner), set_(set), session_(owner->session_), db_(owner->db_), readLock_(owner->readLock_),
      address_(owner->db_)
{
    const std::string wanted = nameOrEmpty(memberName);
    const std::int16_t si = c_st_idx(set);
    if (wanted.empty()) {
        // The type is chosen by the first member reached (or LoadFields).
        type_ = S_INVREC;
        return;
    }
    // Member entries past the member table are none: they are not asked for.
    const std::int32_t first = c_st_members(si, db_);
    const std::int32_t end = std::min<std::int32_t>(first + c_st_memtot(si, db_), c_size_mt(db_));
    for (std::int32_t m = std::max<std::int32_t>(first, 0); m < end; ++m) {
        const std::int16_t rt = c_mt_record(static_cast<std::int16_t>(m), db_);
        const char* n = c_rt_name(rt, db_, 0);
        if (n && wanted == n) {
            Describe(static_cast<std::int16_t>(kRecordBase + rt));
            return;
        }
    }
    LogWrite("RecLink9 Error find member %s table \"%s\" for owner table \"%s\" for session %hd\n",
             SetNameOf(si).c_str(), wanted.c_str(), owner->name_.c_str(), session_);
    Raise(S_NOTCON, __LINE__, "ucTable::ucTable");
}

// The owner table of a set. reposition_ is set, so Owner moves it to the current owner record on
// every call.
ucTable::ucTable(std::int16_t set, ucTable* member)
    : member_(member), set_(set), reposition_(1), session_(member->session_), db_(member->db_),
      readLock_(member->readLock_), address_(member->db_)
{
    Describe(static_cast<std::int16_t>(c_st_own_rt(c_st_idx(set), db_) + kRecordBase));
}

ucTable::ucTable(const ucTable& other) { CopyFrom(other); }

ucTable::ucTable(const ucTable& other, std::uint32_t clearMask, std::uint32_t setBits)
{
    CopyFrom(other);
    std::uint32_t current = 0;
    // The current flags are read first so the destructor can put them back.
    std::int16_t status = d_AutoFieldFlag(nullptr, &current, static_cast<std::uint16_t>(session_));
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to get auto field flags for session %hd\n", status, session_);
        Raise(status, __LINE__, "ucTable::ucTable");
    }
    // Clears the masked bits, then sets the given ones. For example, current 1010, clearMask 0010
    // and setBits 0100 give 1100.
    const std::uint32_t value = setBits | (current & ~clearMask);
    status = d_AutoFieldFlag(&value, nullptr, static_cast<std::uint16_t>(session_));
    if (status != S_OKAY) {
        LogWrite("RecLink9 Error %hd due to set auto field flags for session %hd\n", status, session_);
        Raise(status, __LINE__, "ucTable::ucTable");
    }
    // Restored by the destructor even when the saved flags are 0.
    autoFieldFlags_ = current;
    // Set only after both calls succeed, so a refused change is never restored.
    restorePending_ = 1;
}

// changed_ starts at 0, and the saved auto-field flags are not copied, so only the object that
// changed the flags restores them.
void ucTable::CopyFrom(const ucTable& other)
{
    length_ = other.length_;
    buffer_ = other.buffer_;
    changed_ = 0;
    owner_ = other.owner_;
    member_ = other.member_;
    set_ = other.set_;
    reposition_ = other.reposition_;
    name_ = other.name_;
    type_ = other.type_;
    session_ = other.session_;
    db_ = other.db_;
    readLock_ = other.readLock_;
    address_ = other.address_;
    fields_ = other.fields_;
    blobNames_ = other.blobNames_;
    faults_ = other.faults_;
    refused_ = other.refused_;
    sets_ = other.sets_;
    memberSets_ = other.memberSets_;
    ownedSets_ = other.ownedSets_;
    ownerTables_ = other.ownerTables_;
    memberTables_ = other.memberTables_;
    Repoint();
}

// Copied fields and cached owner and member tables still point at the source object. They are
// pointed at this one, owner tables as their member and member tables as their owner.
void ucTable::Repoint()
{
    for (auto& [type, map] : fields_)
        for (auto& [name, f] : map)
            f.Repoint(this);
    for (auto& [set, t] : ownerTables_)
        t.member_ = this;
    for (auto& [set, t] : memberTables_)
        t.owner_ = this;
}

ucTable& ucTable::operator=(const ucTable& other)
{
    if (this == &other)
        return *this;
    // Unsaved changes of this record are written with PutData before its contents are overwritten.
    if (IsChanged() && !address_.IsNull()) {
        ucSaveCurrency save(db_, true);
        PutData();
    }
    // The saved auto-field flags stay with this object.
    CopyFrom(other);
    return *this;
}

ucTable::~ucTable()
{
    if (!restorePending_)
        return;
    // Any exception from the restore is swallowed, so the destructor never throws.
    try {
        const std::int16_t status = d_AutoFieldFlag(&autoFieldFlags_, nullptr, static_cast<std::uint16_t>(session_));
        if (status != S_OKAY)
            LogWrite("RecLink9 Error %hd due to restore auto field flags for session %hd\n", status, session_);
    } catch (...) {
    }
}

// Null when no buffer was allocated, for example for an unknown type.
std::uint8_t* ucTable::RecordData() { return buffer_.empty() ? nullptr : buffer_.data(); }

void ucTable::Describe(std::int16_t type)
{
    type_ = type;
    const std::int16_t rt = c_rt_idx(type);
    const char* n = c_rt_name(rt, db_, 0);
    // A type the dictionary does not name gets an empty name.
    name_ = n ? n : "";
    AllocateBuffer();
}

void ucTable::AllocateBuffer()
{
    // The record's length from the dictionary; a failed accessor (-1) or an
    // unknown type gives an empty buffer. The buffer also holds the record
    // as the descriptor lays it out, when that is larger.
    const std::int16_t length = c_rec_len(c_rt_idx(type_), db_);
    length_ = length > 0 ? length : 0;
    std::size_t size = static_cast<std::size_t>(length_);
    if (length_ > 0) {
        std::int16_t count = 0;
        std::int32_t described = 0;
        // The described size is used only when it lies in 1..0xFFFF, and the buffer takes the
        // larger of the two sizes.
        if (d_getDD(2, type_, &count, &described, nullptr, db_) == S_OKAY && described > 0 && described <= 0xFFFF)
            size = std::max(size, static_cast<std::size_t>(described));
    }
    // The buffer is zero-filled.
    buffer_.assign(size, 0);
}

void ucTable::SetRecordType(std::int16_t type)
{
    // S_INVREC returns the table to an empty state: no buffer, type 0, no name and no cached owner
    // or member tables.
    if (type == S_INVREC) {
        Clear();
        buffer_.clear();
        length_ = 0;
        type_ = 0;
        name_.clear();
        ownerTables_.clear();
        memberTables_.clear();
        return;
    }
    // The same type keeps its buffer and cached tables. A new type drops the cached tables, since
    // they belong to the old type.
    if (type == type_)
        return;
    ownerTables_.clear();
    memberTables_.clear();
    Describe(type);
}

// --- names ----------------------------------------------------------------------

void ucTable::LoadFields()
{
    // Only a member table built from an owner may take its type here, from the set's first member
    // entry. Any other table without a type raises S_INVREC.
    if (type_ <= 0) {
        if (!owner_)
            Raise(S_INVREC, __LINE__, "ucTable::LoadFields");
        const std::int16_t si = c_st_idx(set_);
        const std::int16_t member = c_mt_record(c_st_members(si, db_), db_);
        if (member < 0 || member >= c_size_rt(db_)) {
            const std::string set = SetNameOf(si);
            Refuse(text("Set '%s': its first member's record number %d is out of range", set.c_str(), member), __LINE__,
                   "ucTable::LoadFields");
        }
        Describe(static_cast<std::int16_t>(member + kRecordBase));
    }
    FieldMap& map = Fields();
    // Fields are loaded once per type, and a loaded map is reused.
    if (!map.empty())
        return;
    const std::int16_t rt = c_rt_idx(type_);
    if (rt < 0 || rt >= c_size_rt(db_))
        return; // not a record type of the dictionary: it has no fields
    const std::int32_t fields = c_size_fd(db_);
    const std::int32_t first = c_rt_fields(rt, db_);
    const std::int32_t total = c_rt_fdtot(rt, db_);
    const std::int16_t length = c_rec_len(rt, db_);
    // A range outside the dictionary, or more fields than DD_FIELDS_PER_RECORD, refuses the whole
    // record.
    if (total < 0 || (total > 0 && (first < 0 || first + total > fields)) || total > DD_FIELDS_PER_RECORD)
        Refuse(text("Record '%s': its fields %d..%d are out of range (the dictionary has %d fields)", name_.c_str(),
                    first, first + total - 1, static_cast<int>(std::max(fields, 0))),
               __LINE__, "ucTable::LoadFields");
    if (length < 0)
        Refuse(text("Record '%s': negative length %d", name_.c_str(), length), __LINE__, "ucTable::LoadFields");
    // Blob names and refused fields are kept per type, like the field maps.
    std::vector<std::string>& blobs = blobNames_[type_];
    auto& refused = refused_[type_];
    // A refused field is logged and kept with its fault text. An accepted one is described and
    // added, and blob-id fields are also listed in blobs.
    auto load = [&](std::int16_t index) {
        const std::string& fault = FieldFault(index);
        if (!fault.empty()) {
            // Left out; asking for it by name raises the fault.
            LogWrite("RecLink9 %s\n", fault.c_str());
            refused.emplace(FieldName(index), fault);
            return;
        }
        ucField f;
        f.table_ = this;
        f.Describe(index);
        if (f.Type() == DD_FT_BLOB_ID)
            blobs.push_back(f.Name());
        map.emplace(f.Name(), std::move(f));
    };
    for (std::int32_t pos = 0; pos < total; ++pos)
        load(static_cast<std::int16_t>(first + pos));
    // Compound keys follow the record's last field.
    const std::int16_t keys = c_size_kt(db_);
    // Continues past the last field only while each next index is named as a key in the key table,
    // and stops at the first one that is not.
    for (std::int32_t j = first + total; j >= 0 && j < fields; ++j) {
        bool named = false;
        for (std::int16_t k = 0; k < keys && !named; ++k)
            named = c_kt_key(k, db_) == j;
        if (!named)
            break;
        load(static_cast<std::int16_t>(j));
    }
}

// Never returns without a field: a refused name raises its own fault text, and an unknown name
// raises S_BADFIELD.
ucField& ucTable::GetElement(const char* name)
{
    LoadFields();
    FieldMap& map = Fields();
    const auto it = map.find(nameOrEmpty(name));
    if (it == map.end()) {
        const auto& refused = refused_[type_];
        const auto bad = refused.find(nameOrEmpty(name));
        if (bad != refused.end())
            Refuse(bad->second, __LINE__, "ucTable::GetElement");
        LogWrite("RecLink9 Error field name \"%s\" for record %s for session %hd\n", nameOrEmpty(name).c_str(),
                 name_.c_str(), session_);
        Raise(S_BADFIELD, __LINE__, "ucTable::GetElement");
    }
    return it->second;
}

bool ucTable::HasField(const char* name)
{
    LoadFields();
    return Fields().count(nameOrEmpty(name)) != 0;
}

std::size_t ucTable::FieldCount()
{
    LoadFields();
    return Fields().size();
}

// Searches only the record's own fields, not the compound keys after them, and compares full
// dotted names by ucNameLess equivalence. A missing name returns S_INVFLD and throws nothing.
std::int16_t ucTable::FieldIndex(const char* name)
{
    const std::string wanted = nameOrEmpty(name);
    const std::int16_t rt = c_rt_idx(type_);
    const std::int16_t first = c_rt_fields(rt, db_);
    const std::int16_t total = c_rt_fdtot(rt, db_);
    ucNameLess less;
    for (std::int16_t i = first; first >= 0 && i < first + total; ++i) {
        const std::string n = FieldName(i);
        if (!less(n, wanted) && !less(wanted, n))
            return i;
    }
    LogWrite("RecLink9 Table \"%s\" has no field \"%s\"\n", name_.c_str(), wanted.c_str());
    return S_INVFLD;
}

// Compound keys keep their plain name. Other fields get each enclosing group prefixed, found by
// walking back to the record's first field. Each later match goes in front, so INNER inside OUTER
// holding X gives INNER.X, then OUTER.INNER.X.
std::string ucTable::FieldName(std::int16_t index)
{
    const char* n = c_fd_name(index, db_, 0);
    std::string name = n ? n : "";
    if (c_fd_Type(index, db_) == DD_FT_COMPOUND_KEY)
        return name;
    const std::int16_t ptr = c_fd_ptr(index, db_);
    const std::int16_t first = c_rt_fields(c_fd_rec(index, db_), db_);
    for (std::int32_t i = index - 1; i >= first && i >= 0; --i) {
        const auto g = static_cast<std::int16_t>(i);
        if (c_fd_Type(g, db_) != 1)
            continue;
        const std::int32_t start = c_fd_ptr(g, db_);
        // A group encloses the field when the field's position lies within the group's start
        // through start plus length minus 1.
        if (ptr >= start && ptr <= start + c_fd_len(g, db_) - 1) {
            const char* gn = c_fd_name(g, db_, 0);
            name = std::string(gn ? gn : "") + "." + name;
        }
    }
    return name;
}

// Filled once. Sets are numbered in set-index order, separately as owned and member sets. A set
// listing the record in several member entries gets an ordinal for each entry, and a set both
// owned and joined appears in both maps.
void ucTable::LoadSets()
{
    if (!sets_.empty())
        return;
    const std::int16_t rt = c_rt_idx(type_);
    const std::int16_t count = c_size_st(db_);
    for (std::int16_t i = 0; i < count; ++i) {
        if (c_st_own_rt(i, db_) == rt) {
            sets_[SetNameOf(i)] = i;
            ownedSets_[ownedSets_.size()] = i;
        }
        const std::int32_t first = c_st_members(i, db_);
        const std::int32_t end = std::min<std::int32_t>(first + c_st_memtot(i, db_), c_size_mt(db_));
        for (std::int32_t m = std::max<std::int32_t>(first, 0); m < end; ++m)
            if (c_mt_record(static_cast<std::int16_t>(m), db_) == rt) {
                sets_[SetNameOf(i)] = i;
                memberSets_[memberSets_.size()] = i;
            }
    }
}

std::int16_t ucTable::SetIndexOf(const char* name)
{
    LoadSets();
    const auto it = sets_.find(nameOrEmpty(name));
    if (it != sets_.end())
        return it->second;
    LogWrite("RecLink9 Table \"%s\" has no set \"%s\"\n", name_.c_str(), nameOrEmpty(name).c_str());
    return S_INVSET;
}

std::string ucTable::SetNameOf(std::int16_t index)
{
    const char* n = c_st_name(index, db_, 0);
    // A null or empty set name is logged and returned as an empty text.
    if (!n || !*n) {
        LogWrite("RecLink9 Set by index %d has no name for session %d\n", index, session_);
        return {};
    }
    return n;
}

std::size_t ucTable::MemberSetCount()
{
    LoadSets();
    return memberSets_.size();
}

std::size_t ucTable::OwnedSetCount()
{
    LoadSets();
    return ownedSets_.size();
}

std::int16_t ucTable::MemberSetNumber(std::size_t ordinal)
{
    LoadSets();
    const auto it = memberSets_.find(ordinal);
    // Returns the set index plus kSetBase. An unknown ordinal gives S_INVSET plus the base.
    return static_cast<std::int16_t>((it == memberSets_.end() ? S_INVSET : it->second) + kSetBase);
}

std::int16_t ucTable::OwnedSetNumber(std::size_t ordinal)
{
    LoadSets();
    const auto it = ownedSets_.find(ordinal);
    return static_cast<std::int16_t>((it == ownedSets_.end() ? S_INVSET : it->second) + kSetBase);
}

std::int32_t ucTable::RecordCount()
{
    std::uint32_t count = 0;
    // A failed count gives 0, the same result as an empty record type.
    if (d_rectot(type_, &count, db_) != S_OKAY)
        return 0;
    return static_cast<std::int32_t>(count);
}

// Owner tables are cached per set. member_ is reset on every call, and the table is moved to the
// owner record whenever reposition_ is set.
ucTable& ucTable::Owner(std::int16_t set)
{
    auto it = ownerTables_.find(set);
    if (it == ownerTables_.end())
        it = ownerTables_.emplace(set, ucTable(set, this)).first;
    it->second.member_ = this;
    if (it->second.reposition_)
        it->second.MoveRecord(true, false);
    return it->second;
}

ucTable& ucTable::Member(std::int16_t set, const char* name, bool moveFirst)
{
    const std::string wanted = nameOrEmpty(name);
    auto it = memberTables_.find(set);
    // The cached member table is rebuilt when a different member name is asked for. An empty name
    // reuses whatever is cached.
    if (it == memberTables_.end() || (!wanted.empty() && wanted != it->second.name_)) {
        ucTable table(this, set, name);
        if (it == memberTables_.end())
            it = memberTables_.emplace(set, std::move(table)).first;
        else
            it->second = table;
    }
    it->second.owner_ = this;
    if (moveFirst)
        it->second.MoveRecord(true, false);
    return it->second;
}
