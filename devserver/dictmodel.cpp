/*
 * Turns the model's files, records, fields and sets into dictionary rows and descriptor items, and
 * serves them. layOut places each stored field at its type's alignment, stretches each group over
 * its members, and lays each compound key out as a structure of its components. layout() does this
 * once for all records and caches the result; sizes, rt, fd, the descriptors and the row answers
 * all read it. install builds every answer into a map keyed by (sub-function, index), passes the
 * descriptors to the schema, and registers function 31, whose handler checks test overrides before
 * the built answers.
 */
#include "devserver/dictmodel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "runtime/pltypes.h"
#include "zkrdm32.h"

namespace zvk::dev {

namespace {

// Element size, alignment and dictionary field code of one descriptor item type.
struct TypeLayout {
    std::uint32_t size;
    std::uint32_t align;
    std::uint8_t dictType; // field type code of the dictionary
};

// The dictionary's field type code of a descriptor item's type, 0 for a
// type that no field has.
std::uint8_t dictTypeOf(int type)
{
    switch (type) {
    case PL_CHAR:
        return DD_FT_CHAR;
    case PL_UCHAR:
        return DD_FT_UCHAR;
    case PL_WCHAR:
        return DD_FT_WCHAR;
    case PL_SHORT:
        return DD_FT_SHORT;
    case PL_USHORT:
        return DD_FT_USHORT;
    case PL_INT:
    case PL_LONG:
        return DD_FT_LONG;
    case PL_UINT:
    case PL_ULONG:
        return DD_FT_ULONG;
    case PL_FLOAT:
        return DD_FT_FLOAT;
    case PL_DOUBLE:
        return DD_FT_DOUBLE;
    case PL_DBADDR:
        return DD_FT_DB_ADDR;
    case PL_INT64:
        return DD_FT_INT64;
    case PL_UINT64:
        return DD_FT_UINT64;
    case PL_BIN16:
        return DD_FT_GUID;
    default:
        return DD_FT_UNKNOWN;
    }
}

// A field's element size and alignment from the type table; a type that
// no field has takes one byte.
TypeLayout layoutOf(int type)
{
    // Types that map to no field code get size 1 and alignment 1, so the type table is read only
    // for types that do map to a code.
    const std::uint8_t dictType = dictTypeOf(type);
    if (dictType == DD_FT_UNKNOWN)
        return {1, 1, DD_FT_UNKNOWN};
    const auto t = static_cast<std::uint32_t>(type);
    return {pltypes::kRows[t].size, pltypes::alignment(t), dictType};
}

// Rounds up to a multiple of align, which must be nonzero: offset 5 with align 4 gives (5+3)/4*4 =
// 8, and offset 8 stays 8.
std::uint32_t alignUp(std::uint32_t offset, std::uint32_t align) { return (offset + align - 1) / align * align; }

std::uint32_t fieldBytes(const ModelField& f)
{
    // A dimension of 0 counts as 1. An element of 4 bytes with count 3 and count2 2 takes 4 × 3 ×
    // 2 = 24 bytes.
    return layoutOf(f.type).size * (f.count ? f.count : 1) * (f.count2 ? f.count2 : 1);
}

// A field that takes bytes of the record (not a group or a compound key).
bool stored(const ModelField& f) { return f.dictType != DD_FT_GROUP && f.dictType != DD_FT_COMPOUND_KEY; }

// The record's fields and size (no tail padding). A group spans its
// members; a compound key lays its components out as a structure of them
// would be.
RecordLayout layOut(const ModelRecord& r)
{
    // First pass: stored fields get offsets and lengths in order. Second pass: groups are
    // stretched over their members. Third pass: each field gets its key parts.
    RecordLayout layout;
    std::vector<FieldLayout>& places = layout.fields;
    places.resize(r.fields.size());
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        const ModelField& f = r.fields[i];
        // An explicit dictType wins; otherwise the code comes from the item type.
        places[i].type = f.dictType ? f.dictType : layoutOf(f.type).dictType;
        // Groups and compound keys keep offset and length 0 here and do not advance `at`.
        if (!stored(f))
            continue;
        // After a 1-byte field at 0, a field with alignment 4 moves `at` from 1 to 4 and gets
        // offset 4.
        at = alignUp(at, layoutOf(f.type).align);
        places[i].offset = at;
        places[i].length = fieldBytes(f);
        at += fieldBytes(f);
    }
    // The size is the end of the last stored field, with no rounding to the largest alignment.
    layout.size = at;
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        const ModelField& f = r.fields[i];
        // A group at i spans fields i+1 through i+members, clamped to the last field. It takes the
        // offset of field i+1 and ends where the last member ends, including any padding between
        // members. A group at position 2 with members 2 spans fields 3 and 4.
        if (f.dictType == DD_FT_GROUP && i + 1 < r.fields.size()) {
            const std::size_t last = std::min(r.fields.size() - 1, i + f.members);
            places[i].offset = places[i + 1].offset;
            places[i].length = places[last].offset + places[last].length - places[i].offset;
        }
    }
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
        const ModelField& f = r.fields[i];
        FieldLayout& place = places[i];
        // Any field that is not a compound key is a key of one part: its own bytes, at key offset
        // 0.
        if (f.dictType != DD_FT_COMPOUND_KEY) {
            place.keyParts.push_back({place.offset, place.length, 0});
            continue;
        }
        // Each component is aligned inside the key by its own type's alignment. A 2-byte component
        // with alignment 2 followed by a 4-byte one with alignment 4 gets key offsets 0 and 4, so
        // the key length is 8.
        std::uint32_t length = 0;
        for (std::int16_t c : f.components) {
            // at() throws out_of_range for a component position outside the record.
            const FieldLayout& part = places.at(static_cast<std::size_t>(c));
            length = alignUp(length, layoutOf(r.fields[static_cast<std::size_t>(c)].type).align);
            place.keyParts.push_back({part.offset, part.length, length});
            length += part.length;
        }
        // The key starts at its first component's record offset. With no components it keeps its
        // offset and gets length 0.
        if (!place.keyParts.empty())
            place.offset = place.keyParts.front().recordOffset;
        place.length = length;
    }
    return layout;
}

// The descriptor item of a stored field.
PL_ITEM itemOf(const ModelField& f)
{
    // A count of 0 stays a single value with no array flag, even when count2 is set. Count 3 with
    // count2 2 gives an array item of 6 elements.
    const std::uint32_t count = f.count * (f.count2 ? f.count2 : 1);
    return PL_ITEM{count, static_cast<std::uint32_t>(f.type), static_cast<std::uint16_t>(count ? PL_FLAG_ARRAY : 0)};
}

// The descriptor of a field: one item, or a group of the members or
// components.
std::vector<PL_ITEM> descriptorOf(const ModelRecord& r, std::size_t pos)
{
    const ModelField& f = r.fields[pos];
    if (stored(f))
        return {itemOf(f)};
    // A group or compound key is described as the items of its parts, between a group-begin and a
    // group-end PL_STRUCT item.
    std::vector<PL_ITEM> items{{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}};
    if (f.dictType == DD_FT_COMPOUND_KEY) {
        for (std::int16_t c : f.components)
            items.push_back(itemOf(r.fields.at(static_cast<std::size_t>(c))));
    } else {
        // Takes the next `members` fields, stopping at the end of the record. Groups and compound
        // keys among them add no item.
        for (std::size_t k = pos + 1; k < r.fields.size() && k <= pos + f.members; ++k)
            if (stored(r.fields[k]))
                items.push_back(itemOf(r.fields[k]));
    }
    items.push_back({0, PL_STRUCT, PL_FLAG_GROUP_END});
    return items;
}

void putName(char (&names)[3][32], const std::string& name)
{
    // Fills three name slots: the name, the name with "#1" and the name with "#2", each cut to 31
    // characters. strncpy pads shorter names with zeros, and callers zero the row first, so the
    // last byte stays zero.
    const std::string variants[3] = {name, name + "#1", name + "#2"};
    for (int i = 0; i < 3; ++i)
        std::strncpy(names[i], variants[i].c_str(), sizeof names[i] - 1);
}

template <class T>
std::vector<std::uint8_t> bytesOf(const T& value)
{
    // The object's bytes in this machine's layout.
    std::vector<std::uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

template <class T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values)
{
    // The elements' bytes, one after another. memcpy is skipped for an empty vector.
    std::vector<std::uint8_t> b(values.size() * sizeof(T));
    if (!values.empty())
        std::memcpy(b.data(), values.data(), b.size());
    return b;
}

} // namespace

DictionaryModel::DictionaryModel() : state_(std::make_shared<State>()) {}

const RecordLayout& DictionaryModel::layout(std::size_t record) const
{
    // The first call lays out every record. Records changed after that are not laid out again.
    // at() throws for a record index out of range.
    std::lock_guard lock(layouts_.mutex);
    if (!layouts_.made) {
        layouts_.records.reserve(records.size());
        for (const ModelRecord& r : records)
            layouts_.records.push_back(layOut(r));
        layouts_.made = true;
    }
    return layouts_.records.at(record);
}

std::int32_t DictionaryModel::recordSize(std::size_t record) const
{
    return static_cast<std::int32_t>(layout(record).size);
}

std::int32_t DictionaryModel::fieldOffset(std::size_t record, std::size_t position) const
{
    return static_cast<std::int32_t>(layout(record).fields.at(position).offset);
}

std::int32_t DictionaryModel::fieldLength(std::size_t record, std::size_t position) const
{
    return static_cast<std::int32_t>(layout(record).fields.at(position).length);
}

std::uint8_t DictionaryModel::fieldType(std::size_t record, std::size_t position) const
{
    return layout(record).fields.at(position).type;
}

DICT_SIZES DictionaryModel::sizes() const
{
    // keys counts one for every field whose key is not 'n', plus one for each component of each
    // compound key. This is the same number of kt rows that install answers. All sums are narrowed
    // to short.
    DICT_SIZES s{};
    std::strncpy(s.name, name.c_str(), DICT_NAME_LEN - 1);
    s.ft = static_cast<std::int16_t>(files.size());
    s.rt = static_cast<std::int16_t>(records.size());
    std::int16_t fields = 0, members = 0, sorts = 0, keys = 0;
    for (const ModelRecord& r : records) {
        fields = static_cast<std::int16_t>(fields + r.fields.size());
        for (const ModelField& f : r.fields)
            keys = static_cast<std::int16_t>(keys + (f.key != 'n') +
                                             (f.dictType == DD_FT_COMPOUND_KEY ? f.components.size() : 0));
    }
    for (const ModelSet& st : sets) {
        members = static_cast<std::int16_t>(members + st.members.size());
        for (const ModelMember& m : st.members)
            sorts = static_cast<std::int16_t>(sorts + m.sortFields.size());
    }
    s.fd = fields;
    s.st = static_cast<std::int16_t>(sets.size());
    s.mt = members;
    s.srt = sorts;
    s.kt = keys;
    return s;
}

DICT_RT DictionaryModel::rt(std::size_t i) const
{
    // first is the record's first field in the numbering that runs across all records. With
    // records of 3 and 5 fields, record 2 starts at field 8.
    std::int16_t first = 0;
    for (std::size_t k = 0; k < i; ++k)
        first = static_cast<std::int16_t>(first + records.at(k).fields.size());
    const ModelRecord& r = records.at(i);
    DICT_RT row{};
    row.file = r.file;
    row.data = kRecordData;
    // The length covers the kRecordData head plus the record data, so a record of 12 bytes gives
    // 20.
    row.len = static_cast<std::int16_t>(kRecordData + recordSize(i));
    row.fields = first;
    row.fdtot = static_cast<std::int16_t>(r.fields.size());
    putName(row.name, r.name);
    return row;
}

DICT_FD DictionaryModel::fd(std::size_t index) const
{
    // seen is the field's index across all records. keyNumber counts the key fields before it, so
    // keyno is the 1-based rank among key fields. An index past the last field gets a zeroed row.
    std::size_t seen = 0;
    std::uint16_t keyNumber = 0;
    for (std::size_t ri = 0; ri < records.size(); ++ri) {
        const ModelRecord& r = records[ri];
        for (std::size_t pos = 0; pos < r.fields.size(); ++pos, ++seen) {
            const ModelField& f = r.fields[pos];
            if (seen != index) {
                keyNumber = static_cast<std::uint16_t>(keyNumber + (f.key != 'n'));
                continue;
            }
            DICT_FD row{};
            row.key = static_cast<std::int8_t>(f.key);
            row.type = fieldType(ri, pos);
            row.len = static_cast<std::int16_t>(fieldLength(ri, pos));
            row.dim[0] = static_cast<std::int16_t>(f.count);
            row.dim[1] = static_cast<std::int16_t>(f.count2);
            if (f.key != 'n') {
                // The key file number is the record's file index plus one.
                row.keyfile = static_cast<std::uint16_t>(r.file + 1);
                row.keyno = static_cast<std::uint16_t>(keyNumber + 1);
            }
            // ptr is the field's offset plus the record data start: offset 4 gives 12.
            row.ptr = static_cast<std::int16_t>(kRecordData + fieldOffset(ri, pos));
            row.rec = static_cast<std::int16_t>(ri);
            putName(row.name, f.name);
            return row;
        }
    }
    return DICT_FD{};
}

void DictionaryModel::install(RpcServer& server, DictionarySchema& schema)
{
    using Key = std::pair<std::int16_t, std::int16_t>;
    // The answers are built in a local map and moved into the shared state under the lock in one
    // step, so the handler never sees a half-built set.
    std::map<Key, Answer> answers;
    auto answer = [&](std::int16_t sub, std::int16_t index, std::vector<std::uint8_t> block) {
        answers[Key{sub, index}] = Answer{0, std::move(block)};
    };

    const DICT_SIZES s = sizes();
    answer(DICT_SUB_SIZES, 0, bytesOf(s));
    // Each file gets its ft row and its statistics head, both at the file's index.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ModelFile& f = files[i];
        DICT_FT row{};
        std::strncpy(row.name, f.name.c_str(), sizeof row.name - 1);
        row.type = f.type;
        row.slots = f.slots;
        row.slsize = f.slsize;
        row.pgsize = f.pgsize;
        answer(DICT_SUB_FT, static_cast<std::int16_t>(i), bytesOf(row));
        FILE_STAT head{};
        head.count = f.statEntries;
        answer(DICT_SUB_FS, static_cast<std::int16_t>(i), bytesOf(head));
    }

    std::vector<std::int32_t> recordSizes;
    std::vector<std::uint16_t> fieldSizes;
    // fieldIndex numbers fields across all records, as fd does. keyIndex numbers kt rows: the key
    // fields in order, and after each record's fields, that record's compound-key components.
    std::int16_t fieldIndex = 0;
    std::int16_t keyIndex = 0;
    for (std::size_t ri = 0; ri < records.size(); ++ri) {
        const ModelRecord& r = records[ri];
        answer(DICT_SUB_RT, static_cast<std::int16_t>(ri), bytesOf(rt(ri)));
        recordSizes.push_back(recordSize(ri));

        // The record type's descriptor is one group holding the items of its stored fields.
        std::vector<PL_ITEM> items{{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}};
        for (std::size_t pos = 0; pos < r.fields.size(); ++pos, ++fieldIndex) {
            const ModelField& f = r.fields[pos];
            if (stored(f))
                items.push_back(itemOf(f));
            // Field ids step by DD_FIELDS_PER_RECORD per record, then add the position.
            schema.set(DD_KIND_FIELD, static_cast<std::int32_t>(ri * DD_FIELDS_PER_RECORD + pos), descriptorOf(r, pos));
            const DICT_FD row = fd(static_cast<std::size_t>(fieldIndex));
            answer(DICT_SUB_FD, fieldIndex, bytesOf(row));
            fieldSizes.push_back(static_cast<std::uint16_t>(row.len));
            if (f.key != 'n') {
                // The kt row holds its own index, the field's global index and the field's ptr.
                const DICT_KT key{keyIndex, fieldIndex, row.ptr, 0};
                answer(DICT_SUB_KT, keyIndex++, bytesOf(key));
            }
        }
        // The components of the record's compound keys.
        const std::int16_t firstField = static_cast<std::int16_t>(fieldIndex - r.fields.size());
        for (std::size_t pos = 0; pos < r.fields.size(); ++pos) {
            const ModelField& f = r.fields[pos];
            if (f.dictType != DD_FT_COMPOUND_KEY)
                continue;
            for (std::int16_t c : f.components) {
                // A component position inside the record becomes a global field index. The kt row
                // pairs the compound key's global index with the component's index and ptr.
                const auto component = static_cast<std::int16_t>(firstField + c);
                const DICT_KT key{static_cast<std::int16_t>(firstField + pos), component, fd(component).ptr, 0};
                answer(DICT_SUB_KT, keyIndex++, bytesOf(key));
            }
        }
        items.push_back({0, PL_STRUCT, PL_FLAG_GROUP_END});
        schema.set(DD_KIND_RECORD, static_cast<std::int32_t>(DD_RECORD_BASE + ri), items);
    }
    // The record sizes and the field sizes are single blocks at index 0, in record and field
    // order.
    answer(DICT_SUB_REC_SIZES, 0, bytesOf(recordSizes));
    answer(DICT_SUB_FLD_SIZES, 0, bytesOf(fieldSizes));

    std::int16_t memberIndex = 0;
    std::int16_t sortIndex = 0;
    for (std::size_t si = 0; si < sets.size(); ++si) {
        const ModelSet& st = sets[si];
        DICT_ST row{};
        row.order = st.order;
        row.own_rt = st.owner;
        // Set si gets owner ptr 4×si, and its members get 4×si+2: set 1 gets 4 and 6.
        row.own_ptr = static_cast<std::int16_t>(4 * si);
        // members is the index of the set's first mt row. mt and srt rows are numbered across all
        // sets, so each member points at its first sort row.
        row.members = memberIndex;
        row.memtot = static_cast<std::int16_t>(st.members.size());
        putName(row.name, st.name);
        answer(DICT_SUB_ST, static_cast<std::int16_t>(si), bytesOf(row));
        for (const ModelMember& m : st.members) {
            const DICT_MT member{m.record, static_cast<std::int16_t>(4 * si + 2), sortIndex,
                                 static_cast<std::int16_t>(m.sortFields.size())};
            answer(DICT_SUB_MT, memberIndex++, bytesOf(member));
            for (std::int16_t field : m.sortFields)
                answer(DICT_SUB_SRT, sortIndex++, bytesOf(DICT_SRT{field, 0}));
        }
    }
    // Page zero is 64 bytes with the values 0 through 63.
    std::vector<std::uint8_t> pageZero(64);
    for (std::size_t i = 0; i < pageZero.size(); ++i)
        pageZero[i] = static_cast<std::uint8_t>(i);
    answer(DICT_SUB_PZ, 0, pageZero);

    {
        std::lock_guard lock(state_->mutex);
        // Replaces any answers of an earlier install. Overrides are kept.
        state_->answers = std::move(answers);
    }
    std::shared_ptr<State> state = state_;
    server.on(RpcServer::kQvrdm, kFunction, [state](const Call& call, Reply& reply) {
        if (call.values.size() < 3) {
            reply.status = S_PARMEND;
            return;
        }
        // A missing or non-integer input reads as -1. That key is never built, so it is answered
        // with S_INVNUM.
        const Key key{static_cast<std::int16_t>(call.values[0].integer().value_or(-1)),
                      static_cast<std::int16_t>(call.values[1].integer().value_or(-1))};
        Answer a{S_INVNUM, std::nullopt};
        {
            std::lock_guard lock(state->mutex);
            // An override takes precedence over the built answer. A key found in neither map gets
            // S_INVNUM and no block.
            if (const auto it = state->overrides.find(key); it != state->overrides.end())
                a = it->second;
            else if (const auto found = state->answers.find(key); found != state->answers.end())
                a = found->second;
        }
        reply.result = a.result;
        if (a.block)
            reply.addBlock(*a.block);
    });
}

void DictionaryModel::setRaw(std::int16_t sub, std::int16_t index, std::vector<std::uint8_t> bytes)
{
    std::lock_guard lock(state_->mutex);
    // Result 0 with exactly these bytes as the block.
    state_->overrides[{sub, index}] = Answer{0, std::move(bytes)};
}

void DictionaryModel::setResult(std::int16_t sub, std::int16_t index, std::int16_t result)
{
    std::lock_guard lock(state_->mutex);
    // This result with no block.
    state_->overrides[{sub, index}] = Answer{result, std::nullopt};
}

void DictionaryModel::clearOverrides()
{
    std::lock_guard lock(state_->mutex);
    state_->overrides.clear();
}

} // namespace zvk::dev
