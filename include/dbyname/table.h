// Record types and fields by name: ucTable is one record type of an open
// database with a buffer for one record, its address, and its fields and
// sets addressed by their dictionary names; ucField is one field of it,
// bound to the table's buffer. Numbering (zkrdm32.h): record type 10000 +
// record index, set 20000 + set index, field record index x 1000 + position.
//
// Every failure is written to the server log (a line beginning "RecLink9 ")
// and raised as CUsrvLiteEx of kind 3 with the status, source file
// "dbyname\field" or "dbyname\table". A field access that would reach past
// the table's buffer raises -5 (S_INVFLD) instead.
//
// What the dictionary says of a record type and its fields is checked when
// the table loads them: a field with a negative length, with dimensions
// whose elements do not fit its length, a compound key built from a
// compound key or from itself, or a field or record number out of range is
// refused (kind 3, -5, the text naming it) and left out of the table, whose
// other fields still work.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rpcem/ucblob.h"
#include "zkrdm32.h"
#include "zvk_base.h"

class ucTable;

// Dates of the dictionary's TDate (25) and TDateTime (26) fields.
struct TDate {
    std::int8_t day;
    std::int8_t month;
    std::int16_t year;
};
static_assert(sizeof(TDate) == 4);

struct TDateTime {
    std::uint8_t unused;
    std::uint8_t second;
    std::uint8_t minute;
    std::uint8_t hour;
    std::uint8_t day;
    std::uint8_t month;
    std::int16_t year;
};
static_assert(sizeof(TDateTime) == 8);

// An 8-byte id value (UTID, RTID, FTID): low half first.
struct ucID8 {
    std::uint32_t low;
    std::uint32_t high;
};
static_assert(sizeof(ucID8) == 8);

struct ucGUID {
    std::uint8_t bytes[16];
};
static_assert(sizeof(ucGUID) == 16);

// Names compared without regard to ASCII case.
struct ucNameLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class ZVK_EXPORT ucField {
public:
    ucField();
    ucField(ucTable* table, const char* name, std::int16_t position = 0);
    ucField(ucTable* table, const std::string& name, std::int16_t position = 0);
    ucField(ucTable* table, std::int32_t number, std::int16_t position = 0);
    ucField(const ucField& other);
    virtual ~ucField();

    ucField& Assign(const ucField& source);
    ucField& operator=(const ucField& source) { return Assign(source); }

    // Typed stores: the field's bytes from a value of that type (the
    // system's "long" is std::int32_t; C++ long and long long are 64-bit).
    ucField& operator=(char v);
    ucField& operator=(unsigned char v);
    ucField& operator=(short v);
    ucField& operator=(unsigned short v);
    ucField& operator=(char16_t v);
    ucField& operator=(int v);
    ucField& operator=(unsigned int v);
    ucField& operator=(long v);
    ucField& operator=(unsigned long v);
    ucField& operator=(long long v);
    ucField& operator=(unsigned long long v);
    ucField& operator=(float v);
    ucField& operator=(double v);
    ucField& operator=(const DB_ADDR& v);
    ucField& operator=(const TDateTime& v);
    ucField& operator=(const ucGUID& v);
    ucField& operator=(const ucID8& v);
    ucField& operator=(const ucBLOB& v);
    // Text into a one-dimensional char field, cut to keep a terminating zero.
    ucField& ParseString(const char* text);
    ucField& ParseString(const std::string& text) { return ParseString(text.c_str()); }

    std::string ToText(bool stringMode = false);
    std::string TypeName() const { return GetTypeName(type_); }
    static std::string GetTypeName(int type);
    // Layouts of a TDateTime as text; false for a month outside 1..12 in a
    // layout that names the month.
    static bool FormatDate(const TDateTime& value, char* buffer, std::size_t size, int layout);

    ucField& GetElement(int index);
    ucField& operator[](int index) { return GetElement(index); }
    std::int16_t Dimension(int i) const { return i >= 0 && i < 3 ? dim_[i] : 0; }
    std::int16_t DimensionCount() const { return dimCount_; }

    ucField& SubField(const char* name);
    bool HasSubField(const char* name);
    std::size_t SubFieldCount();
    std::string SubFieldName(std::int16_t number);

    // The table's MoveKey and FindKey by this field.
    void Move(bool first, bool backward = false);
    void Find(const void* data, int size, int type, bool exact, bool backward);
    void Find(char v, bool exact = true, bool backward = false);
    void Find(unsigned char v, bool exact = true, bool backward = false);
    void Find(short v, bool exact = true, bool backward = false);
    void Find(unsigned short v, bool exact = true, bool backward = false);
    void Find(int v, bool exact = true, bool backward = false);
    void Find(unsigned int v, bool exact = true, bool backward = false);
    void Find(long v, bool exact = true, bool backward = false);
    void Find(unsigned long v, bool exact = true, bool backward = false);
    void Find(long long v, bool exact = true, bool backward = false);
    void Find(unsigned long long v, bool exact = true, bool backward = false);
    void Find(float v, bool exact = true, bool backward = false);
    void Find(double v, bool exact = true, bool backward = false);
    void Find(const DB_ADDR& v, bool exact = true, bool backward = false);
    void Find(const TDateTime& v, bool exact = true, bool backward = false);
    void Find(const ucGUID& v, bool exact = true, bool backward = false);
    void Find(const ucID8& v, bool exact = true, bool backward = false);
    void Find(const char* text, bool exact = true, bool backward = false);

    ucBLOB GetBLOB();
    void FlushBLOB();
    void DeleteBLOB();
    void ResetBLOB();

    // The table's buffer + offset; null without a table or when the field
    // does not lie inside the buffer.
    std::uint8_t* Data() const;
    void MarkChanged();

    const std::string& Name() const { return name_; }
    std::int32_t Number() const { return number_; }
    std::int16_t Type() const { return type_; }
    std::int16_t Offset() const { return offset_; }
    std::int16_t Length() const { return length_; }
    std::int16_t Flags() const { return flags_; }
    bool IsKey() const { return key_ != 0; }
    bool IsUnique() const { return unique_ != 0; }
    std::int16_t ElementSize() const { return elementSize_; }
    std::int16_t Position() const { return position_; }
    ucTable* Table() const { return table_; }

private:
    friend class ucTable;
    void Describe(std::int16_t index);
    void SizeElements();
    void LoadGroup();
    void CopyFromType(const void* data, int size, int type);
    std::uint8_t* CheckedData(const char* function, int line) const;
    std::string GroupText();
    std::string ArrayText();
    std::string ScalarText();
    // Points this field, its elements and sub-fields at another table.
    void Repoint(ucTable* table);
    [[noreturn]] void Raise(int code, const std::string& text, int line, const char* function) const;

    ucTable* table_ = nullptr;
    std::string name_;
    std::int32_t number_ = 0;
    std::int16_t index_ = -1; // dictionary field index
    std::int16_t type_ = 0;
    std::int16_t offset_ = 0;
    std::int16_t length_ = 0;
    std::int16_t flags_ = 0;
    std::uint8_t key_ = 0;
    std::uint8_t unique_ = 0;
    std::int16_t elementSize_ = 0;
    std::int16_t dimCount_ = 0;
    std::int16_t dim_[3] = {0, 0, 0};
    std::vector<ucField> elements_;
    std::vector<std::uint8_t> elementLoaded_;
    std::int16_t position_ = 0;
    ucBLOB blob_;
    std::uint8_t blobNotLoaded_ = 1;
    std::uint8_t blobChanged_ = 0;
    std::map<std::string, ucField, ucNameLess> sub_;
};

#include "dbyname/dbaddr.h"

class ZVK_EXPORT ucTable {
public:
    using FieldMap = std::map<std::string, ucField, ucNameLess>;

    ucTable();
    ucTable(const char* name, std::int16_t session, std::int32_t db, bool readLock = false);
    ucTable(const std::string& name, std::int16_t session, std::int32_t db, bool readLock = false);
    ucTable(std::int16_t type, std::int16_t session, std::int32_t db, bool readLock = false);
    // Member side: the members of `set` owned by the owner table's record.
    ucTable(ucTable* owner, std::int16_t set, const char* memberName);
    // Owner side: the owner in `set` of the member table's record.
    ucTable(std::int16_t set, ucTable* member);
    ucTable(const ucTable& other);
    // A copy that also changes the session's auto-field flags (to set bits
    // OR (current AND NOT clear mask)) until it is destroyed.
    ucTable(const ucTable& other, std::uint32_t clearMask, std::uint32_t setBits);
    ucTable& operator=(const ucTable& other);
    virtual ~ucTable();

    virtual std::uint8_t* RecordData();
    virtual bool IsChanged() const { return changed_ != 0; }
    virtual void OnRead() { changed_ = 0; }
    virtual void OnWrite() { changed_ = 0; }

    // Names.
    void LoadFields();
    void LoadSets();
    ucField& GetElement(const char* name);
    ucField& GetElement(const std::string& name) { return GetElement(name.c_str()); }
    ucField& operator[](const char* name) { return GetElement(name); }
    bool HasField(const char* name);
    std::int16_t FieldIndex(const char* name);
    std::string FieldName(std::int16_t index);
    std::size_t FieldCount();
    std::int32_t FieldBase() const { return static_cast<std::int32_t>(type_ - DD_RECORD_BASE) * DD_FIELDS_PER_RECORD; }
    std::int16_t SetIndexOf(const char* name);
    std::string SetNameOf(std::int16_t index);
    std::size_t MemberSetCount();
    std::size_t OwnedSetCount();
    std::int16_t MemberSetNumber(std::size_t ordinal);
    std::int16_t OwnedSetNumber(std::size_t ordinal);
    std::int32_t RecordCount();
    ucTable& Owner(std::int16_t set);
    ucTable& Member(std::int16_t set, const char* name = "", bool moveFirst = true);
    void SetRecordType(std::int16_t type);

    // Record operations.
    void MoveRecord(bool first, bool backward = false);
    void MoveFirst() { MoveRecord(true, false); }
    void MoveKey(std::int32_t key, bool first, bool backward = false);
    // `size`, when not negative, is the byte count of `data`: a key whose
    // descriptor is larger is refused (-5) before anything is sent.
    void FindKey(std::int32_t key, const void* data, bool exact, bool backward = false, int size = -1);
    void GoTo(const DB_ADDR& address);
    void Reread();
    void Save();
    void Clear();
    void GetData();
    void PutData();
    bool Create(bool throwOnDuplicate = true);
    void Delete();
    void GetBLOB(std::int32_t field, ucBLOB& blob);
    void PutBLOB(std::int32_t field, const ucBLOBrpc& blob);
    void DelBLOB(std::int32_t field);
    void Connect(ucTable& owner, std::int16_t set, ucTable& member);
    void Disconnect(ucTable& owner, std::int16_t set, ucTable& member);
    bool IsMember(std::int16_t set);
    bool IsOwner(std::int16_t set);
    bool TestMember(std::int16_t set);
    bool TestOwner(std::int16_t set);

    const std::string& RecordName() const { return name_; }
    std::int16_t RecordType() const { return type_; }
    std::int16_t Session() const { return session_; }
    std::int32_t Db() const { return db_; }
    std::int32_t RecordLength() const { return length_; }
    std::size_t BufferSize() const { return buffer_.size(); }
    const ucDBAddr& Address() const { return address_; }
    bool HasRecord() const { return !address_.IsNull(); }
    std::int16_t SetNumber() const { return set_; }
    std::uint32_t AutoFieldFlags() const { return autoFieldFlags_; }
    void MarkChanged() { changed_ = 1; }

private:
    friend class ucField;
    void Describe(std::int16_t type);
    void AllocateBuffer();
    FieldMap& Fields() { return fields_[type_]; }
    // Why the dictionary's field `index` cannot be used (a text naming it),
    // or an empty text when it can: what the dictionary says of the field
    // is checked once, when first asked, and the answer kept.
    const std::string& FieldFault(std::int16_t index);
    std::string CheckField(std::int16_t index);
    [[noreturn]] void Refuse(const std::string& text, int line, const char* function) const;
    void Repoint();
    void CopyFrom(const ucTable& other);
    void MakeCurrent(const DB_ADDR* address = nullptr);
    void TakeCurrent(bool end);
    void ResetRelated(bool write);
    void CheckType();
    void FlushBLOBs();
    // d_fillnew and d_recwrite send the record as its descriptor lays it
    // out, read from the buffer: a descriptor larger than the buffer (one
    // fetched after the buffer was made) is refused with -5 before anything
    // is sent.
    void CheckDescribed(const char* what, int line, const char* function);
    // d_ismember or d_isowner of the current record under a saved currency.
    std::int16_t Membership(std::int16_t (*test)(std::int16_t, std::int32_t), std::int16_t set);
    [[noreturn]] void Raise(int code, int line, const char* function) const;

    std::int32_t length_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint8_t changed_ = 0;
    ucTable* owner_ = nullptr;
    ucTable* member_ = nullptr;
    std::int16_t set_ = 0;
    std::uint8_t reposition_ = 0;
    std::string name_;
    std::int16_t type_ = 0;
    std::int16_t session_ = -1;
    std::int32_t db_ = 0;
    std::uint8_t readLock_ = 0;
    ucDBAddr address_;
    std::uint32_t autoFieldFlags_ = 0;
    std::uint8_t restorePending_ = 0;
    std::map<std::int16_t, FieldMap> fields_; // one map per record type
    std::map<std::int16_t, std::vector<std::string>> blobNames_;
    std::map<std::int16_t, std::string> faults_; // dictionary field index -> fault ("" when sound)
    std::map<std::int16_t, std::map<std::string, std::string, ucNameLess>> refused_; // per type: name -> fault
    std::map<std::string, std::int16_t, ucNameLess> sets_;
    std::map<std::size_t, std::int16_t> memberSets_;
    std::map<std::size_t, std::int16_t> ownedSets_;
    std::map<std::int16_t, ucTable> ownerTables_;
    std::map<std::int16_t, ucTable> memberTables_;
};
