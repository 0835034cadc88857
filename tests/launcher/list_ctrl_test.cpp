// The sortable list control's model: records per row, sorting by kind,
// header clicks, row colours and the state kept in the profile.
#include <gtest/gtest.h>

#include <map>

#include "launcher/ui/list_ctrl.h"
#include "support/scratch_dir.h"

namespace zvk::launcher {
namespace {

// Collects the texts of column c from top to bottom, so the row order after a sort can be compared
// as one vector.
std::vector<std::string> column(const TListCtrl& list, int c)
{
    std::vector<std::string> out;
    for (int row = 0; row < list.itemCount(); ++row)
        out.push_back(list.itemText(row, c));
    return out;
}

// Rows of (first cell, cell of column 1); the first cell tells rows apart.
TListCtrl listOf(int kind, const std::vector<std::pair<std::string, std::string>>& rows)
{
    // Column 0 uses the default kind. Column 1 gets the kind under test and a width of 80, which
    // the state test expects to be saved. Rows are appended in the given order.
    TListCtrl list;
    list.insertColumn(0, "Имя");
    list.insertColumn(1, "Значение", 0, 80, kind);
    for (const auto& [name, value] : rows) {
        const int row = list.insertItem(list.itemCount(), name);
        list.setItemText(row, 1, value);
    }
    return list;
}

// Ties keep their insertion order in both directions rather than being reversed: Apple and apple
// stay b before d, and so do арбуз and АРБУЗ. Text that is not a number sorts like 0, ahead of a
// real 0, as c comes before e both times. A text that is not a date sorts lowest. Dates are read
// day first, so 01/01 comes before 02/01.
TEST(ListCtrl, SortByKindAscendingThenDescendingWithStableTies)
{
    struct Case {
        int kind;
        std::vector<std::pair<std::string, std::string>> rows;
        std::vector<std::string> ascending, descending;
    } cases[] = {
        {TListCtrl::kText,
         {{"a", "banana"}, {"b", "Apple"}, {"c", "cherry"}, {"d", "apple"}},
         {"b", "d", "a", "c"},
         {"c", "a", "b", "d"}},
        {TListCtrl::kText,
         {{"a", "Яблоко"}, {"b", "арбуз"}, {"c", "Банан"}, {"d", "АРБУЗ"}},
         {"b", "d", "c", "a"},
         {"a", "c", "b", "d"}},
        {TListCtrl::kNumber,
         {{"a", "10"}, {"b", "9.5"}, {"c", "abc"}, {"d", "-1"}, {"e", "0"}},
         {"d", "c", "e", "b", "a"},
         {"a", "b", "c", "e", "d"}},
        {TListCtrl::kDate,
         {{"a", "31/12/2017"}, {"b", "01/01/2017"}, {"c", "02/01/2017"}, {"d", "junk"}},
         {"d", "b", "c", "a"},
         {"a", "c", "b", "d"}},
    };
    for (const auto& c : cases) {
        auto list = listOf(c.kind, c.rows);
        list.headerClick(1);
        EXPECT_EQ(column(list, 0), c.ascending) << "kind " << c.kind;
        // The first click sorts ascending and sets the column's sign to 1; the second sorts
        // descending and sets it to 0.
        EXPECT_EQ(list.sign(1), 1);
        list.headerClick(1);
        EXPECT_EQ(column(list, 0), c.descending) << "kind " << c.kind;
        EXPECT_EQ(list.sign(1), 0);
        EXPECT_EQ(list.lastSorted(), 1);
    }
}

// The numbers and dates stored with setItemNumber and setItemDate decide the order: три, один and
// два sort by 3, 1 and 2, not by their text.
TEST(ListCtrl, StoredNumbersAndDatesOutrankTheText)
{
    TListCtrl list;
    list.insertColumn(0, "n", 0, -1, TListCtrl::kNumber);
    list.insertColumn(1, "d", 0, -1, TListCtrl::kDate);
    for (int i = 0; i < 3; ++i)
        list.insertItem(i, "");
    list.setItemNumber(0, 0, "три", 3);
    list.setItemNumber(1, 0, "один", 1);
    list.setItemNumber(2, 0, "два", 2);
    list.setItemDate(0, 1, "x", 300);
    list.setItemDate(1, 1, "y", 100);
    list.setItemDate(2, 1, "z", 200);
    list.headerClick(0);
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"один", "два", "три"}));
    list.headerClick(1);
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"y", "z", "x"}));
    // Each record holds its row's place in descending order.
    TItemData data;
    ASSERT_TRUE(list.getUserData(0, data));
    // After the ascending date sort, row 0 holds один (date 100); in descending order its place
    // among three rows is 2.
    EXPECT_EQ(data.sortOrder, 2);
    EXPECT_EQ(data.numbers.at(0), 1.0);
}

// A record is created the first time a row gets user data, and each later change gives the row a
// new key: 101, then 102.
TEST(ListCtrl, RecordsGetNewKeysFromOneHundredAndOne)
{
    TListCtrl list;
    list.insertColumn(0, "c");
    list.insertItem(0, "r0");
    list.insertItem(1, "r1");
    TItemData data;
    EXPECT_FALSE(list.getUserData(0, data));
    // Without a record getUserData returns false, and data keeps kNoColour.
    EXPECT_EQ(data.colour, kNoColour);
    list.setItemUserData(0, 77);
    EXPECT_EQ(list.itemKey(0), 101u);
    list.setItemColor(0, 0x123456);
    EXPECT_EQ(list.itemKey(0), 102u);
    EXPECT_EQ(list.getItemUserData(0), 77u);
    EXPECT_EQ(list.getItemColor(0), 0x123456u);
    // The earlier copy stays reachable by its key.
    ASSERT_TRUE(list.lookup(101, data));
    EXPECT_EQ(data.colour, kNoColour);
    EXPECT_FALSE(list.getUserData(5, data));
    // Row colours: the record's, else alternating.
    EXPECT_EQ(list.rowColour(0), 0x123456u);
    // Rows without their own colour alternate by index, so row 1 and row 2 get different colours.
    EXPECT_EQ(list.rowColour(1), 0xFFFFFFu);
    list.insertItem(2, "r2");
    EXPECT_EQ(list.rowColour(2), 0xF9F7F0u);
}

TEST(ListCtrl, SortKeepsTheLastSortedColumnUnlessANewOneIsNamed)
{
    auto list = listOf(TListCtrl::kText, {{"b", "1"}, {"a", "2"}});
    list.sort(0, 1); // first sort: column 0 ascending
    EXPECT_EQ(list.lastSorted(), 0);
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"a", "b"}));
    list.sort(1, 0); // beyond the signs: column 1 with its new sign 1
    EXPECT_EQ(list.lastSorted(), 1);
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"1", "2"}));
    list.sort(0, 0); // column 0 has a sign already: still column 1
    EXPECT_EQ(list.lastSorted(), 1);
}

// An in-memory profile keyed by "section/key"; getInt returns the fallback for any key that was
// never set.
struct MapProfile : Profile {
    std::map<std::string, int> values;
    int getInt(const std::string& s, const std::string& k, int fallback) override
    {
        const auto it = values.find(s + "/" + k);
        return it == values.end() ? fallback : it->second;
    }
    void setInt(const std::string& s, const std::string& k, int v) override { values[s + "/" + k] = v; }
};

TEST(ListCtrl, StateGoesToTheProfileOnlyWithASection)
{
    auto list = listOf(TListCtrl::kText, {{"b", "1"}, {"a", "2"}});
    list.headerClick(1);
    list.headerClick(1);
    MapProfile profile;
    // Without a profile section, saveState writes nothing.
    list.saveState(profile);
    EXPECT_TRUE(profile.values.empty());

    list.setProfileSection("Programs");
    list.setColumnWidth(0, 120);
    list.saveState(profile);
    // Each column's width is saved, together with the last sorted column and that column's sign,
    // which is 0 after the two clicks.
    EXPECT_EQ(profile.values, (std::map<std::string, int>{{"Programs/CTListCtrl col 0", 120},
                                                          {"Programs/CTListCtrl col 1", 80},
                                                          {"Programs/CTListCtrl last sorted", 1},
                                                          {"Programs/CTListCtrl last signed", 0}}));

    auto restored = listOf(TListCtrl::kText, {});
    restored.setProfileSection("Programs");
    profile.values["Programs/CTListCtrl col 1"] = 0; // not above 0: kept
    restored.restoreState(profile);
    EXPECT_EQ(restored.columns()[0].width, 120);
    EXPECT_EQ(restored.columns()[1].width, 80);
    EXPECT_EQ(restored.lastSorted(), 1);
    EXPECT_EQ(restored.sign(1), 0);
}

TEST(ListCtrl, IniProfileUnderTheConfigDirectory)
{
    zvk::test::ScratchDir scratch;
    setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
    {
        // makeIniProfile places the file under XDG_CONFIG_HOME/zvk. The profile is dropped at the
        // end of this block, before the file is read back.
        auto profile = makeIniProfile("RunOrvik.ini");
        EXPECT_EQ(profile->getInt("S", "CTListCtrl col 0", -7), -7);
        profile->setInt("S", "CTListCtrl col 0", 42);
        EXPECT_EQ(profile->getInt("S", "CTListCtrl col 0", -7), 42);
    }
    const std::string text = zvk::test::ScratchDir::readFile(scratch.path() + "/zvk/RunOrvik.ini");
    EXPECT_NE(text.find("[S]"), std::string::npos);
    EXPECT_NE(text.find("CTListCtrl col 0=42"), std::string::npos);
}

TEST(ListCtrl, LowerTextFoldsAsciiAndCyrillic)
{
    // ASCII and Cyrillic capitals, Ё included, become lower case; lower-case letters and
    // characters such as № stay as they are.
    EXPECT_EQ(lowerText("AbC ЯБЛОКО Ёж ѐ ёж №1"), "abc яблоко ёж ѐ ёж №1");
}

} // namespace
} // namespace zvk::launcher
