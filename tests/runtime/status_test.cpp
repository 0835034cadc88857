/*
 * Tests the status-text lookups rm_errorinfo, rm_errinfo and rm_errinfoEx against a table of texts
 * keyed by status code. rm_errorinfo hands back the table's own English or Russian text. The other
 * two copy that text, a blank and the symbol in parentheses into a caller buffer of a given size,
 * cut on a character boundary, with the rest of the size zero-filled. Buffers are pre-filled with
 * 'X' so that any byte the calls write, or leave alone, shows up. A UTF-8 checker guards the
 * Russian cuts, and unknown codes give S_NOTFOUND with a fixed fallback text.
 */
#include <cstring>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "zkrm32.h"

namespace {

// Fills all 257 bytes with 'X' and terminates byte 256, so the result ends at the first NUL the
// call wrote, or after 256 'X' when nothing was written. size goes through unchanged, so tests can
// pass short or non-positive sizes. The status is stored only when status is given.
std::string errinfo(int16_t code, int16_t size = 256, int localized = 0, int16_t* status = nullptr)
{
    char buffer[257];
    std::memset(buffer, 'X', sizeof buffer);
    buffer[256] = '\0';
    int16_t rc = rm_errinfoEx(code, buffer, size, localized);
    if (status != nullptr)
        *status = rc;
    return buffer;
}

// Returns the text rm_errorinfo hands back, or an empty string when it gives none, so callers can
// compare or build std::string without a null. A status other than S_OKAY is recorded as a failure
// tagged with the code.
const char* tableText(int16_t code, int localized)
{
    const char* text = nullptr;
    EXPECT_EQ(rm_errorinfo(code, &text, localized), S_OKAY) << code;
    return text != nullptr ? text : "";
}

// True when the bytes are well-formed UTF-8 (no sequence cut short).
bool validUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char lead = static_cast<unsigned char>(s[i]);
        size_t extra;
        // The lead byte's high bits give the number of continuation bytes: 0xxxxxxx none, 110xxxxx
        // one, 1110xxxx two, 11110xxx three. Anything else, including a stray continuation byte,
        // is rejected.
        if (lead < 0x80)
            extra = 0;
        else if ((lead & 0xE0) == 0xC0)
            extra = 1;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3;
        else
            return false;
        // The sequence must fit before the end: a two-byte lead as the last byte has i + 1 == size
        // and fails.
        if (i + extra >= s.size() && extra > 0)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            // Each continuation byte must have the form 10xxxxxx.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// One quoted row: status code, the symbol shown in parentheses, and the exact English table text.
struct QuotedText {
    int16_t code;
    const char* symbol;
    const char* english;
};

// Every English text that the system's users and peers see verbatim,
// including the trailing blank of 18, the missing full stops and the text of
// -4005 that repeats -4002.
const QuotedText kQuoted[] = {
    {1, "S_EOS", "end of set"},
    {2, "S_NOTFOUND", "record not found"},
    {3, "S_DUPLICATE", "duplicate key"},
    {18, "S_RPCENDOFPARMS", "End of RPC Parameter list reached "},
    {24, "S_PARMEND", "End of parameters has been reached"},
    {1000, "S_MORE_DATA", "more data"},
    {6001, "S_CORRUPTED", "'Corrupted' status, program successful"},
    {-1, "S_DBOPEN", "database not opened"},
    {-52, "S_INVNULL", "A NULL pointer parameter has been provided"},
    {-900, "S_NOSPACE", "available disk space below min threshold"},
    {-1000, "S_NOCATALOG", "Unable to open server catalog"},
    {-1002, "S_PASSWORD", "Invalid password"},
    {-1003, "S_NOLOGIN", "Login has been denied"},
    {-1055, "S_INCOMPSERVER", "client <--> server incompatability"},
    {-1064, "S_PARMINTERR", "Parameter list internal error"},
    {-1065, "S_INVPARM", "Invalid parameter"},
    {-1069, "S_INTERNALERR", "Internal error client<->server"},
    {-2000, "S_NCPINVSTATE", "NPC subsystem in invalid state for operation"},
    {-2003, "S_SESSINUSE", "NCP session is in use"},
    {-2005, "S_SVRUNAVAIL", "Server unavailable (i.e., doesn't exist)"},
    {-2008, "S_NINTERR", "NCP internal error"},
    {-2009, "S_SESDISCON", "The session is disconnected"},
    {-2010, "S_NOMEMORY", "client was unable to grant memory"},
    {-4000, "S_DPLINTERR", "Internal DPL Error"},
    {-4002, "S_DPLINTOVF", "Integer Overflow"},
    {-4005, "S_DPLINTUNDF", "Integer Overflow"},
    {-5005, "S_RPCINVDATATYPE", "Invalid Data Item type in Parameter List"},
    {-6000, "S_DBRERROR", "DBREPAIR: Internal error"},
    {-7000, "S_DBSERROR", "DBSTAT: Internal error"},
    {-8001, "S_SESSDISABLE", "Sess disable as admin"},
};

// The formatted message is the English text, a blank and the symbol in parentheses; code 2 gives
// "record not found (S_NOTFOUND)". The raw table text must equal the English alone, without the
// suffix.
TEST(StatusText, QuotedEnglishTextsAndSymbols)
{
    for (const QuotedText& q : kQuoted) {
        int16_t rc = -1;
        EXPECT_EQ(errinfo(q.code, 256, 0, &rc), std::string(q.english) + " (" + q.symbol + ")") << q.code;
        EXPECT_EQ(rc, S_OKAY) << q.code;
        EXPECT_STREQ(tableText(q.code, 0), q.english) << q.code;
    }
}

// localized 1 selects the Russian text, while the suffix keeps the Latin symbol. The embedded
// newline of S_SESDISCON must pass through unchanged.
TEST(StatusText, QuotedRussianTexts)
{
    const struct {
        int16_t code;
        const char* symbol;
        const char* russian;
    } cases[] = {
        {S_EOS, "S_EOS", "Конец сета."},
        {S_NOTFOUND, "S_NOTFOUND", "Запись не найдена."},
        {S_SVRUNAVAIL, "S_SVRUNAVAIL", "Сервер недоступен (не существует)."},
        {S_SESDISCON, "S_SESDISCON", "Связь с сервером прервана.\nНеобходимо заново установить соединение!"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(tableText(c.code, 1), c.russian) << c.code;
        EXPECT_EQ(errinfo(c.code, 256, 1), std::string(c.russian) + " (" + c.symbol + ")") << c.code;
    }
}

TEST(StatusText, InternalErrorHasNoRussianTextAndFallsBackToEnglish)
{
    // Size 100 leaves room for the whole message, so the result shows the English fallback in full
    // with its symbol.
    EXPECT_EQ(errinfo(S_INTERNALERR, 100, 1), "Internal error client<->server (S_INTERNALERR)");
    EXPECT_STREQ(tableText(S_INTERNALERR, 1), "Internal error client<->server");
}

// Every symbol of the header, stringified next to its value: the table must
// hold a row for each with that very symbol.
// clang-format off
#define ZVK_ALL_STATUS_SYMBOLS \
    X(S_EOS) X(S_NOTFOUND) X(S_DUPLICATE) X(S_KEYSEQ) X(S_UNAVAIL) X(S_DELETED) \
    X(S_MAXRECORDS) X(S_EXOPENED) X(S_OPENED) X(S_INCMODE) X(S_UPGDEN) X(S_NOLOCK) \
    X(S_NOTGRANTED) X(S_LOCKCOVERED) X(S_LOCKED) X(S_WRONGBACK) X(S_SETCLASH) \
    X(S_RPCENDOFPARMS) X(S_VOIDTX) X(S_TXTIMEOUT) X(S_CATLOCKED) X(S_LOCKLIMIT) \
    X(S_PARMEND) X(S_DCHAINTIMEOUT) X(S_NOCHANGEAUTOFIELD) X(S_MORE_DATA) X(S_CORRUPTED) \
    X(S_DBRIDLE) X(S_DBRACTIVE) X(S_DBRABORT) X(S_DBRSESSDISC) X(S_DBOPEN) X(S_INVSET) \
    X(S_INVREC) X(S_INVDB) X(S_INVFLD) X(S_INVADDR) X(S_NOCR) X(S_NOCO) X(S_NOCM) \
    X(S_KEYREQD) X(S_BADTYPE) X(S_HASMEM) X(S_ISMEM) X(S_ISOWNED) X(S_ISCOMKEY) \
    X(S_NOTCON) X(S_NOTKEY) X(S_INVOWN) X(S_INVMEM) X(S_INCOMPAT) X(S_DELSYS) \
    X(S_NOTLOCKED) X(S_TRANSID) X(S_TRACTIVE) X(S_TRNOTACT) X(S_TRFREE) X(S_NOTRANS) \
    X(S_EXCLUSIVE) X(S_USERID) X(S_NOTOPTKEY) X(S_BADFIELD) X(S_COMKEY) X(S_INVNUM) \
    X(S_NOTYPE) X(S_INVSORT) X(S_INVSESS) X(S_DBUNAVAIL) X(S_DBACCESS) X(S_DBNOTREG) \
    X(S_ILLMODE) X(S_BUFLEN) X(S_CONFLICT) X(S_ILLDOWNG) X(S_NOFILE) X(S_CATERR) \
    X(S_INVFLOAT) X(S_INVDOUB) X(S_ILLCALL) X(S_DBPERM) X(S_INVNULL) X(S_INVELEM) \
    X(S_NOMARK) X(S_STATIC) X(S_PROGRAM) X(S_LONGPATH) X(S_INVMODE) X(S_UNCOMMITED) \
    X(S_NODBERR) X(S_BADBLOB) X(S_BLOBPOS) X(S_BLOBUPD) X(S_BLOBSIZE) X(S_BADEXTNO) \
    X(S_BADEXTLIMIT) X(S_EXTFILEFULL) X(S_READONLY) X(S_INVVLDBMODE) X(S_VIRTUALFIELD) \
    X(S_NOSYSNULLS) X(S_BADDBOPMODE) X(S_INVINDACCESS) X(S_ERR_PMX2ZVK) X(S_INVDBDFROMAT) \
    X(S_NOSPACE) X(S_NOCATALOG) X(S_USERNAME) X(S_PASSWORD) X(S_NOLOGIN) X(S_UNREGEM) \
    X(S_BADSRV) X(S_BADEMH) X(S_FREEMODULE) X(S_GETPROCADDR) X(S_LOADMODULE) \
    X(S_DEVEXISTS) X(S_DBEXISTS) X(S_PRIV) X(S_NODEV) X(S_NODB) X(S_EMEXISTS) \
    X(S_USEREXISTS) X(S_FILEOPERR) X(S_FILEWRERR) X(S_FILERDERR) X(S_NOSVNAME) \
    X(S_NOCONFIG) X(S_NODBFEXISTS) X(S_NOEM) X(S_NOUSER) X(S_EMMEMS) X(S_DBASEMEMS) \
    X(S_FILEMEMS) X(S_USERMEMS) X(S_NOTONLIST) X(S_ONLIST) X(S_OWNEXIST) X(S_CATTIME) \
    X(S_DBINUSE) X(S_DUPFAMILY) X(S_NOFAMILY) X(S_DBNOTCON) X(S_DBALLCON) X(S_INVEM) \
    X(S_BUACTIVE) X(S_BUNOTACTIVE) X(S_BUBADFILEID) X(S_BUQUICK) X(S_BUOPTION) \
    X(S_BUTIMEOUT) X(S_PATHEXISTS) X(S_FILEDEVICE) X(S_INVAMTTHRDS) X(S_BADPATH) \
    X(S_NOTATTACHED) X(S_DBINV) X(S_LONGNAME) X(S_INCOMPSERVER) X(S_NOTBASEFILE) \
    X(S_NOCMPFUNC) X(S_OPENDBLIMIT) X(S_INVFCN) X(S_TOOMANYEMS) X(S_PARMINTERR) \
    X(S_INVPARM) X(S_NOT_STARTED) X(S_NOGROUPUSER) X(S_GROUPUSEREXISTS) X(S_INTERNALERR) \
    X(S_GROUPUSERALREADY) X(S_GROUPUSERNOTFOUND) X(S_GROUPDBASEEXISTS) X(S_NOGROUPDBASE) \
    X(S_GROUPDBASEALREADY) X(S_ACCESSALREADY) X(S_NOACCESS) X(S_MANYDB) X(S_SMALLBUF) \
    X(S_PROGRAMEXISTS) X(S_NOPROGRAM) X(S_NOTDELACCESS) X(S_NOTDELPROGRAM) X(S_NOTMODIFYPROGRAM) \
    X(S_BLOCKPROGRAM) X(S_ACCESSPROGRAM) X(S_ACCESSEM) X(S_INVFILE) X(S_SYSTEMREOCRD) \
    X(S_BLOCKUSER) X(S_BLOCKLOGIN) X(S_ACCESSLOCK) X(S_NORECORD) X(S_NOFIELD) \
    X(S_NOSET) X(S_PROTECTEM) X(S_DBD_FORMAT) X(S_DB_INCOMPATIBLE) X(S_NCPINVSTATE) \
    X(S_INVSVRNAME) X(S_NCPENCERROR) X(S_SESSINUSE) X(S_INVSESSID) X(S_SVRUNAVAIL) \
    X(S_INSUFFNETRES) X(S_SESREJECT) X(S_NINTERR) X(S_SESDISCON) X(S_NOMEMORY) \
    X(S_DPLINTERR) X(S_DPLTOOLARGE) X(S_DPLINTOVF) X(S_DPLFLTOVF) X(S_DPLDBLOVF) \
    X(S_DPLINTUNDF) X(S_DPLFLTUNDF) X(S_DPLDBLUNDF) X(S_DPLINVDTYPE) X(S_RPCINTERR) \
    X(S_RPCINVFCN) X(S_RPCSESSDISC) X(S_RPCINVDATAITEM) X(S_RPCINVDATATYPE) \
    X(S_RPCPARMMISMATCH) X(S_RPCINVSESSID) X(S_DBRERROR) X(S_DBRKEYERR) X(S_DBRNOREPORT) \
    X(S_DBRBADDB) X(S_DBRSYNTAX) X(S_DBSERROR) X(S_DBSTIMEOUT) X(S_DBSNORESULT) \
    X(S_SESSDISABLE) X(S_SESSDISABLE_FALSE) X(S_DBNOTCONVERT) X(S_CONVNOTSUPPORT)

// clang-format on

struct SymbolCase {
    // Held as int32_t so the range checks can catch a symbol whose value does not fit int16_t
    // before it is narrowed.
    int32_t code;
    const char* symbol;
};
// Each X(sym) expands to {sym, #sym}, pairing each value with its own spelling, so a row cannot
// name a symbol other than the one whose value it holds.
#define X(sym) {sym, #sym},
const SymbolCase kSymbols[] = {ZVK_ALL_STATUS_SYMBOLS};
#undef X
// Pins the list at 236 symbols, so adding or dropping one needs this count changed as well.
static_assert(std::size(kSymbols) == 236, "every row of the table is listed");

TEST(StatusTable, EveryHeaderSymbolHasItsRow)
{
    for (const SymbolCase& s : kSymbols) {
        ASSERT_GE(s.code, INT16_MIN);
        ASSERT_LE(s.code, INT16_MAX);
        int16_t rc = -1;
        std::string message = errinfo(static_cast<int16_t>(s.code), 256, 0, &rc);
        EXPECT_EQ(rc, S_OKAY) << s.symbol;
        // 6001 names its first row; S_DBRIDLE shares the code.
        std::string expected = std::strcmp(s.symbol, "S_DBRIDLE") == 0 ? "S_CORRUPTED" : s.symbol;
        // The message must end in exactly this suffix, and what comes before it must equal the
        // English table text, so nothing else may stand between the text and the symbol.
        expected = " (" + expected + ")";
        ASSERT_GE(message.size(), expected.size()) << s.symbol;
        EXPECT_EQ(message.substr(message.size() - expected.size()), expected) << s.symbol;
        EXPECT_EQ(message.substr(0, message.size() - expected.size()), tableText(static_cast<int16_t>(s.code), 0))
            << s.symbol;

        // Every row but S_INTERNALERR has a Russian text of its own, in
        // well-formed UTF-8.
        std::string russian = tableText(static_cast<int16_t>(s.code), 1);
        EXPECT_TRUE(validUtf8(russian)) << s.symbol;
        // The localized lookup for S_INTERNALERR must give the same text as the English one, and
        // every other code a different one.
        if (s.code == S_INTERNALERR) {
            EXPECT_EQ(russian, tableText(S_INTERNALERR, 0));
        } else {
            EXPECT_NE(russian, tableText(static_cast<int16_t>(s.code), 0)) << s.symbol;
        }
    }
}

TEST(StatusTable, SharedCodeResolvesToFirstRow)
{
    EXPECT_EQ(S_CORRUPTED, S_DBRIDLE);
    // Code 6001 names S_CORRUPTED, which the test ties to the first row holding that code.
    EXPECT_EQ(errinfo(6001), "'Corrupted' status, program successful (S_CORRUPTED)");
}

// An unknown code copies the fallback with no symbol suffix, cut to size - 1 bytes plus a
// terminator. "NO MESSAGE AVAILABLE" has 20 bytes, so size 21 keeps it whole, size 20 keeps 19
// bytes, size 5 keeps "NO M" and size 1 only the NUL. The status is S_NOTFOUND for every size.
TEST(StatusText, UnknownCode)
{
    const struct {
        int16_t size;
        int localized;
        const char* expected;
    } cases[] = {
        {100, 0, "NO MESSAGE AVAILABLE"},
        {100, 1, "NO MESSAGE AVAILABLE"},
        {21, 0, "NO MESSAGE AVAILABLE"},
        {20, 0, "NO MESSAGE AVAILABL"},
        {5, 0, "NO M"},
        {1, 0, ""},
    };
    for (const auto& c : cases) {
        int16_t rc = -1;
        EXPECT_EQ(errinfo(12345, c.size, c.localized, &rc), c.expected) << c.size;
        EXPECT_EQ(rc, S_NOTFOUND);
    }
    // Code 0 has no row either, so it gets the same fallback.
    EXPECT_EQ(errinfo(0, 100), "NO MESSAGE AVAILABLE");
}

TEST(StatusText, CutAtBufferLimitKeepsAPrefix)
{
    // The cut keeps size - 1 bytes plus a terminator: size 10 gives the nine bytes "Server un",
    // and the whole message of n bytes needs size n + 1.
    const std::string full = "Server unavailable (i.e., doesn't exist) (S_SVRUNAVAIL)";
    const int16_t n = static_cast<int16_t>(full.size());
    const struct {
        int16_t size;
        std::string expected;
    } cases[] = {
        {10, "Server un"},
        {1, ""},
        {2, "S"},
        {n, full.substr(0, full.size() - 1)}, // the closing parenthesis is cut
        {static_cast<int16_t>(n + 1), full},
        {200, full},
    };
    for (const auto& c : cases) {
        char buffer[256];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(rm_errinfo(S_SVRUNAVAIL, buffer, c.size), S_OKAY);
        EXPECT_EQ(std::string(buffer), c.expected) << c.size;
        // The whole given size is cleared behind the text, nothing beyond it
        // is touched.
        for (int i = static_cast<int>(c.expected.size()); i < c.size; ++i)
            EXPECT_EQ(buffer[i], '\0') << i;
        // Byte size still holds 'X', so the call writes exactly size bytes, text and NUL padding
        // together.
        EXPECT_EQ(buffer[c.size], 'X') << c.size;
    }
}

TEST(StatusText, RussianCutNeverSplitsACharacter)
{
    for (int16_t code : {S_SVRUNAVAIL, S_SESDISCON, S_EOS}) {
        const std::string full = errinfo(code, 256, 1);
        ASSERT_TRUE(validUtf8(full));
        // Sizes run from 1 to one past the message length, covering every cut point including the
        // one that keeps the whole text.
        for (int16_t size = 1; size <= static_cast<int16_t>(full.size() + 1); ++size) {
            std::string cut = errinfo(code, size, 1);
            EXPECT_TRUE(validUtf8(cut)) << code << " size " << size;
            EXPECT_EQ(full.compare(0, cut.size(), cut), 0) << code << " size " << size;
            // Only the bytes of one partial (two-byte Cyrillic) character
            // are given up.
            EXPECT_LE(cut.size(), static_cast<size_t>(size - 1));
            // Together with the check above, this bounds the result: a cut is at most size - 1
            // bytes and at most one byte shorter than that, unless the whole message is shorter
            // still.
            EXPECT_GE(cut.size() + 1, std::min(full.size(), static_cast<size_t>(size - 1))) << size;
        }
    }
    // "Конец сета." in ten bytes: nine bytes would end inside "н".
    EXPECT_EQ(errinfo(S_EOS, 10, 1), "Коне");
}

// For a size of zero or below nothing is written, not even a terminator. The status still tells a
// known code (S_OKAY) from an unknown one (S_NOTFOUND).
TEST(StatusText, NonPositiveSizeWritesNothing)
{
    for (int16_t size : {0, -1, -100, INT16_MIN}) {
        char buffer[16];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(rm_errinfoEx(S_NOTFOUND, buffer, size, 0), S_OKAY) << size;
        EXPECT_EQ(rm_errinfoEx(12345, buffer, size, 1), S_NOTFOUND) << size;
        for (char ch : buffer)
            EXPECT_EQ(ch, 'X') << size;
        // Nothing is written, so no buffer is needed either.
        EXPECT_EQ(rm_errinfo(S_NOTFOUND, nullptr, size), S_OKAY) << size;
    }
}

// A null buffer is refused with S_INVNULL when the size leaves room to write, for known and
// unknown codes alike.
TEST(StatusText, NullBufferWithRoomIsRefused)
{
    EXPECT_EQ(rm_errinfo(S_NOTFOUND, nullptr, 10), S_INVNULL);
    EXPECT_EQ(rm_errinfoEx(12345, nullptr, 10, 1), S_INVNULL);
}

// rm_errorinfo returns the table's own pointer, so repeated calls give the same address. A
// localized value of 7, like 1, selects the Russian text. An unknown code sets the out pointer to
// null rather than leaving the old value, and a null out pointer gives S_INVNULL.
TEST(StatusText, ErrorInfoPaths)
{
    const char* text = nullptr;
    EXPECT_EQ(rm_errorinfo(S_NOTFOUND, &text, 0), S_OKAY);
    EXPECT_STREQ(text, "record not found");
    const char* again = nullptr;
    EXPECT_EQ(rm_errorinfo(S_NOTFOUND, &again, 0), S_OKAY);
    EXPECT_EQ(again, text) << "the table's own text, not a copy";

    EXPECT_EQ(rm_errorinfo(S_NOTFOUND, &text, 7), S_OKAY);
    EXPECT_STREQ(text, "Запись не найдена.");

    text = "stale";
    EXPECT_EQ(rm_errorinfo(12345, &text, 0), S_NOTFOUND);
    EXPECT_EQ(text, nullptr);

    EXPECT_EQ(rm_errorinfo(S_NOTFOUND, nullptr, 0), S_INVNULL);
    EXPECT_EQ(rm_errorinfo(12345, nullptr, 1), S_INVNULL);
}

} // namespace
