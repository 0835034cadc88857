// The dictionary of a database as the development server answers it:
// function 31 of "_qvrdm" (inputs [sub-function (short), row index (short),
// db handle (unsigned long)]; result 0 and one block, the row in this
// machine's layout), and, from the same records and fields, the descriptors
// of function 109 (record type id 10000 + record index, field id record
// index x 1000 + position). Record data begins at kRecordData in the record
// row; a field's ptr is that plus its offset laid out as descriptors are, so
// record lengths, field offsets and descriptor sizes agree.
//
// Sub-functions: 0 sizes, 1 ft, 2 rt, 3 fd, 4 st, 5 mt, 6 srt, 7 kt, 8 the
// record sizes (one long per record), 9 the field sizes (one unsigned short
// per field), 10 a file's statistics head, 12 a page-zero block. A row index
// out of range is answered with -33 (S_INVNUM). A test can replace any
// answer with raw bytes or a result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devserver/contract.h"
#include "devserver/dictionary.h"
#include "zkdict32.h"

namespace zvk::dev {

struct ModelField {
    std::string name;
    int type = PL_LONG;      // value type of the descriptor item
    std::uint32_t count = 0; // array elements; 0 for a single value
    char key = 'n';          // 'n': not a key
    // The dictionary's field type code (1..36); 0 takes the code of `type`.
    // 1, a grouped field, takes no bytes of its own: it spans the next
    // `members` fields. 2, a compound key, takes no bytes of the record: its
    // value is its `components` (positions in the record) one after another.
    std::uint8_t dictType = 0;
    std::uint32_t count2 = 0; // second dimension of a two-dimensional array
    std::uint32_t members = 0;
    std::vector<std::int16_t> components = {};
};

struct ModelRecord {
    std::string name;
    std::int16_t file = 0;
    std::vector<ModelField> fields;
};

struct ModelFile {
    std::string name;
    std::int8_t type = 'd';
    std::int16_t slots = 0;
    std::int16_t slsize = 0;
    std::int16_t pgsize = 0;
    std::uint16_t statEntries = 0; // the statistics head's entry count
};

struct ModelMember {
    std::int16_t record = 0;
    std::vector<std::int16_t> sortFields; // field indices
};

struct ModelSet {
    std::string name;
    std::int16_t order = 'f';
    std::int16_t owner = 0; // record index
    std::vector<ModelMember> members;
};

// One piece of a key value: where it lies in the record data and in the
// key value a find sends.
struct KeyPart {
    std::uint32_t recordOffset = 0;
    std::uint32_t length = 0;
    std::uint32_t keyOffset = 0;

    bool operator==(const KeyPart&) const = default;
};

// A field laid out as descriptors are. A group spans its members; a
// compound key starts at its first component and is as long as a structure
// of its components.
struct FieldLayout {
    std::uint32_t offset = 0; // in the record data
    std::uint32_t length = 0;
    std::uint8_t type = 0; // the dictionary type code (1..36)
    // The field's value as a key: the field itself, or a compound key's
    // components laid out as the structure of them that a find sends.
    std::vector<KeyPart> keyParts;
};

struct RecordLayout {
    std::uint32_t size = 0; // the record data, no tail padding
    std::vector<FieldLayout> fields;
};

class DictionaryModel {
public:
    static constexpr std::int16_t kFunction = 31;
    static constexpr std::int16_t kRecordData = 8;

    std::string name;
    std::vector<ModelFile> files;
    std::vector<ModelRecord> records;
    std::vector<ModelSet> sets;

    DictionaryModel();

    // Builds the rows and descriptors and registers function 31 (and the
    // descriptors on `schema`, which must be installed on the server too).
    void install(RpcServer& server, DictionarySchema& schema);

    // Replaces the answer to (sub-function, index): raw bytes as the block,
    // or a result without outputs. Applies after install too.
    void setRaw(std::int16_t sub, std::int16_t index, std::vector<std::uint8_t> bytes);
    void setResult(std::int16_t sub, std::int16_t index, std::int16_t result);
    void clearOverrides();

    // The rows as built by install().
    DICT_SIZES sizes() const;
    DICT_RT rt(std::size_t i) const;
    DICT_FD fd(std::size_t i) const;
    // The layout of a record, made for all records at the first call and
    // kept: fill files, records and sets before anything is laid out (a copy
    // of the model lays itself out again). The rows, the descriptors and the
    // record store all read it.
    const RecordLayout& layout(std::size_t record) const;
    // Readings of layout(): a record's byte size, a field's offset, length
    // and dictionary type code (1..36).
    std::int32_t recordSize(std::size_t record) const;
    std::int32_t fieldOffset(std::size_t record, std::size_t position) const;
    std::int32_t fieldLength(std::size_t record, std::size_t position) const;
    std::uint8_t fieldType(std::size_t record, std::size_t position) const;

private:
    struct Answer {
        std::int16_t result = 0;
        std::optional<std::vector<std::uint8_t>> block;
    };
    struct State {
        std::mutex mutex;
        std::map<std::pair<std::int16_t, std::int16_t>, Answer> answers;
        std::map<std::pair<std::int16_t, std::int16_t>, Answer> overrides;
    };
    std::shared_ptr<State> state_;

    // Made once, under its mutex; a copy starts empty.
    struct LayoutCache {
        LayoutCache() = default;
        LayoutCache(const LayoutCache&) {}
        LayoutCache& operator=(const LayoutCache&) = delete;
        std::mutex mutex;
        bool made = false;
        std::vector<RecordLayout> records;
    };
    mutable LayoutCache layouts_;
};

} // namespace zvk::dev
