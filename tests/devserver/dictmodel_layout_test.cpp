// The dictionary model's record layout: made once, read by the rows, the
// descriptors and the record store alike.
#include "devserver/dictmodel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

using zvk::dev::DictionaryModel;
using zvk::dev::KeyPart;
using zvk::dev::ModelField;

// FLAG char, a group of CODE long and PART short, then compound keys.
DictionaryModel taskModel(std::vector<ModelField> keys)
{
    DictionaryModel m;
    m.name = "TASKS";
    m.files = {{"task.dat", 'd', 1, 32, 512, 0}};
    std::vector<ModelField> fields = {
        {"FLAG", PL_CHAR}, {"BOTH", PL_SHORT, 0, 'n', 1, 0, 2}, {"CODE", PL_LONG}, {"PART", PL_SHORT}};
    fields.insert(fields.end(), keys.begin(), keys.end());
    m.records = {{"TASK", 0, fields}};
    return m;
}

TEST(DictModelLayout, CompoundKeysLayTheirComponentsOutAsAStructure)
{
    const DictionaryModel m = taskModel({{"CP", PL_LONG, 0, 'u', 2, 0, 0, {2, 3}},
                                         {"PC", PL_LONG, 0, 'd', 2, 0, 0, {3, 2}},
                                         {"FC", PL_LONG, 0, 'd', 2, 0, 0, {0, 2}}});
    const auto& layout = m.layout(0);
    EXPECT_EQ(layout.size, 10u) << "FLAG at 0, CODE at 4, PART at 8";
    const struct {
        std::size_t position;
        std::uint32_t offset, length;
        std::uint8_t type;
        std::vector<KeyPart> parts;
    } cases[] = {
        {0, 0, 1, 3, {{0, 1, 0}}},
        {1, 4, 6, 1, {{4, 6, 0}}}, // the group spans CODE and PART
        {2, 4, 4, 7, {{4, 4, 0}}},
        {3, 8, 2, 5, {{8, 2, 0}}},
        {4, 4, 6, 2, {{4, 4, 0}, {8, 2, 4}}}, // CODE then PART
        {5, 8, 8, 2, {{8, 2, 0}, {4, 4, 4}}}, // PART, then CODE aligned to 4
        {6, 0, 8, 2, {{0, 1, 0}, {4, 4, 4}}}, // FLAG, then CODE aligned to 4
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        const auto& f = layout.fields.at(c.position);
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.keyParts, c.parts);
        // The dictionary rows say the same.
        const DICT_FD row = m.fd(c.position);
        EXPECT_EQ(row.len, static_cast<std::int16_t>(c.length));
        EXPECT_EQ(row.ptr, static_cast<std::int16_t>(DictionaryModel::kRecordData + c.offset));
        EXPECT_EQ(row.type, c.type);
    }
    EXPECT_EQ(m.rt(0).len, DictionaryModel::kRecordData + 10);
}

TEST(DictModelLayout, MadeOnceAndACopyMakesItsOwn)
{
    const DictionaryModel m = taskModel({});
    const auto* first = &m.layout(0);
    EXPECT_EQ(&m.layout(0), first) << "kept, not made again per call";
    m.fd(2);
    m.rt(0);
    EXPECT_EQ(&m.layout(0), first);

    const DictionaryModel copy = m;
    EXPECT_NE(&copy.layout(0), first);
    EXPECT_EQ(copy.layout(0).size, first->size);
    EXPECT_THROW(m.layout(1), std::out_of_range);
}

} // namespace
