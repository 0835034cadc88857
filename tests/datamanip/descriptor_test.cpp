// Dictionary descriptors: sizes of the described data and the checks that a
// descriptor from the server must pass before it is cached.
#include <gtest/gtest.h>

#include <vector>

#include "datamanip/descriptor.h"

namespace {

using Items = std::vector<PL_ITEM>;
using zvk::rdm::descriptorIsValid;
using zvk::rdm::descriptorSize;

// Shorthand for the array flag: with it, an item's count gives the number of elements.
constexpr uint16_t A = PL_FLAG_ARRAY;
// Group-begin marker of type PL_STRUCT; begin(3, A) opens a group that repeats three times.
constexpr PL_ITEM begin(uint32_t count = 0, uint16_t flags = 0)
{
    return {count, PL_STRUCT, uint16_t(PL_FLAG_GROUP_BEGIN | flags)};
}
constexpr PL_ITEM end() { return {0, PL_STRUCT, PL_FLAG_GROUP_END}; }

// size is the expected byte count; -1 in the extent cases means the items form no group.
struct SizeCase {
    const char* name;
    Items items;
    int64_t size;
};

// A record lays a value out at the alignment of its type's class, but a
// block and a group marker align to one byte.
TEST(DescriptorTypeLayout, SizeAndAlignmentOfEveryType)
{
    struct Case {
        uint32_t type;
        uint32_t size;
        uint32_t align;
    };
    // Unknown types, including PL_MAX_TYPE + 1 and 0xFFFFFFFF, give size 0 and alignment 1;
    // DB_ADDR is 6 bytes aligned to 2 and the 16-byte type aligns to 4.
    const Case cases[] = {
        {0, 0, 1},          {PL_CHAR, 1, 1},   {PL_UCHAR, 1, 1},
        {PL_WCHAR, 2, 2},   {PL_SHORT, 2, 2},  {PL_USHORT, 2, 2},
        {PL_INT, 4, 4},     {PL_UINT, 4, 4},   {PL_LONG, 4, 4},
        {PL_ULONG, 4, 4},   {PL_FLOAT, 4, 4},  {PL_DOUBLE, 8, 8},
        {PL_DBADDR, 6, 2},  {PL_STRING, 1, 1}, {PL_WSTRING, 2, 2},
        {PL_BLOCK, 1, 1},   {PL_STRUCT, 0, 1}, {PL_INT64, 8, 8},
        {PL_UINT64, 8, 8},  {PL_BIN16, 16, 4}, {PL_MAX_TYPE + 1, 0, 1},
        {0xFFFFFFFF, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const zvk::rdm::TypeLayout layout = zvk::rdm::typeLayout(c.type);
        EXPECT_EQ(layout.size, c.size);
        EXPECT_EQ(layout.align, c.align);
    }
}

TEST(DescriptorSize, LaysOutItemsWithoutTailPadding)
{
    // Worked examples: {short, double} is 2 bytes padded to 8 plus 8 = 16, while {double, short}
    // ends at 10 with no tail padding; {char, {short, char}[3]} is 1, padded to 2, then three
    // 3-byte elements = 11.
    const SizeCase cases[] = {
        {"long", {{0, PL_LONG, 0}}, 4},
        {"char[33]", {{33, PL_CHAR, A}}, 33},
        {"long[3] one item", {{3, PL_LONG, A}}, 12},
        {"{char[10], long}", {begin(), {10, PL_CHAR, A}, {0, PL_LONG, 0}, end()}, 16},
        {"{short, double}", {begin(), {0, PL_SHORT, 0}, {0, PL_DOUBLE, 0}, end()}, 16},
        {"{double, short}", {begin(), {0, PL_DOUBLE, 0}, {0, PL_SHORT, 0}, end()}, 10},
        {"{char, {short, char}[3]}",
         {begin(), {0, PL_CHAR, 0}, begin(3, A), {0, PL_SHORT, 0}, {0, PL_CHAR, 0}, end(), end()},
         11},
        {"{char, {double}} aligns the nested start to 8",
         {begin(), {0, PL_CHAR, 0}, begin(), {0, PL_DOUBLE, 0}, end(), end()},
         16},
        {"{char, DB_ADDR} record address aligns to 2", {begin(), {0, PL_CHAR, 0}, {0, PL_DBADDR, 0}, end()}, 8},
        {"{char, 16-byte} aligns to 4", {begin(), {0, PL_CHAR, 0}, {0, PL_BIN16, 0}, end()}, 20},
        {"{short, char}[4] outer array without tail padding",
         {begin(4, A), {0, PL_SHORT, 0}, {0, PL_CHAR, 0}, end()},
         12},
        {"empty group", {begin(), end()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every size case must also pass the validity check with a block of exactly its items.
        EXPECT_TRUE(descriptorIsValid(c.items.data(), c.items.size(), c.items.size() * sizeof(PL_ITEM)));
        EXPECT_EQ(descriptorSize(c.items.data(), c.items.size()), c.size);
    }
}

// Where the last member of one record ends in the packed layout, which
// rounds a nested group up to its alignment and aligns a block to 8.
TEST(DescriptorExtent, EndsAtTheLastMemberOfThePackedLayout)
{
    // Unlike descriptorSize, a nested group is rounded up to its alignment before the next member:
    // {char, {short, char}, char} is 1, padded to 2, plus 3 = 5, rounded to 6, plus 1 = 7. For
    // {char, {short, char}[3]} only the elements before the last are rounded, 2 + 4 + 4 + 3 = 13.
    const SizeCase cases[] = {
        {"{char, long, short}", {begin(), {0, PL_CHAR, 0}, {0, PL_LONG, 0}, {0, PL_SHORT, 0}, end()}, 10},
        {"{char, {short, char}, char}",
         {begin(), {0, PL_CHAR, 0}, begin(), {0, PL_SHORT, 0}, {0, PL_CHAR, 0}, end(), {0, PL_CHAR, 0}, end()},
         7},
        {"{char, {short, char}[3]}",
         {begin(), {0, PL_CHAR, 0}, begin(3, A), {0, PL_SHORT, 0}, {0, PL_CHAR, 0}, end(), end()},
         13},
        {"{double, short}", {begin(), {0, PL_DOUBLE, 0}, {0, PL_SHORT, 0}, end()}, 10},
        {"{char, block[3]} a block aligns to 8", {begin(), {0, PL_CHAR, 0}, {3, PL_BLOCK, A}, end()}, 11},
        {"empty group", {begin(), end()}, 0},
        {"one item is no group", {{0, PL_LONG, 0}}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zvk::rdm::packedExtent(c.items.data(), c.items.size()), c.size);
    }
}

struct BadCase {
    const char* name;
    Items items;
    size_t blockBytes; // 0: exactly the items
};

TEST(DescriptorCheck, RejectsMalformedDescriptors)
{
    const BadCase cases[] = {
        {"no items", {}, 0},
        {"block shorter than the items", {begin(), {0, PL_LONG, 0}, end()}, 3 * sizeof(PL_ITEM) - 1},
        {"type 0", {{0, PL_NOTYPE, 0}}, 0},
        {"type 20", {{0, 20, 0}}, 0},
        {"one group marker alone", {begin()}, 0},
        {"no opening group", {{0, PL_LONG, 0}, {0, PL_LONG, 0}}, 0},
        {"no closing group", {begin(), {0, PL_LONG, 0}, {0, PL_LONG, 0}}, 0},
        {"group end inside before the last", {begin(), end(), {0, PL_LONG, 0}, end()}, 0},
        {"nested two deep", {begin(), begin(), begin(), {0, PL_CHAR, 0}, end(), end(), end()}, 0},
        {"nested group not closed", {begin(), begin(), {0, PL_CHAR, 0}, end()}, 0},
        {"group flags on a plain type", {begin(), {0, PL_LONG, PL_FLAG_GROUP_BEGIN}, end()}, 0},
        {"group marker with both flags", {begin(), {0, PL_STRUCT, 24}, end()}, 0},
        {"unknown flag", {{0, PL_LONG, 0x40}}, 0},
        {"array of nested groups with no element", {begin(), begin(0, A), {0, PL_CHAR, 0}, end(), end()}, 0},
        {"size past 31 bits", {{0xFFFFFFFFu, PL_DOUBLE, A}}, 0},
        {"outer array past 31 bits", {begin(0x80000000u, A), {0, PL_SHORT, 0}, end()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A blockBytes of 0 checks the items against a block of exactly their size, so only the
        // short-block case tests the byte count.
        const size_t bytes = c.blockBytes ? c.blockBytes : c.items.size() * sizeof(PL_ITEM);
        EXPECT_FALSE(descriptorIsValid(c.items.data(), c.items.size(), bytes));
    }
}

} // namespace
