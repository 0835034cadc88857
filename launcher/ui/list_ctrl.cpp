/*
 * Gives the list control its behaviour on top of the row store. Setters of the typed record read
 * the row's record, change one field and store it back. sort builds one comparable entry per row,
 * from a stored value or the cell text, then reorders the rows. saveState and restoreState move
 * column widths and sort state through a Profile. Every record write gives the row a new key, so
 * keys must be read again after a setter or a sort.
 */
#include "launcher/ui/list_ctrl.h"

#include <cstdio>

#include "platform/utf8.h"

namespace zvk::launcher {

namespace {

// Appends the code point as UTF-8.
struct SortEntry {
    std::string text;
    double number = 0.0;
    std::time_t date = 0;
};

} // namespace

std::string lowerText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Two-byte sequences of the Cyrillic block U+0400..U+042F.
        if ((b == 0xD0) && i + 1 < text.size()) {
            const auto b2 = static_cast<unsigned char>(text[i + 1]);
            // A 0xD0 lead byte holds U+0400..U+043F, and only U+0400..U+042F are mapped. Example:
            // D0 91 gives c = 0x411; plus 0x20 is U+0431, written D0 B1. U+0400..U+040F move by
            // 0x50 instead.
            const char32_t c = (char32_t(b & 0x1F) << 6) | (b2 & 0x3F);
            if ((b2 & 0xC0) == 0x80 && c >= 0x400 && c <= 0x42F) {
                zvk::platform::appendUtf8(out, c < 0x410 ? c + 0x50 : c + 0x20);
                ++i;
                continue;
            }
        }
        out += b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b);
    }
    return out;
}

int TListCtrl::insertColumn(int column, std::string heading, int format, int width, int kind, int subitem)
{
    (void)subitem; // cells are addressed by column
    // Positions past the end append. kinds_ grows with kText to reach the position and takes the
    // kind there. A width of -1 is stored as 0.
    column = std::clamp(column, 0, static_cast<int>(columns_.size()));
    columns_.insert(columns_.begin() + column, Column{std::move(heading), format, width == -1 ? 0 : width});
    if (kinds_.size() <= static_cast<std::size_t>(column))
        kinds_.resize(column + 1, kText);
    kinds_[column] = kind;
    return column;
}

void TListCtrl::setColumnWidth(int column, int width)
{
    if (column >= 0 && static_cast<std::size_t>(column) < columns_.size())
        columns_[column].width = width;
}

void TListCtrl::setItemUserData(int row, std::uint32_t value)
{
    // Read, change one field, write back. For a row out of range this reads a default record, and
    // the write is refused.
    TItemData data;
    getUserData(row, data);
    data.userData = value;
    setUserData(row, data);
}

std::uint32_t TListCtrl::getItemUserData(int row) const
{
    TItemData data;
    getUserData(row, data);
    return data.userData;
}

void TListCtrl::setItemColor(int row, ColorRef colour)
{
    TItemData data;
    getUserData(row, data);
    data.colour = colour;
    setUserData(row, data);
}

ColorRef TListCtrl::getItemColor(int row) const
{
    TItemData data;
    getUserData(row, data);
    return data.colour;
}

void TListCtrl::setItemNumber(int row, int column, std::string text, double value)
{
    TItemData data;
    getUserData(row, data);
    // The stored value is what a number column sorts by; the text is only shown.
    data.numbers[column] = value;
    setUserData(row, data);
    setItemText(row, column, std::move(text));
}

void TListCtrl::setItemDate(int row, int column, std::string text, std::time_t time)
{
    TItemData data;
    getUserData(row, data);
    data.dates[column] = time;
    setUserData(row, data);
    setItemText(row, column, std::move(text));
}

int TListCtrl::sign(int column) const
{
    return column >= 0 && static_cast<std::size_t>(column) < signs_.size() ? signs_[column] : 1;
}

void TListCtrl::extendSigns(int column, int fill)
{
    if (column >= 0 && signs_.size() <= static_cast<std::size_t>(column))
        signs_.resize(column + 1, fill);
}

void TListCtrl::sort(int column, int sign)
{
    // The column sorted is lastSorted_. `column` replaces it only while signs_ does not reach that
    // column, and `sign` is stored only by the control's first sort. Example: on a new control,
    // sort(2, 1) sets lastSorted_ to 2 and signs_ to [1, 1, 1]; a later sort(0, -1) still sorts
    // column 2 by signs_[2].
    const bool first = lastSorted_ < 0;
    if (first)
        lastSorted_ = 0;
    if (column >= 0 && static_cast<std::size_t>(column) >= signs_.size())
        lastSorted_ = static_cast<std::int8_t>(column);
    extendSigns(lastSorted_, 1);
    if (first)
        signs_[lastSorted_] = sign;

    const int c = lastSorted_;
    const int kind = static_cast<std::size_t>(c) < kinds_.size() ? kinds_[c] : kText;
    std::vector<SortEntry> entries(itemCount());
    for (int row = 0; row < itemCount(); ++row) {
        SortEntry& e = entries[row];
        e.text = lowerText(itemText(row, c));
        TItemData data;
        getUserData(row, data);
        // With no stored number the lower-cased text is parsed: 12.5 MB gives 12.5, and text
        // without a leading number gives 0.
        if (kind == kNumber) {
            const auto it = data.numbers.find(c);
            if (it != data.numbers.end())
                e.number = it->second;
            else if (std::sscanf(e.text.c_str(), "%lf", &e.number) != 1)
                e.number = 0.0;
        } else if (kind == kDate) {
            const auto it = data.dates.find(c);
            int d = 0, m = 0, y = 0;
            if (it != data.dates.end()) {
                e.date = it->second;
            } else if (std::sscanf(e.text.c_str(), "%d/%d/%d", &d, &m, &y) == 3) {
                // Three integers read as d/m/y become local midnight of that day. Other text keeps
                // date 0, which sorts first ascending.
                std::tm tm{};
                tm.tm_mday = d;
                tm.tm_mon = m - 1;
                tm.tm_year = y - 1900;
                tm.tm_isdst = -1;
                e.date = std::mktime(&tm);
            }
        }
    }
    // -1, 0 or 1 as entry a orders before, with or after entry b, ascending.
    auto compare = [kind](const SortEntry& a, const SortEntry& b) {
        if (kind == kNumber)
            return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
        if (kind == kDate)
            return a.date < b.date ? -1 : a.date > b.date ? 1 : 0;
        return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
    };

    // Each record gets its row's place in descending order.
    std::vector<int> order(itemCount());
    for (int i = 0; i < itemCount(); ++i)
        order[i] = i;
    // Each record gets its place in descending order, whatever the sign. Equal rows keep their
    // current order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(entries[a], entries[b]) > 0; });
    for (int place = 0; place < itemCount(); ++place) {
        TItemData data;
        getUserData(order[place], data);
        data.sortOrder = place;
        setUserData(order[place], data);
    }

    // Rows move by their entries; rows that compare equal keep their order.
    std::map<std::uint32_t, const SortEntry*> byKey;
    // This is built after the loop above because each setUserData gave its row a new key. Rows
    // have not moved yet, so entries[row] still belongs to that row.
    for (int row = 0; row < itemCount(); ++row)
        byKey[itemKey(row)] = &entries[row];
    // Only a sign of 1 sorts ascending; 0 or any other value sorts descending.
    const bool ascending = signs_[c] == 1;
    sortItems([&](std::uint32_t a, std::uint32_t b) {
        const int r = compare(*byKey[a], *byKey[b]);
        return ascending ? r < 0 : r > 0;
    });
}

void TListCtrl::headerClick(int column)
{
    if (column < 0)
        return;
    // A column not seen before starts at 0, so its first click makes it 1 (ascending) and the next
    // makes it 0. Setting lastSorted_ first makes sort use this column.
    extendSigns(column, 0);
    signs_[column] = signs_[column] ? 0 : 1;
    lastSorted_ = static_cast<std::int8_t>(column);
    sort(column, signs_[column]);
}

ColorRef TListCtrl::rowColour(int row) const
{
    const ColorRef colour = getItemColor(row);
    if (colour != kNoColour)
        return colour;
    // Rows without their own colour alternate by current position, even if they moved in a sort.
    return row % 2 == 0 ? evenColour : oddColour;
}

void TListCtrl::saveState(Profile& profile) const
{
    if (section_.empty() || columns_.empty())
        return;
    char key[64];
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        std::snprintf(key, sizeof key, "CTListCtrl col %i", static_cast<int>(i));
        profile.setInt(section_, key, columns_[i].width);
    }
    if (lastSorted_ >= 0) {
        profile.setInt(section_, "CTListCtrl last sorted", lastSorted_);
        profile.setInt(section_, "CTListCtrl last signed", sign(lastSorted_));
    }
}

void TListCtrl::restoreState(Profile& profile)
{
    if (section_.empty() || columns_.empty())
        return;
    char key[64];
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        std::snprintf(key, sizeof key, "CTListCtrl col %i", static_cast<int>(i));
        const int width = profile.getInt(section_, key, 0);
        // A missing or non-positive width keeps the column's current width.
        if (width > 0)
            columns_[i].width = width;
    }
    const int last = profile.getInt(section_, "CTListCtrl last sorted", -1);
    // Only columns 0..127 fit lastSorted_. The stored sign is taken as it is, with a default of 1.
    if (last >= 0 && last <= 127) {
        lastSorted_ = static_cast<std::int8_t>(last);
        extendSigns(last, 1);
        signs_[last] = profile.getInt(section_, "CTListCtrl last signed", 1);
    }
}

} // namespace zvk::launcher
