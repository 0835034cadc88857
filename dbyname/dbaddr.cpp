/*
 * Wraps a database address (a file part and two slot parts) bound to a database number, and turns
 * each status from the d_ library calls into true, false or a thrown CUsrvLiteEx through result().
 * Set, SetOwner and SetMember pass address_ to their d_ call on db_, while Get has d_crget fill
 * address_. ucSaveCurrency reads the database's currency table when constructed and writes it
 * back, optionally followed by d_curkey, when destroyed, so a scope leaves the currency as it
 * found it. Its destructor logs failures instead of throwing.
 */
#include "dbyname/dbaddr.h"

#include <algorithm>
#include <cstdio>

#include "dbyname/logwrite.h"
#include "rpcem/usrvliteex.h"
#include "zkrdm32.h"

namespace {

constexpr const char* kDbaddrSource = "dbyname\\dbaddr";

// true for status 0; otherwise false, or kind 3 with the status.
bool result(std::int16_t status, bool raise, int line, const char* function)
{
    if (status == S_OKAY)
        return true;
    if (raise)
        throw CUsrvLiteEx(CUsrvLiteEx::kStatus, status, line, kDbaddrSource, function);
    return false;
}

} // namespace

ucDBAddr::ucDBAddr(std::int32_t db) : db_(db) {}

ucDBAddr::ucDBAddr(std::int32_t db, const DB_ADDR& address) : db_(db), address_(address) {}

ucDBAddr::~ucDBAddr() = default;

ucDBAddr& ucDBAddr::Assign(const ucDBAddr& other)
{
    // The address is always taken, but db_ is adopted only when this object has none yet, so an
    // address bound to one database is never moved to another.
    address_ = other.address_;
    if (db_ == 0)
        db_ = other.db_;
    return *this;
}

// An all-zero address counts as no address; ToText prints it as NULL_DBA.
bool ucDBAddr::IsNull() const { return address_.file == 0 && address_.slotHigh == 0 && address_.slotLow == 0; }

bool ucDBAddr::operator!=(const ucDBAddr& other) const
{
    // Only the three address parts are compared, so equal addresses on different databases are not
    // unequal.
    return address_.file != other.address_.file || address_.slotHigh != other.address_.slotHigh ||
           address_.slotLow != other.address_.slotLow;
}

void ucDBAddr::Clear() { address_ = DB_ADDR{0, 0, 0}; }

std::string ucDBAddr::ToText() const
{
    if (IsNull())
        return "NULL_DBA";
    char text[16];
    // Each part prints as four hex digits: file 3, slotHigh 0, slotLow 26 gives "0003:0000:001a".
    // The file is cut to 16 bits first, so a negative file still fills four digits, and 14
    // characters plus the terminator fit in the 16-byte buffer.
    std::snprintf(text, sizeof text, "%04x:%04x:%04x", static_cast<unsigned>(static_cast<std::uint16_t>(address_.file)),
                  static_cast<unsigned>(address_.slotHigh), static_cast<unsigned>(address_.slotLow));
    return text;
}

bool ucDBAddr::Set(bool raise)
{
    const std::int16_t status = d_crset(&address_, db_);
    if (status == S_OKAY)
        return true;
    // The failure is logged with the rejected address before result() decides between false and a
    // throw.
    LogWrite("RecLink9 Error %hd due to set record address to %s for the database %hd\n", status, ToText().c_str(),
             static_cast<std::int16_t>(db_));
    return result(status, raise, __LINE__, "ucDBAddr::Set");
}

bool ucDBAddr::Get(bool raise) { return result(d_crget(&address_, db_), raise, __LINE__, "ucDBAddr::Get"); }

bool ucDBAddr::SetKeys(bool raise)
{
    const std::int16_t status = d_curkey(db_);
    // Two statuses besides S_OKAY count as success here; the ucSaveCurrency destructor accepts the
    // same three after its own d_curkey call.
    if (status == S_OKAY || status == S_NOCR || status == S_DELETED)
        return true;
    return result(status, raise, __LINE__, "ucDBAddr::SetKeys");
}

bool ucDBAddr::SetOwner(std::uint16_t set, bool raise)
{
    return result(d_csoset(static_cast<std::int16_t>(set), &address_, db_), raise, __LINE__, "ucDBAddr::SetOwner");
}

bool ucDBAddr::SetMember(std::uint16_t set, bool raise)
{
    return result(d_csmset(static_cast<std::int16_t>(set), &address_, db_), raise, __LINE__, "ucDBAddr::SetMember");
}

// --- ucSaveCurrency ------------------------------------------------------------

ucSaveCurrency::ucSaveCurrency(std::int32_t db, bool restoreKeys) : db_(db), restoreKeys_(restoreKeys ? 1 : 0)
{
    // A first read with no buffer only asks for the table's size, so S_BUFLEN is expected here and
    // is not an error.
    std::int16_t status = d_rdcurr(nullptr, 0, &size_, db_);
    if (status != S_OKAY && status != S_BUFLEN)
        throw CUsrvLiteEx(CUsrvLiteEx::kStatus, status, __LINE__, kDbaddrSource, "ucSaveCurrency::ucSaveCurrency");
    if (size_ > 0) {
        table_.assign(static_cast<std::size_t>(size_), 0);
        // The second read may report a different size into size_; the destructor clamps to the
        // bytes actually held.
        status = d_rdcurr(table_.data(), size_, &size_, db_);
        if (status != S_OKAY)
            throw CUsrvLiteEx(CUsrvLiteEx::kStatus, status, __LINE__, kDbaddrSource, "ucSaveCurrency::ucSaveCurrency");
    }
}

ucSaveCurrency::~ucSaveCurrency()
{
    if (!table_.empty()) {
        // Only the bytes held go back, whatever size the second read reported.
        const std::uint32_t length =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(size_, 0, static_cast<std::int64_t>(table_.size())));
        const std::int16_t status = d_wrcurr(table_.data(), length, db_);
        // A destructor must not throw, so a failed write-back is only logged and the key step
        // below still runs.
        if (status != S_OKAY)
            LogWrite("RecLink9 Error %hd due to restore the currency table for the database %hd\n", status,
                     static_cast<std::int16_t>(db_));
        table_.clear();
    }
    if (restoreKeys_) {
        const std::int16_t status = d_curkey(db_);
        if (status != S_OKAY && status != S_NOCR && status != S_DELETED)
            LogWrite("RecLink9 Error %hd due to restore the current key stack position for the database %hd\n", status,
                     static_cast<std::int16_t>(db_));
    }
}
