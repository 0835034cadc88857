// The record operations end to end in both wire forms: one table drives
// every export with distinct sentinel arguments (so that swapped arguments
// show), checks the function number and the items that reached the server,
// answers with a scripted reply and checks what came back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datamanip/sessions.h"
#include "devserver/dictionary.h"
#include "devserver/rdmscript.h"
#include "support/rdm_fixture.h"

namespace {

namespace Out = zvk::dev::Out;
using zvk::dev::OutValue;
using zvk::dev::RpcServer;
using Bytes = std::vector<uint8_t>;

// Sentinels: every argument of a call differs from every other.
constexpr int16_t kA = 0x1A2B;
constexpr int16_t kB = 0x2B3C;
constexpr int16_t kRec = 0x0123;
constexpr int32_t kField = 0x3C4D5E6F;
// One more than kField, so a swapped field id shows. SetUp describes it as an array of
// kPayload.size() chars. The reads that take it are checked with P(), so they must copy exactly 12
// bytes and leave buf[12] through buf[39] at 0xEE.
constexpr int32_t kReadField = 0x3C4D5E70; // described as the payload's 12 chars
// A long sentinel for the second long argument that d_blobseek, d_showLocks, d_showOwners and
// d_locklimit take, kept apart from kField.
constexpr int32_t kL2 = 0x4D5E6F70;
constexpr uint16_t kU16 = 0xBEEF;
constexpr uint32_t kU32 = 0xC0FFEE11u;
// Compared as its raw memory image through dba(), so each member must reach the server in place.
constexpr DB_ADDR kDba{3, 1, 9029};
// Every scripted reply carries this status, and each case expects it back unless it sets another.
// An export that swapped the server's status for its own would fail the check in run. The outputs
// are still checked under this status.
constexpr int16_t kResult = S_NOTFOUND; // a status that the exports pass on

// Reply sentinels.
constexpr int16_t kOutH = 0x3A5B;
constexpr uint16_t kOutHu = 0xFACE;
// Negative, so a long reply that lost its sign would not compare equal.
constexpr int32_t kOutL = -123456789;
constexpr uint32_t kOutLu = 0xC1D2E3F4u;
// Each of its eight bytes differs, so a reply with its bytes in the wrong order or cut to 32 bits
// shows.
constexpr uint64_t kOutU64 = 0x0102030405060708ull;
constexpr DB_ADDR kOutDba{9, 2, 777};
// Twelve bytes. Replies carry it as a block, and payloadCopied compares a prefix of it with o.buf,
// so every n passed there must stay at or below 12.
const Bytes kPayload = {'p', 'a', 'y', 'l', 'o', 'a', 'd', '-', 'b', 'y', 't', 'e'};

// Mirrors the record that SetUp describes under kRec: a group holding a 10-char array and a long.
// The expected item is bytesOf(record), the raw image, so the sent structure must match it byte
// for byte.
struct Record {
    char name[10];
    int32_t number;
};

// One expected request item.
struct In {
    // A PL_* item type. isInteger decides whether `integer` or `bytes` holds the expected value.
    int type;
    int64_t integer = 0;
    Bytes bytes = {};
};
// h and the helpers below build expected request items. Integer kinds keep the value in `integer`;
// byte kinds keep it in `bytes`.
In h(int64_t v) { return {PL_SHORT, v}; }
In hu(int64_t v) { return {PL_USHORT, v}; }
In l(int64_t v) { return {PL_LONG, v}; }
// Goes through uint32_t so the expected value is what a 32-bit unsigned item holds. For example,
// lu(-1) becomes 0xFFFFFFFF (4294967295), not -1.
In lu(int64_t v) { return {PL_ULONG, static_cast<int64_t>(static_cast<uint32_t>(v))}; }
// Keeps the characters without a terminator; run compares them with got.text().
In str(const std::string& s) { return {PL_STRING, 0, Bytes(s.begin(), s.end())}; }
template <class T>
Bytes bytesOf(const T& v)
{
    // A raw memcpy image, padding included, so the comparison sees exactly what lies in the
    // caller's memory.
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
In dba(const DB_ADDR& a) { return {PL_DBADDR, 0, bytesOf(a)}; }
In block(const Bytes& b) { return {PL_BLOCK, 0, b}; }
In structure(const Bytes& b) { return {PL_STRUCT, 0, b}; }

// Every type outside these four is compared through integer(). A new byte-carrying item type has
// to be added here, or its bytes would go unchecked.
bool isInteger(int type) { return type != PL_STRING && type != PL_DBADDR && type != PL_BLOCK && type != PL_STRUCT; }

// What the exports write back.
struct Outputs {
    int16_t h = 0;
    uint16_t hu = 0;
    int32_t l = 0;
    uint32_t lu = 0;
    uint64_t u64 = 0;
    DB_ADDR a{};
    // Filled with 0xEE in the constructor, so a copy that runs past the requested length leaves a
    // byte that payloadCopied rejects.
    unsigned char buf[40];
    Outputs() { std::memset(buf, 0xEE, sizeof buf); }

    // The first `n` bytes hold the payload, the rest is untouched.
    bool payloadCopied(size_t n) const
    {
        // Checks the tail first, from n up to 40, and then the prefix. With n == 0, memcmp
        // compares nothing, so only "nothing was written" is checked, as the d_rdcurr size-only
        // case needs.
        for (size_t i = n; i < sizeof buf; ++i)
            if (buf[i] != 0xEE)
                return false;
        return std::memcmp(buf, kPayload.data(), n) == 0;
    }
};

struct Case {
    const char* name;
    // The function number expected first. A negative value means the export must send no operation
    // request at all.
    int16_t function;
    // Calls one export with the sentinels and returns its status. It captures the test's locals by
    // reference, so it is valid only while the test body runs.
    std::function<int16_t()> invoke;
    // Expected inputs of the first operation request, in order.
    std::vector<In> sent;
    // Values the script answers with for `function`.
    std::vector<OutValue> reply;
    // Checked after the call. It reads the shared Outputs, which the test loop resets before each
    // case.
    std::function<bool()> outputsOk = [] { return true; };
    // Overridden only by the unsupported-format cases, which expect S_RPCINVDATATYPE.
    int16_t status = kResult;
    // For d_keyrdstate this is {59}: a second request that SetUp's script answers with the
    // key-state size.
    std::vector<int16_t> also = {}; // functions the export calls after its own
};

// RdmSession supplies session_ and rpc_. Every test runs once per wire form from the
// instantiation.
class Operations : public zvk::test::RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        // A failed base setup leaves rpc_ unusable, so the remaining steps are skipped.
        if (HasFailure())
            return;
        db_ = zvk::rdm::makeDbHandle(session_, 7);
        // The layout of Record as begin group, 10 chars, long, end group. The record-described
        // exports fetch this description and pack Record by it.
        schema_.set(DD_KIND_RECORD, kRec,
                    {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                     {10, PL_CHAR, PL_FLAG_ARRAY},
                     {0, PL_LONG, 0},
                     {0, PL_STRUCT, PL_FLAG_GROUP_END}});
        // kField is a single long, so a value passed through it goes out as l(fieldValue), the
        // `fld` item.
        schema_.set(DD_KIND_FIELD, kField, {{0, PL_LONG, 0}});
        schema_.set(DD_KIND_FIELD, kReadField, {{static_cast<uint32_t>(kPayload.size()), PL_CHAR, PL_FLAG_ARRAY}});
        // Installed on rpc_ so descriptor fetches get answers. operationRequests drops those
        // fetches again.
        schema_.install(*rpc_);
        // The script answers each function number with the status and values set for it.
        script_ = std::make_unique<zvk::dev::RdmScript>(*rpc_);
        // The key state's size, which d_keyrdstate asks for.
        script_->set(59, {S_OKAY, {Out::ushortValue(kOutHu)}});
    }

    // Requests of the data-manipulation module other than descriptor fetches.
    std::vector<zvk::dev::Request> operationRequests() const
    {
        // Keeps only the module's requests that are not dictionary fetches, so the function list
        // in run holds operations alone.
        std::vector<zvk::dev::Request> out;
        for (const zvk::dev::Request& r : rpc_->requests())
            if (r.module == RpcServer::kQvrdm && r.function != zvk::dev::DictionarySchema::kFunction)
                out.push_back(r);
        return out;
    }

    // Drives one case: clear the records, script the reply, call, then check the function
    // sequence, the first request's items and the outputs. An ASSERT failing here returns from run
    // only, so the loop still runs the other cases.
    void run(const Case& c)
    {
        SCOPED_TRACE(c.name);
        // Without this, requests from earlier cases would be counted as this case's.
        rpc_->clearRecords();
        // No reply is scripted for unsupported cases; they must fail before reaching the server.
        if (c.function >= 0)
            script_->set(c.function, {kResult, c.reply});
        EXPECT_EQ(c.invoke(), c.status);
        const auto requests = operationRequests();
        if (c.function < 0) {
            EXPECT_TRUE(requests.empty());
            return;
        }
        std::vector<int16_t> functions;
        for (const zvk::dev::Request& r : requests)
            functions.push_back(r.function);
        std::vector<int16_t> expected{c.function};
        expected.insert(expected.end(), c.also.begin(), c.also.end());
        // The order matters. For d_keyrdstate, [56, 59] passes but [59, 56] fails. The ASSERT also
        // guards the requests[0] access below.
        ASSERT_EQ(functions, expected);
        // Only the first request's items are checked. Calls listed in `also` are only counted.
        const auto& got = requests[0].inputs;
        // Guards the indexed comparison against a request with fewer items than expected.
        ASSERT_EQ(got.size(), c.sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].type, c.sent[i].type);
            if (isInteger(c.sent[i].type))
                EXPECT_EQ(got[i].integer(), c.sent[i].integer);
            else if (c.sent[i].type == PL_STRING)
                EXPECT_EQ(got[i].text(), std::string(c.sent[i].bytes.begin(), c.sent[i].bytes.end()));
            else
                EXPECT_EQ(got[i].bytes, c.sent[i].bytes);
        }
        // Runs last, so the outputs are judged only when the request itself matched.
        EXPECT_TRUE(c.outputsOk());
    }

    zvk::dev::DictionarySchema schema_;
    std::unique_ptr<zvk::dev::RdmScript> script_;
    // Stays -1 if the base SetUp failed and the handle was never made.
    int32_t db_ = -1;
};

TEST_P(Operations, EveryExportSendsItsFunctionAndItemsAndReadsItsReply)
{
    // Local copies so the case lambdas capture plain values instead of fixture members.
    const int32_t db = db_;
    const uint16_t s = session_;
    // The database handle goes out as an unsigned long and the session as an unsigned short. Every
    // case that names D or S expects that exact item.
    const In D = lu(db);
    const In S = hu(s);
    Record record{};
    // "recdata" is 7 chars plus its terminator, which fits in name[10]. The rest of name is zero
    // from the value initialization.
    std::strcpy(record.name, "recdata");
    record.number = 0x11223344;
    const int32_t fieldValue = 0x55667788;
    const int32_t otherValue = 0x66778899;
    // Holds an embedded zero, so it can only travel as a block with an explicit length. That is
    // why 6 is passed beside it.
    const Bytes key = {'k', 'e', 'y', 0, 1, 2};
    // Shared by every lambda below through references. The loop at the end replaces it before each
    // case.
    Outputs o;
    const auto H = [&] { return o.h == kOutH; };
    const auto HU = [&] { return o.hu == kOutHu; };
    const auto L = [&] { return o.l == kOutL; };
    const auto LU = [&] { return o.lu == kOutLu; };
    // Compares raw bytes, so each DB_ADDR member must match kOutDba.
    const auto A = [&] { return std::memcmp(&o.a, &kOutDba, sizeof o.a) == 0; };
    const auto P = [&] { return o.payloadCopied(kPayload.size()); };
    // The expected item for the record-described exports: the full image of `record` as a
    // structure.
    const In rec = structure(bytesOf(record));
    const In fld = l(fieldValue);

    const std::vector<Case> cases = {
        // "%hz"
        {"d_close", 0, [&] { return d_close(s); }, {S}, {}},
        {"d_trabort", 91, [&] { return d_trabort(s); }, {S}, {}},
        {"d_trend", 93, [&] { return d_trend(s); }, {S}, {}},
        {"d_checkpoint", 112, [&] { return d_checkpoint(s); }, {S}, {}},
        {"d_lockDump", 125, [&] { return d_lockDump(s); }, {S}, {}},
        // "%hd%lz"
        {"d_cmfree", 1, [&] { return d_cmfree(kA, db); }, {h(kA), D}, {}},
        {"d_cofree", 4, [&] { return d_cofree(kA, db); }, {h(kA), D}, {}},
        {"d_connect", 6, [&] { return d_connect(kA, db); }, {h(kA), D}, {}},
        {"d_connectn", 7, [&] { return d_connectn(kA, db); }, {h(kA), D}, {}},
        {"d_csfree", 17, [&] { return d_csfree(kA, db); }, {h(kA), D}, {}},
        {"d_discon", 32, [&] { return d_discon(kA, db); }, {h(kA), D}, {}},
        {"d_findco", 37, [&] { return d_findco(kA, db); }, {h(kA), D}, {}},
        {"d_findfm", 38, [&] { return d_findfm(kA, db); }, {h(kA), D}, {}},
        {"d_findlm", 39, [&] { return d_findlm(kA, db); }, {h(kA), D}, {}},
        {"d_findnm", 40, [&] { return d_findnm(kA, db); }, {h(kA), D}, {}},
        {"d_findpm", 41, [&] { return d_findpm(kA, db); }, {h(kA), D}, {}},
        {"d_ismember", 46, [&] { return d_ismember(kA, db); }, {h(kA), D}, {}},
        {"d_isowner", 47, [&] { return d_isowner(kA, db); }, {h(kA), D}, {}},
        {"d_makenew", 61, [&] { return d_makenew(kA, db); }, {h(kA), D}, {}},
        {"d_recfrst", 69, [&] { return d_recfrst(kA, db); }, {h(kA), D}, {}},
        {"d_reclast", 70, [&] { return d_reclast(kA, db); }, {h(kA), D}, {}},
        {"d_recset", 74, [&] { return d_recset(kA, db); }, {h(kA), D}, {}},
        {"d_rtfree", 77, [&] { return d_rtfree(kA, db); }, {h(kA), D}, {}},
        {"d_stfree", 80, [&] { return d_stfree(kA, db); }, {h(kA), D}, {}},
        {"d_setmr", 84, [&] { return d_setmr(kA, db); }, {h(kA), D}, {}},
        {"d_setor", 87, [&] { return d_setor(kA, db); }, {h(kA), D}, {}},
        {"d_setrm", 88, [&] { return d_setrm(kA, db); }, {h(kA), D}, {}},
        {"d_setro", 89, [&] { return d_setro(kA, db); }, {h(kA), D}, {}},
        // "%hd%s%lz"
        {"d_cmlock", 2, [&] { return d_cmlock(kA, "lk", db); }, {h(kA), str("lk"), D}, {}},
        {"d_colock", 5, [&] { return d_colock(kA, "lk", db); }, {h(kA), str("lk"), D}, {}},
        {"d_crslock", 14, [&] { return d_crslock(kA, "lk", db); }, {h(kA), str("lk"), D}, {}},
        {"d_cslock", 18, [&] { return d_cslock(kA, "lk", db); }, {h(kA), str("lk"), D}, {}},
        {"d_rtlock", 78, [&] { return d_rtlock(kA, "lk", db); }, {h(kA), str("lk"), D}, {}},
        {"d_stlock", 81, [&] { return d_stlock(kA, "lk", db); }, {h(kA), str("lk"), D}, {}},
        // "%hd%lz" -> "%hd"
        {"d_cmtype", 3, [&] { return d_cmtype(kA, &o.h, db); }, {h(kA), D}, {Out::shortValue(kOutH)}, H},
        {"d_cotype", 8, [&] { return d_cotype(kA, &o.h, db); }, {h(kA), D}, {Out::shortValue(kOutH)}, H},
        // "%hd%hz" -> "%*p"
        {"d_errinfo",
         34,
         [&] { return d_errinfo(reinterpret_cast<char*>(o.buf), 5, s); },
         {h(5), S},
         {Out::block(kPayload)},
         [&] { return o.payloadCopied(5); }},
        // "%lz"
        {"d_crfree", 9, [&] { return d_crfree(db); }, {D}, {}},
        {"d_curkey", 27, [&] { return d_curkey(db); }, {D}, {}},
        {"d_delete", 30, [&] { return d_delete(db); }, {D}, {}},
        {"d_disdel", 33, [&] { return d_disdel(db); }, {D}, {}},
        {"d_iclose", 44, [&] { return d_iclose(db); }, {D}, {}},
        {"d_recnext", 71, [&] { return d_recnext(db); }, {D}, {}},
        {"d_recprev", 72, [&] { return d_recprev(db); }, {D}, {}},
        {"d_initialize", 98, [&] { return d_initialize(db); }, {D}, {}},
        {"d_dbflush", 113, [&] { return d_dbflush(db); }, {D}, {}},
        {"d_recupdate", 140, [&] { return d_recupdate(db); }, {D}, {}},
        {"d_crget", 10, [&] { return d_crget(&o.a, db); }, {D}, {Out::dbaddr(kOutDba)}, A},
        {"d_crlock", 11, [&] { return d_crlock("lk", db); }, {str("lk"), D}, {}},
        // "%ld%lz" -> "%p"
        {"d_crread",
         12,
         [&] { return d_crread(kReadField, o.buf, db); },
         {l(kReadField), D},
         {Out::block(kPayload)},
         P},
        {"d_keyrdstate",
         56,
         [&] { return d_keyrdstate(kField, o.buf, db); },
         {l(kField), D},
         {Out::block(kPayload)},
         P,
         kResult,
         {59}},
        {"d_keyread",
         57,
         [&] { return d_keyread(kReadField, o.buf, db); },
         {l(kReadField), D},
         {Out::block(kPayload)},
         P},
        // "%a%lz"
        {"d_crset", 13, [&] { return d_crset(&kDba, db); }, {dba(kDba), D}, {}},
        {"d_dbafree", 28, [&] { return d_dbafree(kDba, db); }, {dba(kDba), D}, {}},
        {"d_crtype", 15, [&] { return d_crtype(&o.h, db); }, {D}, {Out::shortValue(kOutH)}, H},
        // "%ld%t%lz"
        {"d_crwrite", 16, [&] { return d_crwrite(kField, &fieldValue, db); }, {l(kField), fld, D}, {}},
        {"d_keyfind", 51, [&] { return d_keyfind(kField, &fieldValue, db); }, {l(kField), fld, D}, {}},
        {"d_setkey", 79, [&] { return d_setkey(kField, &fieldValue, db); }, {l(kField), fld, D}, {}},
        // "%hd%lz" -> "%a"
        {"d_csmget", 19, [&] { return d_csmget(kA, &o.a, db); }, {h(kA), D}, {Out::dbaddr(kOutDba)}, A},
        {"d_csoget", 23, [&] { return d_csoget(kA, &o.a, db); }, {h(kA), D}, {Out::dbaddr(kOutDba)}, A},
        // "%hd%ld%lz" -> "%p"
        {"d_csmread",
         20,
         [&] { return d_csmread(kA, kReadField, o.buf, db); },
         {h(kA), l(kReadField), D},
         {Out::block(kPayload)},
         P},
        {"d_csoread",
         24,
         [&] { return d_csoread(kA, kReadField, o.buf, db); },
         {h(kA), l(kReadField), D},
         {Out::block(kPayload)},
         P},
        // "%hd%a%lz"
        {"d_csmset", 21, [&] { return d_csmset(kA, &kDba, db); }, {h(kA), dba(kDba), D}, {}},
        {"d_csoset", 25, [&] { return d_csoset(kA, &kDba, db); }, {h(kA), dba(kDba), D}, {}},
        {"d_recsetat", 111, [&] { return d_recsetat(kA, kDba, db); }, {h(kA), dba(kDba), D}, {}},
        // "%hd%ld%t%lz"
        {"d_csmwrite", 22, [&] { return d_csmwrite(kA, kField, &fieldValue, db); }, {h(kA), l(kField), fld, D}, {}},
        {"d_csowrite", 26, [&] { return d_csowrite(kA, kField, &fieldValue, db); }, {h(kA), l(kField), fld, D}, {}},
        {"d_dbalock", 29, [&] { return d_dbalock(kDba, "lk", db); }, {dba(kDba), str("lk"), D}, {}},
        // record-described values
        {"d_fillnew", 35, [&] { return d_fillnew(kRec, &record, db); }, {h(kRec), rec, D}, {}},
        {"d_recwrite", 75, [&] { return d_recwrite(kRec, &record, db); }, {h(kRec), rec, D}, {}},
        {"d_fillnewat", 36, [&] { return d_fillnewat(kRec, &record, &kDba, db); }, {h(kRec), rec, dba(kDba), D}, {}},
        {"d_fldcmp",
         42,
         [&] { return d_fldcmp(kField, &fieldValue, &otherValue, &o.h, db); },
         {l(kField), fld, l(otherValue), D},
         {Out::shortValue(kOutH)},
         H},
        // "%s%s%hz" -> "%lu"
        {"d_iopen",
         45,
         [&] { return d_iopen("base", "mode", s, &o.lu); },
         {str("base"), str("mode"), S},
         {Out::ulongValue(kOutLu)},
         LU},
        {"d_open",
         63,
         [&] { return d_open("base", "mode", s, &o.lu); },
         {str("base"), str("mode"), S},
         {Out::ulongValue(kOutLu)},
         LU},
        // "%ld%lz"
        {"d_keydel", 48, [&] { return d_keydel(kField, db); }, {l(kField), D}, {}},
        {"d_keyexist", 50, [&] { return d_keyexist(kField, db); }, {l(kField), D}, {}},
        {"d_keyfrst", 52, [&] { return d_keyfrst(kField, db); }, {l(kField), D}, {}},
        {"d_keylast", 53, [&] { return d_keylast(kField, db); }, {l(kField), D}, {}},
        {"d_keynext", 54, [&] { return d_keynext(kField, db); }, {l(kField), D}, {}},
        {"d_keyprev", 55, [&] { return d_keyprev(kField, db); }, {l(kField), D}, {}},
        {"d_keystore", 58, [&] { return d_keystore(kField, db); }, {l(kField), D}, {}},
        {"d_blobdelete", 116, [&] { return d_blobdelete(kField, db); }, {l(kField), D}, {}},
        // "%ld%hd%lz"
        {"d_keydir", 49, [&] { return d_keydir(kField, kA, db); }, {l(kField), h(kA), D}, {}},
        {"d_bloblog", 115, [&] { return d_bloblog(kField, kA, db); }, {l(kField), h(kA), D}, {}},
        {"d_keyszstate",
         59,
         [&] { return d_keyszstate(kField, &o.hu, db); },
         {l(kField), D},
         {Out::ushortValue(kOutHu)},
         HU},
        {"d_members", 62, [&] { return d_members(kA, &o.l, db); }, {h(kA), D}, {Out::longValue(kOutL)}, L},
        // "%ld%hd%hu%t%lz"
        {"d_pkeyfind",
         64,
         [&] { return d_pkeyfind(kField, kA, kU16, &fieldValue, db); },
         {l(kField), h(kA), hu(kU16), fld, D},
         {}},
        {"d_pkeynext",
         65,
         [&] { return d_pkeynext(kField, kA, kU16, &fieldValue, db); },
         {l(kField), h(kA), hu(kU16), fld, D},
         {}},
        {"d_pkeyprev",
         66,
         [&] { return d_pkeyprev(kField, kA, kU16, &fieldValue, db); },
         {l(kField), h(kA), hu(kU16), fld, D},
         {}},
        // "%ld%lz" -> "%ld"
        {"d_rdcurr size only",
         67,
         [&] { return d_rdcurr(o.buf, 0, &o.l, db); },
         {l(0), D},
         {Out::longValue(kOutL)},
         [&] { return L() && o.payloadCopied(0); }},
        {"d_rdcurr with buffer",
         67,
         [&] { return d_rdcurr(o.buf, 6, &o.l, db); },
         {l(6), D},
         {Out::block(kPayload), Out::longValue(kOutL)},
         [&] { return L() && o.payloadCopied(6); }},
        {"d_blobsize", 120, [&] { return d_blobsize(kField, &o.l, db); }, {l(kField), D}, {Out::longValue(kOutL)}, L},
        {"d_blobtell", 121, [&] { return d_blobtell(kField, &o.l, db); }, {l(kField), D}, {Out::longValue(kOutL)}, L},
        {"d_rdlockmodes", 68, [&] { return d_rdlockmodes(kA, kB, s); }, {h(kA), h(kB), S}, {}},
        {"d_recread", 73, [&] { return d_recread(kRec, o.buf, db); }, {h(kRec), D}, {Out::block(kPayload)}, P},
        // "%hd%hz"
        {"d_release", 76, [&] { return d_release(kA, s); }, {h(kA), S}, {}},
        {"d_timeout", 90, [&] { return d_timeout(kA, s); }, {h(kA), S}, {}},
        {"d_lockTrace", 129, [&] { return d_lockTrace(kA, s); }, {h(kA), S}, {}},
        // "%hd%hd%lz"
        {"d_setmm", 82, [&] { return d_setmm(kA, kB, db); }, {h(kA), h(kB), D}, {}},
        {"d_setmo", 83, [&] { return d_setmo(kA, kB, db); }, {h(kA), h(kB), D}, {}},
        {"d_setom", 85, [&] { return d_setom(kA, kB, db); }, {h(kA), h(kB), D}, {}},
        {"d_setoo", 86, [&] { return d_setoo(kA, kB, db); }, {h(kA), h(kB), D}, {}},
        // "%s%hz"
        {"d_trbegin", 92, [&] { return d_trbegin("tx", s); }, {str("tx"), S}, {}},
        {"d_trmark", 94, [&] { return d_trmark("tx", s); }, {str("tx"), S}, {}},
        {"d_trrollback", 95, [&] { return d_trrollback("tx", s); }, {str("tx"), S}, {}},
        {"d_wrcurr", 96, [&] { return d_wrcurr(key.data(), 6, db); }, {block(key), lu(6), D}, {}},
        {"d_getchgInfo", 97, [&] { return d_getchgInfo(o.buf, s); }, {S}, {Out::block(kPayload)}, P},
        {"d_InsertKey",
         103,
         [&] { return d_InsertKey(kField, key.data(), 6, kDba, db); },
         {l(kField), block(key), h(6), dba(kDba), D},
         {}},
        {"d_PageZeroRead",
         106,
         [&] { return d_PageZeroRead(kA, o.buf, 7, db); },
         {h(kA), h(7), D},
         {Out::block(kPayload)},
         [&] { return o.payloadCopied(7); }},
        {"d_tractive", 110, [&] { return d_tractive(&o.h, s); }, {S}, {Out::shortValue(kOutH)}, H},
        // "%hu%hu%hz" -> "%hu%p"
        {"d_taskinfo",
         114,
         [&] {
             // Sets the in-out count to kU16 first. The case expects hu(kU16) in the request and
             // kOutHu afterwards, so the export must send the caller's value and then overwrite it
             // from the reply.
             o.hu = kU16;
             return d_taskinfo(0x1357, &o.hu, o.buf, s);
         },
         {hu(0x1357), hu(kU16), S},
         {Out::ushortValue(kOutHu), Out::block(kPayload)},
         [&] { return HU() && P(); }},
        {"d_taskinfoEx",
         132,
         [&] {
             // The same in-out check as d_taskinfo, for function 132.
             o.hu = kU16;
             return d_taskinfoEx(0x1357, &o.hu, o.buf, s);
         },
         {hu(0x1357), hu(kU16), S},
         {Out::ushortValue(kOutHu), Out::block(kPayload)},
         [&] { return HU() && P(); }},
        // BLOBs
        // (its count is checked against the bytes sent whatever the status)
        {"d_blobread",
         117,
         [&] { return d_blobread(kField, o.buf, 9, &o.l, db); },
         {l(kField), l(9), D},
         {Out::block(kPayload), Out::longValue(9)},
         [&] { return o.l == 9 && o.payloadCopied(9); }},
        {"d_blobwrite",
         118,
         [&] { return d_blobwrite(kField, key.data(), 6, db); },
         {l(kField), l(6), block(key), D},
         {}},
        {"d_blobseek", 119, [&] { return d_blobseek(kField, kL2, kA, db); }, {l(kField), l(kL2), h(kA), D}, {}},
        // "%hd%lz" -> "%lu"
        {"d_rectot", 122, [&] { return d_rectot(kA, &o.lu, db); }, {h(kA), D}, {Out::ulongValue(kOutLu)}, LU},
        {"d_recseqno", 127, [&] { return d_recseqno(kA, &o.lu, db); }, {h(kA), D}, {Out::ulongValue(kOutLu)}, LU},
        {"d_showLocks",
         123,
         [&] { return d_showLocks(kA, kB, o.buf, kL2, &o.l, db); },
         {h(kA), h(kB), l(kL2), D},
         {Out::block(kPayload), Out::longValue(kOutL)},
         [&] { return L() && P(); }},
        {"d_showOwners",
         124,
         [&] { return d_showOwners(kA, kB, kDba, o.buf, kRec, kL2, &o.l, db); },
         {h(kA), h(kB), dba(kDba), h(kRec), l(kL2), D},
         {Out::block(kPayload), Out::longValue(kOutL)},
         [&] { return L() && P(); }},
        {"d_recsetseqno", 126, [&] { return d_recsetseqno(kA, kU32, db); }, {h(kA), lu(kU32), D}, {}},
        {"d_locklimit", 128, [&] { return d_locklimit(kL2, s); }, {l(kL2), S}, {}},
        // not supported by the request format
        {"d_nullset",
         -1,
         [&] { return d_nullset(kField, &record, kA, db); },
         {},
         {},
         [] { return true; },
         S_RPCINVDATATYPE},
        {"d_nulltest",
         -1,
         [&] { return d_nulltest(kField, &record, &o.h, db); },
         {},
         {},
         [&] { return o.h == 0; },
         S_RPCINVDATATYPE},
        // record ids
        {"d_nextUID",
         133,
         [&] { return d_nextUID(kField, &o.u64, db); },
         {l(kField), D},
         {Out::uint64Value(kOutU64)},
         [&] { return o.u64 == kOutU64; }},
        {"d_nextRID",
         134,
         [&] { return d_nextRID(kField, &o.u64, db); },
         {l(kField), D},
         {Out::uint64Value(kOutU64)},
         [&] { return o.u64 == kOutU64; }},
        {"d_nextUTID",
         145,
         [&] { return d_nextUTID(kField, &o.u64, db); },
         {l(kField), D},
         {Out::uint64Value(kOutU64)},
         [&] { return o.u64 == kOutU64; }},
        {"d_nextRTID",
         146,
         [&] { return d_nextRTID(kField, &o.u64, db); },
         {l(kField), D},
         {Out::uint64Value(kOutU64)},
         [&] { return o.u64 == kOutU64; }},
        {"d_nextUID32",
         147,
         [&] { return d_nextUID32(kField, &o.lu, db); },
         {l(kField), D},
         {Out::ulongValue(kOutLu)},
         LU},
        {"d_nextRID32",
         148,
         [&] { return d_nextRID32(kField, &o.lu, db); },
         {l(kField), D},
         {Out::ulongValue(kOutLu)},
         LU},
        {"d_setNextID", 155, [&] { return d_setNextID(kField, kU32, db); }, {l(kField), lu(kU32), D}, {}},
    };
    // All cases share one test, so `o` is rebuilt each time. A case cannot then pass on values
    // that an earlier case wrote.
    for (const Case& c : cases) {
        o = Outputs{};
        run(c);
    }
}

// Runs every case in the native form and in the XDR form, each named by formName.
INSTANTIATE_TEST_SUITE_P(Forms, Operations, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
