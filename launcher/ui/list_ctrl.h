// The sortable list control (CTListCtrl) without a toolkit: rows of cell
// texts, a typed record per row (TItemData, attached through
// ListCtrlWithUserData), columns of kind text / number / date, row colours,
// sorting by a header click, and the column widths and sort state kept in a
// profile (launcher/ui/ini_profile.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/ui/ini_profile.h"
#include "launcher/ui/progress_ctrl.h"

namespace zvk::launcher {

struct TItemData {
    std::uint32_t userData = 0;
    ColorRef colour = 0xFFFFFFFF; // none
    int sortOrder = 0;
    std::map<int, double> numbers;
    std::map<int, std::time_t> dates;
};

constexpr ColorRef kNoColour = 0xFFFFFFFF;

// The rows of a report list; each row's item data holds a key into a map of
// typed records.
template <class Data>
class ListCtrlWithUserData {
public:
    virtual ~ListCtrlWithUserData() = default;

    int itemCount() const { return static_cast<int>(rows_.size()); }
    // Inserts a row at `row` (clamped to the end) with its first cell.
    int insertItem(int row, std::string text)
    {
        row = std::clamp(row, 0, itemCount());
        rows_.insert(rows_.begin() + row, Row{{std::move(text)}, 0, false});
        return row;
    }
    bool setItemText(int row, int column, std::string text)
    {
        if (!validRow(row) || column < 0)
            return false;
        auto& cells = rows_[row].cells;
        if (cells.size() <= static_cast<std::size_t>(column))
            cells.resize(column + 1);
        cells[column] = std::move(text);
        return true;
    }
    std::string itemText(int row, int column) const
    {
        if (!validRow(row) || column < 0 || static_cast<std::size_t>(column) >= rows_[row].cells.size())
            return {};
        return rows_[row].cells[column];
    }

    // Stores a copy of the record under a new key and points the row at it;
    // records under earlier keys stay until the control goes.
    bool setUserData(int row, const Data& data)
    {
        if (!validRow(row))
            return false;
        const std::uint32_t key = ++lastKey_;
        records_[key] = data;
        rows_[row].key = key;
        return true;
    }
    bool getUserData(int row, Data& data) const
    {
        data = Data{};
        return validRow(row) && lookup(rows_[row].key, data);
    }
    bool lookup(std::uint32_t key, Data& data) const
    {
        data = Data{};
        const auto it = records_.find(key);
        if (it == records_.end())
            return false;
        data = it->second;
        return true;
    }
    std::uint32_t itemKey(int row) const { return validRow(row) ? rows_[row].key : 0; }

    // The row's check box.
    void setCheck(int row, bool checked)
    {
        if (validRow(row))
            rows_[row].checked = checked;
    }
    bool getCheck(int row) const { return validRow(row) && rows_[row].checked; }

    // Reorders the rows by a comparison of their keys (stable).
    void sortItems(const std::function<bool(std::uint32_t, std::uint32_t)>& less)
    {
        std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) { return less(a.key, b.key); });
    }

protected:
    bool validRow(int row) const { return row >= 0 && row < itemCount(); }

private:
    struct Row {
        std::vector<std::string> cells;
        std::uint32_t key = 0;
        bool checked = false;
    };
    std::vector<Row> rows_;
    std::uint32_t lastKey_ = 100;
    std::map<std::uint32_t, Data> records_;
};

class TListCtrl : public ListCtrlWithUserData<TItemData> {
public:
    enum Kind { kText = 0, kNumber = 1, kDate = 2 };
    struct Column {
        std::string heading;
        int format = 0;
        int width = 0;
    };

    void setProfileSection(std::string name) { section_ = std::move(name); }
    int insertColumn(int column, std::string heading, int format = 0, int width = -1, int kind = kText,
                     int subitem = -1);
    const std::vector<Column>& columns() const { return columns_; }
    void setColumnWidth(int column, int width);

    void setItemUserData(int row, std::uint32_t value);
    std::uint32_t getItemUserData(int row) const;
    void setItemColor(int row, ColorRef colour);
    ColorRef getItemColor(int row) const;
    void setItemNumber(int row, int column, std::string text, double value);
    void setItemDate(int row, int column, std::string text, std::time_t time);

    void sort(int column, int sign);
    // A click on a column's header: flips its sign and sorts by it.
    void headerClick(int column);
    int lastSorted() const { return lastSorted_; }
    int sign(int column) const;

    // The background of a row: its record's colour, else alternating.
    ColorRef rowColour(int row) const;
    ColorRef evenColour = 0xF9F7F0;
    ColorRef oddColour = 0xFFFFFF;

    // Kept in and restored from the profile (nothing without a section or
    // without columns).
    void saveState(Profile& profile) const;
    void restoreState(Profile& profile);

private:
    void extendSigns(int column, int fill);

    std::string section_;
    std::vector<Column> columns_;
    std::vector<int> signs_;
    std::vector<int> kinds_;
    std::int8_t lastSorted_ = -1;
};

// Text order of the list: lower-cased (ASCII and Cyrillic letters), compared
// byte by byte.
std::string lowerText(const std::string& text);

} // namespace zvk::launcher
