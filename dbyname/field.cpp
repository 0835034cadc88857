/*
 * Describes one field of a ucTable's record from the dictionary accessors and reads or writes its
 * bytes at offset_ inside the table's record buffer. Typed assignments and searches pass a byte
 * size and a type code, and CopyFromType or Find refuses any mismatch with the field's own length
 * and type. Arrays hand out element fields made on first access, and groups and compound keys load
 * their members into sub_ on first use. ToText renders a field recursively under thread-local
 * depth and work limits. Key moves, searches and BLOB transfers are delegated to the owning table,
 * with the BLOB cached here until FlushBLOB writes it.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dbyname/logwrite.h"
#include "dbyname/table.h"
#include "platform/utf8.h"
#include "rpcem/usrvliteex.h"
#include "zkdict32.h"
#include "zkrdm32.h"
#include "zvk_status.h"

namespace {

constexpr const char* kFieldSource = "dbyname\\field";

// Members nest at most this deep in a text: groups are refused past 9
// levels, and a key and three dimensions add four.
constexpr int kMaxTextDepth = 64;
// Counts nested ToText calls on this thread; only the outermost call resets textWork.
thread_local int textDepth = 0;
// The texts and members one text may take in all: a group lists every field
// inside it, nested groups included, so that groups inside groups (and
// arrays of them) multiply the work. The largest array a record can hold
// has 32767 elements.
constexpr std::size_t kTextWork = std::size_t{1} << 16;
// Shared by ToText and LoadGroup, so the members loaded for a text count against the same limit as
// the texts themselves.
thread_local std::size_t textWork = 0;

// Indexed by month minus one for FormatDate's default layout.
const char* const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                               "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

bool oneOf(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// The own type when it lies in the group, else the fixed code.
int own(int fieldType, std::initializer_list<int> group, int fixed)
{
    // Lets one C++ type serve several field types of the same width: an unsigned short sent to a
    // DD_FT_WCHAR field carries DD_FT_WCHAR and passes the type check, while sent to a DD_FT_LONG
    // field it carries DD_FT_USHORT and is refused.
    return oneOf(fieldType, group) ? fieldType : fixed;
}

int unsigned64Code(int t)
{
    // Same idea as own(): 64-bit unsigned values keep the field's type when it is any of these
    // 64-bit codes, else they carry DD_FT_UINT64.
    return (t >= DD_FT_UINT64 && t <= DD_FT_MODIFY_SID) ||
                   oneOf(t, {DD_FT_TDATETIME, DD_FT_UTID, DD_FT_RTID, DD_FT_FTID})
               ? t
               : DD_FT_UINT64;
}

// A text formatted into at most `size` bytes (the system's buffers).
template <class... Args>
std::string formatted(std::size_t size, const char* format, Args... args)
{
    std::vector<char> buffer(size);
    std::snprintf(buffer.data(), size, format, args...);
    // The text stops at the first NUL, so output longer than size - 1 bytes is cut.
    return buffer.data();
}

// One UTF-16 unit as UTF-8 (a lone surrogate as U+FFFD).
std::string utf8(char16_t c)
{
    std::uint32_t cp = c;
    if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = 0xFFFD;
    std::string out;
    zvk::platform::appendUtf8(out, cp);
    return out;
}

// Seconds since 1970 in the ctime layout without its newline.
std::string timeText(std::int64_t seconds)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Local time, so the text depends on the time zone; a time localtime_r cannot convert gives an
    // empty string.
    if (!localtime_r(&t, &tm))
        return {};
    // Gives the ctime shape, for example "Mon Jan  5 09:03:07 2015"; %3d pads a one-digit day with
    // a space.
    return formatted(64, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12], tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
}

} // namespace

bool ucNameLess::operator()(const std::string& a, const std::string& b) const
{
    // Only ASCII A-Z are folded to lower case; other bytes compare by value. "Abc" sorts before
    // "abd", and "AB" before "abc" because the shorter string wins a tie.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

ucField::ucField() = default;

ucField::ucField(ucTable* table, const char* name, std::int16_t position) : table_(table), position_(position)
{
    // Without a table the field stays default-constructed and Describe is skipped.
    if (table_)
        Describe(table_->FieldIndex(name ? name : ""));
}

ucField::ucField(ucTable* table, const std::string& name, std::int16_t position)
    : ucField(table, name.c_str(), position)
{}

ucField::ucField(ucTable* table, std::int32_t number, std::int16_t position) : table_(table), position_(position)
{
    if (table_)
        Describe(c_fd_idx(number, table_->db_));
}

ucField::ucField(const ucField& other) = default;

ucField::~ucField() = default;

void ucField::Describe(std::int16_t index)
{
    const std::string& fault = table_->FieldFault(index);
    // A field the table refused when loading its fields cannot be bound; the message is passed on
    // cut to 199 bytes on a UTF-8 boundary.
    if (!fault.empty()) {
        LogWrite("RecLink9 %s\n", fault.c_str());
        Raise(S_INVFLD, zvk::platform::utf8Prefix(fault, 199), __LINE__, "ucField::ucField");
    }
    const std::int32_t db = table_->db_;
    index_ = index;
    name_ = table_->FieldName(index);
    const std::int16_t record = c_fd_rec(index, db);
    // The number counts from the record's first field: if record 2's fields start at index 40,
    // index 43 gives 2 * DD_FIELDS_PER_RECORD + 3. A negative record gives -1.
    number_ = record >= 0 ? record * DD_FIELDS_PER_RECORD + (index - c_rt_fields(record, db)) : -1;
    type_ = c_fd_Type(index, db);
    offset_ = c_field_offset(index, db);
    length_ = c_fd_len(index, db);
    flags_ = c_fd_flags(index, db);
    for (int i = 0; i < 3; ++i)
        dim_[i] = c_fd_dim(index, static_cast<std::int16_t>(i), db);
    const std::int16_t key = c_fd_key(index, db);
    // The key kind is a character code; both 'd' and 'u' make the field a key, and only 'u' marks
    // it unique.
    key_ = key == 'd' || key == 'u';
    unique_ = key == 'u';
    SizeElements();
}

void ucField::SizeElements()
{
    // Only leading positive dimensions count: a 0 before a non-zero one, or
    // -1 from a failed accessor, ends the list.
    dimCount_ = 0;
    while (dimCount_ < 3 && dim_[dimCount_] > 0)
        ++dimCount_;
    // The element descriptions are made on the first access to one of them,
    // so that loading a table holds no element of an array nobody reads.
    elements_.clear();
    elementLoaded_.clear();
    if (dimCount_ > 0) {
        // The element size splits the whole length by the first dimension: length 60 with dims {3,
        // 5, 0} gives dimCount_ 2 and elementSize_ 20, each element being a 5-array of 4-byte
        // items.
        elementSize_ = static_cast<std::int16_t>(length_ > 0 ? length_ / dim_[0] : 0);
    } else {
        elementSize_ = length_;
    }
}

void ucField::Repoint(ucTable* table)
{
    // Elements and sub-fields keep their own table pointer, so they are repointed too or they
    // would still address the old table's buffer.
    table_ = table;
    for (ucField& e : elements_)
        e.Repoint(table);
    for (auto& [name, f] : sub_)
        f.Repoint(table);
}

void ucField::Raise(int code, const std::string& text, int line, const char* function) const
{
    if (text.empty())
        throw CUsrvLiteEx(CUsrvLiteEx::kStatus, code, line, kFieldSource, function);
    throw CUsrvLiteEx(CUsrvLiteEx::kStatus, code, text.c_str(), line, kFieldSource, function);
}

std::uint8_t* ucField::Data() const
{
    if (!table_ || offset_ < 0 || length_ < 0)
        return nullptr;
    std::uint8_t* record = table_->RecordData();
    // The whole slice must fit in buffer_: offset 100 and length 8 in a 104-byte buffer give null.
    if (!record || static_cast<std::size_t>(offset_) + static_cast<std::size_t>(length_) > table_->buffer_.size())
        return nullptr;
    return record + offset_;
}

std::uint8_t* ucField::CheckedData(const char* function, int line) const
{
    std::uint8_t* data = Data();
    if (!data) {
        LogWrite("RecLink9 Field \"%s\" lies outside the record buffer of %s\n", name_.c_str(),
                 table_ ? table_->name_.c_str() : "");
        Raise(S_INVFLD, {}, line, function);
    }
    return data;
}

void ucField::MarkChanged()
{
    if (table_)
        table_->changed_ = 1;
}

std::string ucField::GetTypeName(int type)
{
    if (type >= DD_FT_GROUP && type <= DD_FT_LAST)
        return d_GetStrFdType(type);
    return formatted(64, "Unknown type %d", type);
}

void ucField::CopyFromType(const void* data, int size, int type)
{
    const std::string tableName = table_ ? table_->name_ : std::string();
    // Size is checked before type, so a value of the wrong width reports the size message even
    // when the type also differs.
    if (size != length_) {
        const std::string text = formatted(
            200, "Размер присваиваемых данных (%d байт) не соответствует размеру (%d байт) поля '%s' таблицы '%s'",
            size, static_cast<int>(length_), name_.c_str(), tableName.c_str());
        LogWrite("%s", text.c_str());
        Raise(S_INVFLD, text, __LINE__, "ucField::CopyFromType");
    }
    if (type != type_) {
        const std::string text =
            formatted(200, "Тип присваиваемых данных (%s) не соответствует типу (%s) поля '%s' таблицы '%s'",
                      GetTypeName(type).c_str(), TypeName().c_str(), name_.c_str(), tableName.c_str());
        LogWrite("%s", text.c_str());
        Raise(S_INVFLD, text, __LINE__, "ucField::CopyFromType");
    }
    std::uint8_t* field = CheckedData("ucField::CopyFromType", __LINE__);
    // Unchanged bytes are left alone so the table's changed_ flag is set only by a real
    // difference.
    if (std::memcmp(field, data, static_cast<std::size_t>(size)) == 0)
        return;
    std::memcpy(field, data, static_cast<std::size_t>(size));
    MarkChanged();
}

ucField& ucField::operator=(char v)
{
    CopyFromType(&v, 1, DD_FT_CHAR);
    return *this;
}
ucField& ucField::operator=(unsigned char v)
{
    CopyFromType(&v, 1, DD_FT_UCHAR);
    return *this;
}
ucField& ucField::operator=(short v)
{
    CopyFromType(&v, 2, DD_FT_SHORT);
    return *this;
}
ucField& ucField::operator=(unsigned short v)
{
    CopyFromType(&v, 2, own(type_, {DD_FT_USHORT, DD_FT_WCHAR}, DD_FT_USHORT));
    return *this;
}
// A char16_t goes through the unsigned short path, so it is accepted for USHORT and WCHAR fields.
ucField& ucField::operator=(char16_t v) { return *this = static_cast<unsigned short>(v); }
ucField& ucField::operator=(int v)
{
    CopyFromType(
        &v, 4,
        own(type_,
            {DD_FT_LONG, DD_FT_TIME32, DD_FT_CREATE_TIME, DD_FT_MODIFY_TIME, DD_FT_TDATE, DD_FT_UID32, DD_FT_FID32},
            DD_FT_LONG));
    return *this;
}
ucField& ucField::operator=(unsigned int v)
{
    CopyFromType(
        &v, 4, own(type_, {DD_FT_ULONG, DD_FT_BLOB_ID, DD_FT_CID, DD_FT_UID32, DD_FT_RID32, DD_FT_FID32}, DD_FT_ULONG));
    return *this;
}
// long always takes the 8-byte path, so it is refused by a 4-byte field whatever the platform's
// long width.
ucField& ucField::operator=(long v) { return *this = static_cast<long long>(v); }
ucField& ucField::operator=(unsigned long v) { return *this = static_cast<unsigned long long>(v); }
ucField& ucField::operator=(long long v)
{
    const std::int64_t value = v;
    CopyFromType(&value, 8,
                 own(type_, {DD_FT_INT64, DD_FT_TIME64, DD_FT_CREATE_TIME64, DD_FT_MODIFY_TIME64}, DD_FT_INT64));
    return *this;
}
ucField& ucField::operator=(unsigned long long v)
{
    const std::uint64_t value = v;
    CopyFromType(&value, 8, unsigned64Code(type_));
    return *this;
}
ucField& ucField::operator=(float v)
{
    CopyFromType(&v, 4, DD_FT_FLOAT);
    return *this;
}
ucField& ucField::operator=(double v)
{
    CopyFromType(&v, 8, DD_FT_DOUBLE);
    return *this;
}
ucField& ucField::operator=(const DB_ADDR& v)
{
    CopyFromType(&v, 6, DD_FT_DB_ADDR);
    return *this;
}
ucField& ucField::operator=(const TDateTime& v)
{
    CopyFromType(&v, 8, DD_FT_TDATETIME);
    return *this;
}
ucField& ucField::operator=(const ucGUID& v)
{
    CopyFromType(&v, 16, DD_FT_GUID);
    return *this;
}
ucField& ucField::operator=(const ucID8& v)
{
    // For any other field type this assignment leaves the field untouched and raises nothing.
    if (type_ == DD_FT_UTID || type_ == DD_FT_FTID)
        CopyFromType(&v, 8, type_);
    return *this;
}

ucField& ucField::operator=(const ucBLOB& v)
{
    if (type_ != DD_FT_BLOB_ID) {
        LogWrite("RecLink9 Field \"%s\" is not a BLOB\n", name_.c_str());
        const std::string text = formatted(200, "Тип (%s) поля '%s' таблицы '%s' не является BLOB'ом",
                                           TypeName().c_str(), name_.c_str(), table_ ? table_->name_.c_str() : "");
        LogWrite("%s", text.c_str());
        Raise(S_INVFLD, text, __LINE__, "ucField::operator =");
    }
    // Only the cached BLOB changes here; FlushBLOB writes it through the table, and blobNotLoaded_
    // is cleared so GetBLOB does not replace it with the stored one.
    blob_ = v;
    blobNotLoaded_ = 0;
    blobChanged_ = 1;
    return *this;
}

ucField& ucField::ParseString(const char* text)
{
    // Only one-dimensional DD_FT_CHAR fields take text.
    if (type_ != DD_FT_CHAR || dimCount_ != 1)
        Raise(S_INVFLD, {}, __LINE__, "ucField::ParseString");
    std::uint8_t* field = CheckedData("ucField::ParseString", __LINE__);
    const std::size_t length = static_cast<std::size_t>(length_);
    std::size_t n = std::min(text ? std::strlen(text) : 0, length);
    // A text that fills the field is cut by one byte so a terminator remains: length 8 with
    // "abcdefghij" stores "abcdefg" and a zero. Shorter or null text is zero-padded to the full
    // length.
    if (n == length && n != 0)
        --n;
    std::memcpy(field, text ? text : "", n);
    std::memset(field + n, 0, length - n);
    MarkChanged();
    return *this;
}

ucField& ucField::Assign(const ucField& source)
{
    if (this == &source)
        return *this;
    // An unbound field takes the source's whole description, not its data, and becomes a second
    // view of the same bytes.
    if (!table_) {
        table_ = source.table_;
        name_ = source.name_;
        number_ = source.number_;
        index_ = source.index_;
        type_ = source.type_;
        offset_ = source.offset_;
        length_ = source.length_;
        flags_ = source.flags_;
        key_ = source.key_;
        unique_ = source.unique_;
        elementSize_ = source.elementSize_;
        dimCount_ = source.dimCount_;
        std::copy(std::begin(source.dim_), std::end(source.dim_), dim_);
        elements_ = source.elements_;
        elementLoaded_ = source.elementLoaded_;
        position_ = source.position_;
        sub_ = source.sub_;
        return *this;
    }
    std::uint8_t* mine = CheckedData("ucField::Assign", __LINE__);
    // An unbound source clears this field.
    if (!source.table_) {
        std::memset(mine, 0, static_cast<std::size_t>(length_));
        MarkChanged();
        return *this;
    }
    const std::uint8_t* theirs = source.CheckedData("ucField::Assign", __LINE__);
    if (source.type_ == type_ && source.length_ == length_) {
        if (std::memcmp(mine, theirs, static_cast<std::size_t>(length_)) != 0) {
            std::memcpy(mine, theirs, static_cast<std::size_t>(length_));
            MarkChanged();
        }
        return *this;
    }
    // Arrays copy element by element up to the smaller first dimension; a source that is not an
    // array of at least two gives n of 0 and copies nothing.
    if (dim_[0] >= 2) {
        const int n = std::min<int>(dim_[0], source.dim_[0] >= 2 ? source.dim_[0] : 0);
        ucField& from = const_cast<ucField&>(source);
        for (int i = 0; i < n; ++i)
            GetElement(i).Assign(from.GetElement(i));
        return *this;
    }
    if (source.type_ != type_) {
        // The source's bytes are read as its own C++ type and sent through the matching operator=,
        // which applies own() and CopyFromType and so raises when widths or types still differ. A
        // source shorter than the type leaves the upper bytes zero.
        auto value = [&](auto v) {
            std::memcpy(&v, theirs, std::min(sizeof v, static_cast<std::size_t>(source.length_)));
            *this = v;
        };
        const int t = source.type_;
        if (t == DD_FT_CHAR)
            value(char{});
        else if (t == DD_FT_UCHAR)
            value((unsigned char){});
        else if (t == DD_FT_SHORT)
            value(short{});
        else if (t == DD_FT_USHORT || t == DD_FT_WCHAR)
            value((unsigned short){});
        else if (t == DD_FT_LONG || t == DD_FT_TDATE)
            value(int{});
        else if (t == DD_FT_ULONG || t == DD_FT_BLOB_ID || t == DD_FT_CID || (t >= DD_FT_UID32 && t <= DD_FT_FID32))
            value((unsigned int){});
        else if (t == DD_FT_FLOAT)
            value(float{});
        else if (t == DD_FT_DOUBLE)
            value(double{});
        else if (t == DD_FT_DB_ADDR)
            value(DB_ADDR{});
        else if (oneOf(t, {DD_FT_INT64, DD_FT_TIME64, DD_FT_CREATE_TIME64, DD_FT_MODIFY_TIME64}))
            value((long long){});
        else if (t >= DD_FT_TIME32 && t <= DD_FT_MODIFY_TIME) {
            // 32-bit times widen to the 64-bit path.
            std::int32_t v = 0;
            // For example a DD_FT_TIME32 source into a DD_FT_TIME64 field is read as 4 bytes,
            // widened, and stored by operator=(long long) with code DD_FT_TIME64 at 8 bytes.
            std::memcpy(&v, theirs, std::min(sizeof v, static_cast<std::size_t>(source.length_)));
            *this = static_cast<long long>(v);
        } else if ((t >= DD_FT_UINT64 && t <= DD_FT_MODIFY_SID) || t == DD_FT_TDATETIME ||
                   (t >= DD_FT_UTID && t <= DD_FT_FTID))
            value((unsigned long long){});
        else if (t == DD_FT_GUID)
            value(ucGUID{});
        else {
            // A source type with no mapping above clears this field instead of copying.
            std::memset(mine, 0, static_cast<std::size_t>(length_));
            MarkChanged();
        }
        return *this;
    }
    // Same type but different lengths: only the common prefix is copied, and the rest of this
    // field keeps its bytes.
    const std::size_t n = static_cast<std::size_t>(std::min(length_, source.length_));
    if (std::memcmp(mine, theirs, n) != 0) {
        std::memcpy(mine, theirs, n);
        MarkChanged();
    }
    return *this;
}

bool ucField::FormatDate(const TDateTime& v, char* buffer, std::size_t size, int layout)
{
    if (!buffer || size == 0)
        return false;
    std::uint64_t raw = 0;
    std::memcpy(&raw, &v, sizeof raw);
    std::string text;
    bool ok = true;
    const int d = v.day, m = v.month, y = v.year, yy = v.year % 100, h = v.hour, mi = v.minute, s = v.second;
    // An all-zero value prints as "----" whatever the layout.
    if (raw == 0) {
        text = "----";
    } else {
        switch (layout) {
        case 0:
            text = formatted(64, "%02d/%02d/%04d", d, m, y);
            break;
        case 1:
            text = formatted(64, "%02d/%02d/%04d %02d:%02d:%02d", d, m, y, h, mi, s);
            break;
        case 2:
            text = formatted(64, "%02d/%02d/%04d %02d:%02d", d, m, y, h, mi);
            break;
        case 3:
            text = formatted(64, "%02d/%02d/%02d", d, m, yy);
            break;
        case 4:
            text = formatted(64, "%02d/%02d/%02d %02d:%02d:%02d", d, m, y, h, mi, s);
            break;
        case 5:
            text = formatted(64, "%02d/%02d/%02d %02d:%02d", d, m, y, h, mi);
            break;
        case 7:
            text = formatted(64, "%02d:%02d:%02d %02d/%02d/%04d", h, mi, s, d, m, y);
            break;
        case 8:
            text = formatted(64, "%02d:%02d %02d/%02d/%04d", h, mi, d, m, y);
            break;
        case 9:
        case 28:
            text = formatted(64, "%02d:%02d %02d/%02d/%02d", h, mi, d, m, yy);
            break;
        case 11:
            text = formatted(64, "%02d.%02d.%04d", d, m, y);
            break;
        case 13:
            text = formatted(64, "%02d.%02d.%02d", d, m, yy);
            break;
        case 22:
            text = formatted(64, "%02d:%02d", h, mi);
            break;
        case 23:
            text = formatted(64, "%02d%02d%02d", d, m, yy);
            break;
        case 24:
            text = formatted(64, "%02d%02d%04d", d, m, y);
            break;
        case 25:
            text = formatted(64, "%02d,%02d", h, mi);
            break;
        case 26:
            text = formatted(64, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
            break;
        case 27:
            text = formatted(64, "%04d%02d%02d", y, m, d);
            break;
        default:
            if (m < 1 || m > 12) {
                text = "???";
                ok = false;
            } else {
                text = formatted(96, "%02d %s %04d г.", d, kMonths[m - 1], y);
            }
        }
    }
    // Cut on a character boundary.
    const std::string cut = zvk::platform::utf8Prefix(std::move(text), size - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    // The cut leaves room for the terminator, so a buffer of size 1 receives an empty string.
    buffer[cut.size()] = '\0';
    return ok;
}

std::string ucField::ScalarText()
{
    const std::uint8_t* p = CheckedData("ucField::ToText", __LINE__);
    const std::size_t length = static_cast<std::size_t>(length_);
    // Each read copies at most the field's length into a zeroed value, so a short field never
    // reads past its own bytes.
    auto read = [&](auto v) {
        std::memcpy(&v, p, std::min(sizeof v, length));
        return v;
    };
    switch (type_) {
    case DD_FT_CHAR:
    case DD_FT_UCHAR:
        return formatted(256, "0x%02X", static_cast<unsigned>(read(std::uint8_t{})));
    case DD_FT_SHORT:
        return formatted(256, "%hi", read(std::int16_t{}));
    case DD_FT_USHORT:
        return formatted(256, "%hu", read(std::uint16_t{}));
    case DD_FT_LONG:
        return formatted(256, "%" PRIi32, read(std::int32_t{}));
    case DD_FT_ULONG:
        return formatted(256, "%" PRIu32, read(std::uint32_t{}));
    case DD_FT_FLOAT:
        return formatted(256, "%g", static_cast<double>(read(float{})));
    case DD_FT_DOUBLE:
        return formatted(256, "%lg", read(double{}));
    case DD_FT_BLOB_ID:
    case DD_FT_CID:
        return formatted(256, "0x%08x", read(std::uint32_t{}));
    case DD_FT_DB_ADDR: {
        DB_ADDR a{};
        std::memcpy(&a, p, std::min(sizeof a, length));
        return ucDBAddr(0, a).ToText();
    }
    case DD_FT_WCHAR:
        return utf8(read(char16_t{}));
    case DD_FT_INT64:
        return formatted(256, "%" PRIi64, read(std::int64_t{}));
    case DD_FT_UINT64:
        return formatted(256, "%" PRIu64, read(std::uint64_t{}));
    case DD_FT_UID:
    case DD_FT_RID:
    case DD_FT_FID:
    case DD_FT_CREATE_SID:
    case DD_FT_MODIFY_SID:
        // These identifier types render as an empty string.
        return {};
    case DD_FT_TIME32:
    case DD_FT_CREATE_TIME:
    case DD_FT_MODIFY_TIME: {
        // Read in the field's own width: 4 bytes as a 32-bit time, 8 as 64.
        if (length >= 8)
            return timeText(read(std::int64_t{}));
        return timeText(read(std::int32_t{}));
    }
    case DD_FT_TDATE: {
        const TDate d = read(TDate{});
        return formatted(256, "%02hd/%02hd/%04hd", static_cast<short>(d.day), static_cast<short>(d.month), d.year);
    }
    case DD_FT_TDATETIME: {
        char text[64];
        // Date-times use layout 5 of FormatDate.
        FormatDate(read(TDateTime{}), text, sizeof text, 5);
        return text;
    }
    case DD_FT_UTID:
    case DD_FT_RTID:
    case DD_FT_FTID: {
        const ucID8 id = read(ucID8{});
        return formatted(256, "%" PRId32 ":%" PRId32, static_cast<std::int32_t>(id.high),
                         static_cast<std::int32_t>(id.low));
    }
    case DD_FT_UID32:
    case DD_FT_RID32:
    case DD_FT_FID32:
        return formatted(256, "%" PRIu32, read(std::uint32_t{}));
    default:
        // Types without a rendering show their type name in angle brackets.
        return "<" + TypeName() + ">";
    }
}

std::string ucField::GroupText()
{
    LoadGroup();
    std::string text = "{ ";
    bool first = true;
    // Members are rendered in string mode, so a char array inside a group shows as text.
    for (auto& [name, f] : sub_) {
        if (!first)
            text += ",";
        first = false;
        text += " " + name + " = " + f.ToText(true);
    }
    return text + " }";
}

std::string ucField::ArrayText()
{
    std::string text = "{ ";
    for (int i = 0; i < dim_[0]; ++i) {
        if (i)
            text += ",";
        // Elements are rendered without string mode, so the rows of a two-dimensional char array
        // show as arrays of hex bytes.
        text += " " + GetElement(i).ToText(false);
    }
    return text + " }";
}

std::string ucField::ToText(bool stringMode)
{
    // Texts of groups, keys and arrays recurse into their members: a
    // dictionary that makes them contain themselves ends here, not in a
    // stack overflow.
    struct Depth {
        Depth() { ++textDepth; }
        ~Depth() { --textDepth; }
    } depth;
    // The work counter restarts only for a top-level text, so nested calls share one budget.
    if (textDepth == 1)
        textWork = 0;
    if (textDepth > kMaxTextDepth || ++textWork > kTextWork) {
        LogWrite("RecLink9 Field \"%s\" is nested too deep or too often for a text\n", name_.c_str());
        Raise(S_INVFLD, {}, __LINE__, "ucField::ToText");
    }
    if (type_ == DD_FT_GROUP || type_ == DD_FT_COMPOUND_KEY)
        return GroupText();
    // The checks run in this order: groups and keys first, then a one-dimensional char array as
    // text, then any other array, then a scalar.
    if (stringMode && type_ == DD_FT_CHAR && dimCount_ == 1) {
        const char* p = reinterpret_cast<const char*>(CheckedData("ucField::ToText", __LINE__));
        // The length is bounded by both the dimension and the field length, so text without a
        // terminator stops at the field's end.
        return std::string(p, strnlen(p, static_cast<std::size_t>(std::min<int>(dim_[0], length_))));
    }
    if (dimCount_ > 0)
        return ArrayText();
    return ScalarText();
}

ucField& ucField::GetElement(int index)
{
    // Not being an array is only logged; such a field has dim_[0] of zero or less, so the range
    // check below raises for any index.
    if (dimCount_ == 0)
        LogWrite("RecLink9 Field \"%s\" is not an array\n", name_.c_str());
    if (index < 0 || index >= dim_[0]) {
        LogWrite("RecLink9 Field \"%s\" dimension is %lu. Index %lu is out of range\n", name_.c_str(),
                 static_cast<unsigned long>(dim_[0] > 0 ? dim_[0] : 0), static_cast<unsigned long>(index));
        Raise(S_INVFLD, {}, __LINE__, "ucField::GetElement");
    }
    // The vector is sized once and never resized here, so returned references stay valid until
    // SizeElements or Assign replaces elements_.
    if (elements_.empty()) {
        elements_.resize(static_cast<std::size_t>(dim_[0]));
        elementLoaded_.assign(static_cast<std::size_t>(dim_[0]), 0);
    }
    ucField& e = elements_[static_cast<std::size_t>(index)];
    if (!elementLoaded_[static_cast<std::size_t>(index)]) {
        e.table_ = table_;
        e.name_ = name_ + formatted(16, "[%hd]", static_cast<short>(index));
        e.number_ = number_;
        e.index_ = index_;
        e.type_ = type_;
        e.flags_ = flags_;
        // With offset_ 40 and elementSize_ 20, element 2 starts at 80 and is named like "name[2]".
        // Its dimensions shift left, so it is itself an array when the field has two or three.
        e.offset_ = static_cast<std::int16_t>(offset_ + index * elementSize_);
        e.length_ = elementSize_;
        e.dim_[0] = dim_[1];
        e.dim_[1] = dim_[2];
        e.dim_[2] = 0;
        e.SizeElements();
        elementLoaded_[static_cast<std::size_t>(index)] = 1;
    }
    return e;
}

void ucField::LoadGroup()
{
    // Loading happens once; a group or key that found no members has an empty sub_ and scans again
    // on every call.
    if (!sub_.empty())
        return;
    if (!table_)
        Raise(S_INVREC, {}, __LINE__, "ucField::LoadGroup");
    const std::int32_t db = table_->db_;
    if (type_ == DD_FT_COMPOUND_KEY) {
        std::int16_t found = 0;
        const std::int16_t keys = c_size_kt(db);
        for (std::int16_t k = 0; k < keys; ++k) {
            // Key-table entries whose key matches this field become its members, positioned in the
            // order found; a compound key inside one is refused.
            if (c_kt_key(k, db) != index_)
                continue;
            ucField f;
            f.table_ = table_;
            f.position_ = found++;
            f.Describe(c_kt_field(k, db));
            if (f.type_ == DD_FT_COMPOUND_KEY)
                Raise(S_INVFLD, {}, __LINE__, "ucField::LoadGroup");
            sub_.emplace(f.name_, f);
        }
        return;
    }
    const std::int16_t record = c_fd_rec(index_, db);
    // Scanning starts after the group's own index and ends at the record's last field.
    const std::int32_t end = c_rt_fields(record, db) + c_rt_fdtot(record, db);
    std::int16_t position = 0;
    for (std::int32_t i = index_ + 1; i >= 0 && i < end; ++i) {
        const auto index = static_cast<std::int16_t>(i);
        // Scanning stops at the first field that ends past the group: a group at offset 10 with
        // length 12 ends at 22, so a field at 22 with length 2 ends at 24 and stops the loop.
        if (c_field_offset(index, db) + c_fd_len(index, db) > offset_ + length_)
            break;
        if (!table_->FieldFault(index).empty())
            continue; // refused when the table loaded its fields
        // The work limit applies only while a text is being built.
        if (textDepth > 0 && ++textWork > kTextWork) {
            LogWrite("RecLink9 Field \"%s\" is nested too deep or too often for a text\n", name_.c_str());
            Raise(S_INVFLD, {}, __LINE__, "ucField::LoadGroup");
        }
        ucField f;
        f.table_ = table_;
        f.position_ = position++;
        f.Describe(index);
        std::string name = f.name_;
        sub_.emplace(std::move(name), std::move(f));
    }
}

ucField& ucField::SubField(const char* name)
{
    LoadGroup();
    const auto it = sub_.find(name ? name : "");
    if (it == sub_.end()) {
        LogWrite("RecLink9 Field \"%s\" has no element \"%s\"\n", name_.c_str(), name ? name : "");
        // A missing name raises S_BADFIELD after logging.
        Raise(S_BADFIELD, {}, __LINE__, "ucField::SubField");
    }
    return it->second;
}

std::size_t ucField::SubFieldCount()
{
    LoadGroup();
    return sub_.size();
}

bool ucField::HasSubField(const char* name)
{
    LoadGroup();
    return sub_.count(name ? name : "") != 0;
}

std::string ucField::SubFieldName(std::int16_t number)
{
    LoadGroup();
    // An out-of-range number is only logged; the search below still runs and returns an empty name
    // when no member has that position.
    if (number < 0 || static_cast<std::size_t>(number) >= sub_.size())
        LogWrite("RecLink9 Field \"%s\" has only %lu elements. Number %lu is out of range\n", name_.c_str(),
                 static_cast<unsigned long>(sub_.size()), static_cast<unsigned long>(number));
    for (const auto& [name, f] : sub_)
        if (f.position_ == number)
            return name;
    LogWrite("RecLink9 Field \"%s\" has no element with number %lu\n", name_.c_str(),
             static_cast<unsigned long>(number));
    return {};
}

void ucField::Move(bool first, bool backward)
{
    // A field that is not a key is only logged; the move is still passed to the table with
    // number_.
    if (!key_)
        LogWrite("RecLink9 Field \"%s\" is not a key\n", name_.c_str());
    if (!table_)
        Raise(S_INVREC, {}, __LINE__, "ucField::Move");
    table_->MoveKey(number_, first, backward);
}

void ucField::Find(const void* data, int size, int type, bool exact, bool backward)
{
    if (!key_)
        LogWrite("RecLink9 Field \"%s\" is not a key\n", name_.c_str());
    if (!table_)
        Raise(S_INVREC, {}, __LINE__, "ucField::Find");
    // Type is checked before size, the reverse of CopyFromType.
    if (type != type_) {
        const std::string text = formatted(
            200, "Тип поисковых данных (%s) не соответствует типу (%s) поля '%s' таблицы '%s', по которой идёт поиск",
            GetTypeName(type).c_str(), TypeName().c_str(), name_.c_str(), table_->name_.c_str());
        LogWrite("%s", text.c_str());
        Raise(S_INVFLD, text, __LINE__, "ucField::Find");
    }
    if (size != length_ || size < 0) {
        const std::string text = formatted(200,
                                           "Размер поисковых данных (%d байт) не соответствует размеру (%d байт) поля "
                                           "'%s' таблицы '%s', по которой идёт поиск",
                                           size, static_cast<int>(length_), name_.c_str(), table_->name_.c_str());
        LogWrite("%s", text.c_str());
        Raise(S_INVFLD, text, __LINE__, "ucField::Find");
    }
    table_->FindKey(number_, data, exact, backward, size);
}

void ucField::Find(char v, bool exact, bool backward) { Find(&v, 1, DD_FT_CHAR, exact, backward); }
void ucField::Find(unsigned char v, bool exact, bool backward) { Find(&v, 1, DD_FT_UCHAR, exact, backward); }
void ucField::Find(short v, bool exact, bool backward) { Find(&v, 2, DD_FT_SHORT, exact, backward); }
void ucField::Find(unsigned short v, bool exact, bool backward)
{
    Find(&v, 2, own(type_, {DD_FT_USHORT, DD_FT_WCHAR}, DD_FT_USHORT), exact, backward);
}
void ucField::Find(int v, bool exact, bool backward)
{
    Find(&v, 4,
         own(type_,
             {DD_FT_LONG, DD_FT_TIME32, DD_FT_CREATE_TIME, DD_FT_MODIFY_TIME, DD_FT_TDATE, DD_FT_UID32, DD_FT_FID32},
             DD_FT_LONG),
         exact, backward);
}
void ucField::Find(unsigned int v, bool exact, bool backward)
{
    Find(&v, 4, own(type_, {DD_FT_ULONG, DD_FT_BLOB_ID, DD_FT_CID, DD_FT_UID32, DD_FT_RID32, DD_FT_FID32}, DD_FT_ULONG),
         exact, backward);
}
void ucField::Find(long v, bool exact, bool backward) { Find(static_cast<long long>(v), exact, backward); }
void ucField::Find(unsigned long v, bool exact, bool backward)
{
    Find(static_cast<unsigned long long>(v), exact, backward);
}
void ucField::Find(long long v, bool exact, bool backward)
{
    const std::int64_t value = v;
    Find(&value, 8, own(type_, {DD_FT_INT64, DD_FT_TIME64, DD_FT_CREATE_TIME64, DD_FT_MODIFY_TIME64}, DD_FT_INT64),
         exact, backward);
}
void ucField::Find(unsigned long long v, bool exact, bool backward)
{
    const std::uint64_t value = v;
    Find(&value, 8, unsigned64Code(type_), exact, backward);
}
void ucField::Find(float v, bool exact, bool backward) { Find(&v, 4, DD_FT_FLOAT, exact, backward); }
void ucField::Find(double v, bool exact, bool backward) { Find(&v, 8, DD_FT_DOUBLE, exact, backward); }
void ucField::Find(const DB_ADDR& v, bool exact, bool backward) { Find(&v, 6, DD_FT_DB_ADDR, exact, backward); }
void ucField::Find(const TDateTime& v, bool exact, bool backward) { Find(&v, 8, DD_FT_TDATETIME, exact, backward); }
void ucField::Find(const ucGUID& v, bool exact, bool backward) { Find(&v, 16, DD_FT_GUID, exact, backward); }
void ucField::Find(const ucID8& v, bool exact, bool backward)
{
    Find(&v, 8, type_ == DD_FT_FTID ? DD_FT_FTID : DD_FT_UTID, exact, backward);
}
void ucField::Find(const char* text, bool exact, bool backward)
{
    const std::size_t length = length_ > 0 ? static_cast<std::size_t>(length_) : 0;
    // The text is copied into a zero-filled buffer of the field's length plus one, so short text
    // is zero-padded and a longer one is cut to the field length. The size passed is length_, so
    // only the type check can refuse it.
    std::vector<char> buffer(length + 1, 0);
    if (text)
        std::strncpy(buffer.data(), text, length);
    Find(buffer.data(), length_, type_ == DD_FT_UCHAR ? DD_FT_UCHAR : DD_FT_CHAR, exact, backward);
}

ucBLOB ucField::GetBLOB()
{
    // The stored BLOB is fetched only on first access; afterwards the cached copy is returned,
    // including after an assignment.
    if (blobNotLoaded_ && table_) {
        table_->GetBLOB(number_, blob_);
        blobNotLoaded_ = 0;
        blobChanged_ = 0;
    }
    return blob_;
}

void ucField::FlushBLOB()
{
    if (!blobChanged_ || !table_)
        return;
    // An empty BLOB deletes the stored one only when the field's first four bytes hold a non-zero
    // identifier.
    if (!blob_.IsEmpty()) {
        table_->PutBLOB(number_, ucBLOBrpc(blob_));
    } else {
        std::uint32_t id = 0;
        if (const std::uint8_t* p = Data(); p && length_ >= 4)
            std::memcpy(&id, p, sizeof id);
        if (id != 0)
            table_->DelBLOB(number_);
    }
    blobNotLoaded_ = 0;
    blobChanged_ = 0;
}

void ucField::DeleteBLOB()
{
    if (table_)
        table_->DelBLOB(number_);
    // Resetting marks the cache as not loaded, so the next GetBLOB fetches from the table again.
    ResetBLOB();
}

void ucField::ResetBLOB()
{
    blob_ = ucBLOB();
    blobNotLoaded_ = 1;
    blobChanged_ = 0;
}
