// Record addresses bound to a database, saved currency.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zvk_base.h"

class ZVK_EXPORT ucDBAddr {
public:
    explicit ucDBAddr(std::int32_t db = 0);
    ucDBAddr(std::int32_t db, const DB_ADDR& address);
    ucDBAddr(const ucDBAddr& other) = default;
    ucDBAddr& operator=(const ucDBAddr& other) = default;
    virtual ~ucDBAddr();

    // Copies the address; takes the other's database only when this one has
    // none (0).
    ucDBAddr& Assign(const ucDBAddr& other);
    bool IsNull() const;
    bool operator!=(const ucDBAddr& other) const;
    void Clear();
    // "NULL_DBA", or "%04x:%04x:%04x" of the file number and the slot halves.
    std::string ToText() const;

    // Server operations: true on success; on failure false, or CUsrvLiteEx
    // of kind 3 with the status when `raise` is set.
    bool Set(bool raise = true);     // makes the address the current record
    bool Get(bool raise = true);     // reads the current record's address
    bool SetKeys(bool raise = true); // keys positioned on the current record
    bool SetOwner(std::uint16_t set, bool raise = true);
    bool SetMember(std::uint16_t set, bool raise = true);

    std::int32_t GetDb() const { return db_; }
    void SetDb(std::int32_t db) { db_ = db; }
    const DB_ADDR& GetAddress() const { return address_; }
    void SetAddress(const DB_ADDR& address) { address_ = address; }

private:
    std::int32_t db_ = 0;
    DB_ADDR address_{0, 0, 0};
};

// Saves the currency table of the database when built, writes it back when
// destroyed (and repositions the keys when asked to).
class ZVK_EXPORT ucSaveCurrency {
public:
    ucSaveCurrency(std::int32_t db, bool restoreKeys = false);
    ucSaveCurrency(const ucSaveCurrency&) = delete;
    ucSaveCurrency& operator=(const ucSaveCurrency&) = delete;
    virtual ~ucSaveCurrency();

    std::int32_t GetSize() const { return size_; }
    const std::vector<std::uint8_t>& GetTable() const { return table_; }

private:
    std::int32_t db_;
    std::uint8_t restoreKeys_;
    std::int32_t size_ = 0;
    std::vector<std::uint8_t> table_;
};
