// `call`, input side, end to end in both wire forms: every input letter,
// size prefix and count becomes the wire item it should; format errors and
// NULL pointers stop the call before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/callfront.h"
#include "datamanip/sessions.h"
#include "support/rdm_fixture.h"

namespace {

using zvk::callChecked;
using Bytes = std::vector<std::uint8_t>;
// Every case calls this module; the requests are later picked out by the server's own kQvrdm name
// together with kFunction, so the two must name the same module.
constexpr int16_t kQvrdm = RPC_MODULE_QVRDM;
// SetUp gives function 10 a handler that leaves the reply empty, so each call can return S_OKAY
// and only the request's input items are left to compare.
constexpr int16_t kFunction = 10;

// Copies the object representation of v as it lies in memory, so the expected wire bytes are in
// host order: bytesOf(int16_t(-2)) gives the two bytes of 0xFFFE.
template <class T>
Bytes bytesOf(const T& v)
{
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// The expected shape of one input item. The type is always compared and array only against the
// PL_FLAG_ARRAY bit; bytes are compared only when not empty and text only when not empty, and a
// PL_USHORT item with empty bytes is instead checked to carry the session number.
struct Item {
    int type;
    bool array;
    Bytes bytes;      // compared when not empty
    std::string text; // compared for strings
};

class CallInput : public zvk::test::RdmSession {
protected:
    // Returns before registering the handler if the base fixture already failed, so no handler is
    // added for a session that never came up.
    void SetUp() override
    {
        RdmSession::SetUp();
        if (HasFailure())
            return;
        rpc_->on("_qvrdm", kFunction, [](const zvk::dev::Call&, zvk::dev::Reply&) {});
    }
};

// send gets the session so that each lambda can pass it as the trailing argument after the
// format's own values.
struct InputCase {
    const char* name;
    std::function<int16_t(uint16_t session)> send;
    std::vector<Item> items;
};

TEST_P(CallInput, EveryDirectiveBecomesItsWireItem)
{
    // These are static so that the lambdas below, which capture nothing, can still point into
    // them.
    static const DB_ADDR dba[2] = {{3, 1, 9029}, {-4, 0xFFFF, 2}};
    static const char chars[5] = {'a', 'b', 'c', 'd', 'e'};
    static const uint8_t block[3] = {0, 0xFF, 7};
    // Describes a struct of a short and then a long between group markers; %r takes this
    // descriptor followed by the data's address.
    static const PL_ITEM pair[] = {
        {0, PL_STRUCT, PL_FLAG_GROUP_BEGIN}, {0, PL_SHORT, 0}, {0, PL_LONG, 0}, {0, PL_STRUCT, PL_FLAG_GROUP_END}};
    struct Pair {
        int16_t a;
        int32_t b;
    };
    // Checked after the loop by copying the first sizeof(Pair) bytes of the sent item over a Pair
    // and reading a and b back.
    static const Pair pairData{-7, 123456};
    // Database 9 on this session; the %lz case passes only this handle, so the session it sends
    // comes from the handle itself.
    const int32_t db = zvk::rdm::makeDbHandle(session_, 9);

    const InputCase cases[] = {
        {"%hd",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%hd", nullptr}, int16_t(-2), s);
         },
         {{PL_SHORT, false, bytesOf(int16_t(-2)), ""}}},
        {"%hd keeps the low 16 bits",
         [](uint16_t s) {
             // 0x12345 does not fit in 16 bits; the item carries 0x2345, the low half, with no
             // error.
             return callChecked(kQvrdm, kFunction, {"%hd", nullptr}, int32_t(0x12345), s);
         },
         {{PL_SHORT, false, bytesOf(int16_t(0x2345)), ""}}},
        {"%hu",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%hu", nullptr}, uint16_t(65000), s);
         },
         {{PL_USHORT, false, bytesOf(uint16_t(65000)), ""}}},
        {"%d",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%d", nullptr}, -1234, s);
         },
         {{PL_INT, false, bytesOf(int32_t(-1234)), ""}}},
        {"%u",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%u", nullptr}, 1234u, s);
         },
         {{PL_UINT, false, bytesOf(uint32_t(1234)), ""}}},
        {"%ld",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%ld", nullptr}, int32_t(-70000), s);
         },
         {{PL_LONG, false, bytesOf(int32_t(-70000)), ""}}},
        {"%lu",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%lu", nullptr}, 0xFFFFFFF0u, s);
         },
         {{PL_ULONG, false, bytesOf(uint32_t(0xFFFFFFF0u)), ""}}},
        {"%Id",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%Id", nullptr}, int64_t(-5000000000), s);
         },
         {{PL_INT64, false, bytesOf(int64_t(-5000000000)), ""}}},
        {"%Iu",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%Iu", nullptr}, uint64_t(1) << 40, s);
         },
         {{PL_UINT64, false, bytesOf(uint64_t(1) << 40), ""}}},
        {"%f",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%f", nullptr}, 2.5, s);
         },
         {{PL_DOUBLE, false, bytesOf(2.5), ""}}},
        {"%a",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%a", nullptr}, &dba[0], s);
         },
         {{PL_DBADDR, false, bytesOf(dba[0]), ""}}},
        {"%*a",
         [](uint16_t s) {
             // With a star the count comes before the pointer: 2 addresses become one array item
             // whose bytes are the whole dba array.
             return callChecked(kQvrdm, kFunction, {"%*a", nullptr}, 2, &dba[0], s);
         },
         {{PL_DBADDR, true, bytesOf(dba), ""}}},
        {"%c",
         [](uint16_t s) {
             // Without a count %c sends the single char at the pointer, here 'c' from &chars[2].
             return callChecked(kQvrdm, kFunction, {"%c", nullptr}, &chars[2], s);
         },
         {{PL_CHAR, false, Bytes{'c'}, ""}}},
        {"%*c",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%*c", nullptr}, 5, chars, s);
         },
         {{PL_CHAR, true, Bytes(chars, chars + 5), ""}}},
        {"%*o",
         [](uint16_t s) {
             // The block holds 0 and 0xFF, so matching all 3 bytes shows the count, not a
             // terminator, sets the length.
             return callChecked(kQvrdm, kFunction, {"%*o", nullptr}, 3, block, s);
         },
         {{PL_BLOCK, true, Bytes(block, block + 3), ""}}},
        {"%s",
         [](uint16_t s) {
             return callChecked(kQvrdm, kFunction, {"%s", nullptr}, "Орвик", s);
         },
         {{PL_STRING, false, {}, "Орвик"}}},
        {"%r",
         [](uint16_t s) {
             // Its bytes stay empty in the expected item; the struct's contents are checked by
             // name after the inner loop.
             return callChecked(kQvrdm, kFunction, {"%r", nullptr}, pair, &pairData, s);
         },
         {{PL_STRUCT, false, {}, ""}}},
        {"%hz is the session",
         [](uint16_t s) {
             // %hz takes no value of its own: the trailing session argument becomes a USHORT item,
             // which the loop checks against session_.
             return callChecked(kQvrdm, kFunction, {"%hz", nullptr}, s);
         },
         {{PL_USHORT, false, {}, ""}}},
        {"%lz is the db handle, its high half the session",
         [db](uint16_t) {
             // The lambda ignores its session argument; the handle is sent unchanged as a ULONG.
             return callChecked(kQvrdm, kFunction, {"%lz", nullptr}, db);
         },
         {{PL_ULONG, false, bytesOf(db), ""}}},
        {"%ld%hz",
         [](uint16_t s) {
             // Spaces around and between directives are skipped, while a comma between them is
             // refused in the next test.
             return callChecked(kQvrdm, kFunction, {" %ld  %hz ", nullptr}, 77, s);
         },
         {{PL_LONG, false, bytesOf(int32_t(77)), ""}, {PL_USHORT, false, {}, ""}}},
        {"empty format takes the session argument",
         [](uint16_t s) {
             // An empty format still consumes the session argument and sends a request with no
             // input items.
             return callChecked(kQvrdm, kFunction, {"", nullptr}, s);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so that exactly one request, this case's, is found.
        rpc_->clearRecords();
        ASSERT_EQ(c.send(session_), S_OKAY);
        // The request must also carry session_, whichever way the case supplied it.
        const auto requests = requestsOf(zvk::dev::RpcServer::kQvrdm, kFunction);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].session, session_);
        const auto& inputs = requests[0].inputs;
        ASSERT_EQ(inputs.size(), c.items.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            EXPECT_EQ(inputs[i].type, c.items[i].type) << i;
            // Only the array bit is compared; any other flag bits are not checked.
            EXPECT_EQ((inputs[i].flags & PL_FLAG_ARRAY) != 0, c.items[i].array) << i;
            if (!c.items[i].bytes.empty()) {
                EXPECT_EQ(inputs[i].bytes, c.items[i].bytes) << i;
            }
            if (!c.items[i].text.empty()) {
                EXPECT_EQ(inputs[i].text(), c.items[i].text) << i;
            }
            // A USHORT expected with no bytes is a session item, so its integer value must be
            // session_.
            if (inputs[i].type == PL_USHORT && c.items[i].bytes.empty()) {
                EXPECT_EQ(inputs[i].integer(), session_) << i;
            }
        }
        if (std::string(c.name) == "%r") {
            Pair got{};
            // Guards the memcpy below from reading past a shorter item.
            ASSERT_GE(inputs[0].bytes.size(), sizeof(Pair));
            std::memcpy(&got, inputs[0].bytes.data(), sizeof got);
            EXPECT_EQ(got.a, -7);
            EXPECT_EQ(got.b, 123456);
        }
    }
}

TEST_P(CallInput, FormatErrorsAndNullPointersSendNothing)
{
    struct Case {
        const char* name;
        std::function<int16_t(uint16_t)> send;
        int16_t status;
    };
    // A valid one-character text, so the cases that pass it fail on the format alone.
    const char text[] = "x";
    // Each case breaks the format one way or passes NULL where a pointer is needed; "error after
    // good items" shows that two well-formed items before %q are still not sent.
    const Case cases[] = {
        {"prefix before s", [&](uint16_t s) { return call(kQvrdm, kFunction, "%hs", nullptr, text, s); },
         S_RPCINVDATATYPE},
        {"prefix before c", [&](uint16_t s) { return call(kQvrdm, kFunction, "%lc", nullptr, text, s); },
         S_RPCINVDATATYPE},
        {"two sessions", [](uint16_t s) { return call(kQvrdm, kFunction, "%hz%hz", nullptr, s, s); }, S_RPCINVDATATYPE},
        {"session without prefix", [](uint16_t s) { return call(kQvrdm, kFunction, "%z", nullptr, s); },
         S_RPCINVDATATYPE},
        {"64-bit session", [](uint16_t s) { return call(kQvrdm, kFunction, "%Iz", nullptr, (long long)s); },
         S_RPCINVDATATYPE},
        {"opaque with count 0", [&](uint16_t s) { return call(kQvrdm, kFunction, "%*o", nullptr, 0, text, s); },
         S_RPCINVDATATYPE},
        {"opaque without count", [&](uint16_t s) { return call(kQvrdm, kFunction, "%o", nullptr, text, s); },
         S_RPCINVDATATYPE},
        {"count before d", [](uint16_t s) { return call(kQvrdm, kFunction, "%*d", nullptr, 2, 5, s); },
         S_RPCINVDATATYPE},
        {"unknown letter", [](uint16_t s) { return call(kQvrdm, kFunction, "%x", nullptr, 1, s); }, S_RPCINVDATATYPE},
        {"upper-case letter", [](uint16_t s) { return call(kQvrdm, kFunction, "%D", nullptr, 1, s); },
         S_RPCINVDATATYPE},
        {"text outside a directive", [](uint16_t s) { return call(kQvrdm, kFunction, "%d,%d", nullptr, 1, 2, s); },
         S_RPCINVDATATYPE},
        {"ends inside a directive", [](uint16_t s) { return call(kQvrdm, kFunction, "%d%l", nullptr, 1, s); },
         S_RPCINVDATATYPE},
        {"error after good items", [](uint16_t s) { return call(kQvrdm, kFunction, "%d%d%q", nullptr, 1, 2, s); },
         S_RPCINVDATATYPE},
        {"bad output format", [](uint16_t s) { return call(kQvrdm, kFunction, "", "%d%", s, nullptr); },
         S_RPCINVDATATYPE},
        {"NULL record address", [](uint16_t s) { return call(kQvrdm, kFunction, "%a", nullptr, nullptr, s); },
         S_INVNULL},
        {"NULL char", [](uint16_t s) { return call(kQvrdm, kFunction, "%c", nullptr, nullptr, s); }, S_INVNULL},
        {"NULL struct descriptor", [&](uint16_t s) { return call(kQvrdm, kFunction, "%r", nullptr, nullptr, text, s); },
         S_INVNULL},
        {"NULL input format", [](uint16_t s) { return call(kQvrdm, kFunction, nullptr, nullptr, s); }, S_INVNULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rpc_->clearRecords();
        EXPECT_EQ(c.send(session_), c.status);
        // Not even a partial request may be logged for any of these cases.
        EXPECT_TRUE(rpc_->requests().empty());
    }
}

// Every test above runs once in the native form and once in the XDR form.
INSTANTIATE_TEST_SUITE_P(Forms, CallInput, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
