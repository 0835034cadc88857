// `call`, output side and error callback, end to end in both wire forms:
// reply values into the caller's buffers (cut at a maximum, allocated,
// skipped, short replies, scalars sized by the directive) and the session's
// error callback for database errors of the data-manipulation module.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/callfront.h"
#include "support/rdm_fixture.h"

namespace {

using zvk::callChecked;
using zvk::dev::Call;
using zvk::dev::Reply;
constexpr int16_t kQvrdm = RPC_MODULE_QVRDM;
// Function number that every stub in this file answers unless a test passes another;
// ErrorCallbackMatrix registers its own handlers for functions 5, 19, 23 and 24.
constexpr int16_t kOutputs = 20;

const std::string k40 = "0123456789abcdefghijklmnopqrstuvwxyzABC"; // 39 characters and the terminator

// Each test runs once per wire form (see the instantiation at the end); rpc_ is the fixture's stub
// server and session_ the session that every call goes through.
class CallOutput : public zvk::test::RdmSession {
protected:
    // Installs fill as the server side of one `_qvrdm` function; the handler ignores the call's
    // inputs and lets fill build the reply.
    void answer(std::function<void(Reply&)> fill, int16_t function = kOutputs)
    {
        // fill is captured by value, so the handler does not depend on the parameter that ends
        // with this method.
        rpc_->on("_qvrdm", function, [fill](const Call&, Reply& reply) { fill(reply); });
    }
};

TEST_P(CallOutput, BulkValuesAreCopiedCutOrAllocated)
{
    answer([](Reply& r) {
        r.addString(k40);
        r.addString(k40);
        r.addString(k40);
        r.addBlock({1, 2, 3});
        r.addBlock({}); // no value
    });
    // Both buffers have one byte more than k40 with its terminator, so an overrun past the
    // terminator would replace a '#' that the checks can see.
    char cut[41];
    char whole[41];
    std::memset(cut, '#', sizeof cut);
    std::memset(whole, '#', sizeof whole);
    void* allocated = nullptr;
    void* block = nullptr;
    // Starts as a non-null value so the test can tell that an empty block writes nullptr rather
    // than leaving the destination as it was.
    void* empty = reinterpret_cast<void*>(1);
    // The arguments pair up with the directives: 10 and cut for the first %*p, 0 and whole for the
    // second, then one void** for each %P. The test expects a maximum of 0 to copy the whole
    // string with its terminator.
    ASSERT_EQ(callChecked(kQvrdm, kOutputs, {"", "%*p %*p %P %P %P"}, session_, 10u, cut, 0u, whole, &allocated, &block,
                          &empty),
              S_OKAY);
    EXPECT_EQ(std::string(cut, 10), k40.substr(0, 10));
    EXPECT_EQ(cut[10], '#'); // nothing past the maximum
    EXPECT_STREQ(whole, k40.c_str());
    ASSERT_NE(allocated, nullptr);
    EXPECT_STREQ(static_cast<char*>(allocated), k40.c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "\1\2\3", 3), 0);
    EXPECT_EQ(empty, nullptr);
    // Blocks handed out by %P belong to the caller and are released with rm_freeMemory.
    rm_freeMemory(allocated, nullptr);
    rm_freeMemory(block, nullptr);
}

// The server's text is copied as it is, up to the maximum: it may be in a
// single-byte code page, where a UTF-8 cut would take bytes away.
TEST_P(CallOutput, ServerTextIsCutAtExactlyTheMaximum)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t maximum;
        std::string copied;
    };
    const std::string cyrillic(12, '\xB8'); // a letter of the server's single-byte code page
    // In the second case the two-byte letter is cut after its first byte; in the third the copy
    // includes the terminator, so three bytes are written and the rest stay '#'.
    const Case cases[] = {
        {"single-byte code page", cyrillic, 10, std::string(10, '\xB8')},
        {"inside a UTF-8 sequence", "abЖ", 3, "ab\xD0"},
        {"shorter than the maximum", "ab", 10, std::string("ab\0", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference; the stub is only used by the call that follows within this
        // iteration, while c is alive.
        answer([&c](Reply& r) { r.addString(c.text); });
        char out[16];
        std::memset(out, '#', sizeof out);
        ASSERT_EQ(callChecked(kQvrdm, kOutputs, {"", "%*p"}, session_, c.maximum, out), S_OKAY);
        EXPECT_EQ(std::string(out, c.copied.size()), c.copied);
        // Every byte past the expected copy must still be '#', so nothing is written beyond the
        // maximum or the terminator.
        for (std::size_t i = c.copied.size(); i < sizeof out; ++i)
            EXPECT_EQ(out[i], '#') << i;

        // The stub is installed again for the second call of the iteration, which reads the same
        // text into an allocated block.
        answer([&c](Reply& r) { r.addString(c.text); });
        void* block = nullptr;
        // %*P takes a maximum followed by a void** and must hand out a block that starts with the
        // same cut bytes as the %*p copy.
        ASSERT_EQ(callChecked(kQvrdm, kOutputs, {"", "%*P"}, session_, c.maximum, &block), S_OKAY);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::memcmp(block, c.copied.data(), c.copied.size()), 0);
        rm_freeMemory(block, nullptr);
    }
}

TEST_P(CallOutput, ScalarsAreWrittenByTheDirectiveSize)
{
    answer([](Reply& r) {
        r.addShort(-3);
        r.addLong(-70000);
        const int64_t big = -5000000000;
        // Types without a Reply helper are added through pl_put on the reply's output list.
        pl_put(r.outputs, PL_INT64, 0, &big, 0);
        const double d = 0.25;
        pl_put(r.outputs, PL_DOUBLE, 0, &d, 0);
        // Only the file and slotLow fields are checked after the call.
        const DB_ADDR a{3, 1, 9029};
        pl_put(r.outputs, PL_DBADDR, 0, &a, 0);
        const char c = 'q';
        pl_put(r.outputs, PL_CHAR, 0, &c, 0);
        r.addUShort(65535);
    });
    int16_t s = 0;
    int32_t l = 0;
    int64_t i = 0;
    double d = 0;
    DB_ADDR a{};
    char c = 0;
    uint16_t u = 0;
    ASSERT_EQ(callChecked(kQvrdm, kOutputs, {"", "%hd %ld %Id %f %a %c %hu"}, session_, &s, &l, &i, &d, &a, &c, &u),
              S_OKAY);
    EXPECT_EQ(s, -3);
    EXPECT_EQ(l, -70000);
    EXPECT_EQ(i, -5000000000);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(a.file, 3);
    EXPECT_EQ(a.slotLow, 9029);
    EXPECT_EQ(c, 'q');
    EXPECT_EQ(u, 65535);
}

// A field read answers the field's own value: `p` and `P` on a scalar take
// the value's own bytes (no more than a `*` maximum), so a short, a double or
// an address field reads as well as a long one.
TEST_P(CallOutput, ScalarsIntoBuffersTakeTheValuesOwnSize)
{
    struct Case {
        const char* name;
        const char* format;
        uint32_t maximum;
        std::function<void(Reply&)> fill;
        std::vector<unsigned char> bytes; // expected at the buffer's start
    };
    const DB_ADDR address{3, 1, 9029};
    const double quarter = 0.25;
    const int64_t big = -5000000000;
    // The expected bytes are the value's own object representation on this host, so they match
    // whatever layout the destination receives in either wire form.
    auto bytesOf = [](const auto& v) {
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        return std::vector<unsigned char>(b, b + sizeof v);
    };
    const Case cases[] = {
        {"short", "%p", 0, [](Reply& r) { r.addShort(-3); }, bytesOf(int16_t(-3))},
        {"long", "%p", 0, [](Reply& r) { r.addLong(-70000); }, bytesOf(int32_t(-70000))},
        {"double", "%p", 0, [quarter](Reply& r) { pl_put(r.outputs, PL_DOUBLE, 0, &quarter, 0); }, bytesOf(quarter)},
        {"address", "%p", 0, [address](Reply& r) { pl_put(r.outputs, PL_DBADDR, 0, &address, 0); }, bytesOf(address)},
        {"eight bytes", "%p", 0, [big](Reply& r) { pl_put(r.outputs, PL_INT64, 0, &big, 0); }, bytesOf(big)},
        {"long cut at 2", "%*p", 2, [](Reply& r) { r.addLong(0x01020304); }, std::vector<unsigned char>{0x04, 0x03}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.fill);
        std::array<unsigned char, 24> buffer;
        buffer.fill(0xAB);
        // A case with maximum 0 has no `*` in its format, so the raw call takes no maximum
        // argument before the buffer.
        const int16_t status = c.maximum
                                   ? call(kQvrdm, kOutputs, "", c.format, unsigned(session_), c.maximum, buffer.data())
                                   : call(kQvrdm, kOutputs, "", c.format, unsigned(session_), buffer.data());
        ASSERT_EQ(status, S_OKAY);
        EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
        // Past the value's size every byte must keep the 0xAB fill, so a short writes two bytes
        // and not four.
        for (std::size_t i = c.bytes.size(); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xAB) << "byte " << i;

        // `P` hands out a block of the same bytes.
        answer(c.fill);
        void* block = nullptr;
        const int16_t allocated = c.maximum ? call(kQvrdm, kOutputs, "", "%*P", unsigned(session_), c.maximum, &block)
                                            : call(kQvrdm, kOutputs, "", "%P", unsigned(session_), &block);
        ASSERT_EQ(allocated, S_OKAY);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::memcmp(block, c.bytes.data(), c.bytes.size()), 0);
        rm_freeMemory(block, nullptr);
    }
}

// Builds a reply filler that adds one value of the given pl type; value is captured by copy, so
// its address stays valid when the filler runs during a later call.
template <class T>
std::function<void(Reply&)> putValue(int type, T value)
{
    return [type, value](Reply& r) { pl_put(r.outputs, type, 0, &value, 0); };
}

// An integer of another width than the directive is converted when it fits,
// extended by its own type; the directive's size is written, no more.
TEST_P(CallOutput, AnIntegerOfAnotherWidthIsConvertedWhenItFits)
{
    struct Case {
        const char* name;
        const char* format;
        std::function<void(Reply&)> fill;
        std::vector<unsigned char> bytes; // written at the destination
    };
    // Expected little-endian bytes of the low n bytes of v; le(uint64_t(-7), 4) gives F9 FF FF FF,
    // the two's-complement form of -7 in four bytes.
    auto le = [](uint64_t v, std::size_t n) {
        std::vector<unsigned char> b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = static_cast<unsigned char>(v >> (8 * i));
        return b;
    };
    // Contrast with the mismatch test below: 40000 fits %hu but not %hd, and -5 as an eight-byte
    // value fits the four bytes of %d.
    const Case cases[] = {
        {"short into %ld", "%ld", putValue<int16_t>(PL_SHORT, 7), le(7, 4)},
        {"negative short into %ld", "%ld", putValue<int16_t>(PL_SHORT, -7), le(uint64_t(-7), 4)},
        {"unsigned short 65535 into %ld", "%ld", putValue<uint16_t>(PL_USHORT, 65535), le(65535, 4)},
        {"long into %hd", "%hd", putValue<int32_t>(PL_LONG, 0x1234), le(0x1234, 2)},
        {"negative long into %hd", "%hd", putValue<int32_t>(PL_LONG, -2), le(uint64_t(-2), 2)},
        {"long 40000 into %hu", "%hu", putValue<int32_t>(PL_LONG, 40000), le(40000, 2)},
        {"long into %Id", "%Id", putValue<int32_t>(PL_LONG, -9), le(uint64_t(-9), 8)},
        {"unsigned long into %Iu", "%Iu", putValue<uint32_t>(PL_ULONG, 0xFFFFFFFFu), le(0xFFFFFFFFu, 8)},
        {"eight-byte value into %d", "%d", putValue<int64_t>(PL_INT64, -5), le(uint64_t(-5), 4)},
        {"char into %hd", "%hd", putValue<char>(PL_CHAR, 'A'), le('A', 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.fill);
        std::array<unsigned char, 16> out;
        out.fill(0xAB);
        // Only the directive's size may be written: the 16-byte buffer must keep 0xAB after
        // c.bytes.
        ASSERT_EQ(call(kQvrdm, kOutputs, "", c.format, unsigned(session_), out.data()), S_OKAY);
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.bytes.size()), c.bytes);
        for (std::size_t i = c.bytes.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAB) << "byte " << i;
    }
}

TEST_P(CallOutput, AValueThatDoesNotFitIsAMismatchAndWritesNothing)
{
    struct Case {
        const char* name;
        const char* format;
        std::function<void(Reply&)> fill;
    };
    // Each case either overflows the destination's range (0x01020304 and 40000 exceed a signed
    // 16-bit value, -1 an unsigned one, 1 << 40 a 32-bit one) or pairs different kinds such as an
    // integer with %f, %a or %c, or a double with %Id.
    const Case cases[] = {
        {"long 0x01020304 into %hd", "%hd", putValue<int32_t>(PL_LONG, 0x01020304)},
        {"long 40000 into %hd", "%hd", putValue<int32_t>(PL_LONG, 40000)},
        {"negative long into %hu", "%hu", putValue<int32_t>(PL_LONG, -1)},
        {"negative short into %lu", "%lu", putValue<int16_t>(PL_SHORT, -1)},
        {"eight-byte value into %ld", "%ld", putValue<int64_t>(PL_INT64, int64_t{1} << 40)},
        {"long into %f", "%f", putValue<int32_t>(PL_LONG, 7)},
        {"string into %d", "%d", [](Reply& r) { r.addString("seven"); }},
        {"short into %a", "%a", putValue<int16_t>(PL_SHORT, 7)},
        {"short into %c", "%c", putValue<int16_t>(PL_SHORT, 7)},
        {"double into %Id", "%Id", putValue<double>(PL_DOUBLE, 7.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.fill);
        // The whole guard must keep its fill: a mismatch writes no partial value.
        std::array<unsigned char, 16> guard;
        guard.fill(0xAB);
        EXPECT_EQ(call(kQvrdm, kOutputs, "", c.format, unsigned(session_), guard.data()), S_RPCPARMMISMATCH);
        for (unsigned char b : guard)
            EXPECT_EQ(b, 0xAB);
    }
}

TEST_P(CallOutput, NullDestinationsSkipAndShortRepliesEndWith24)
{
    // Three values are sent for a four-directive format, so the last destination has nothing to
    // receive.
    answer([](Reply& r) {
        r.addShort(1);
        r.addString("skipped");
        r.addShort(3);
    });
    int16_t a = 0;
    int16_t b = 0;
    int16_t missing = 99;
    // The nullptr destination skips the string without copying it; the missing fourth value leaves
    // its destination at 99 and the call ends with S_PARMEND.
    EXPECT_EQ(callChecked(kQvrdm, kOutputs, {"", "%hd %s %hd %hd"}, session_, &a, nullptr, &b, &missing), S_PARMEND);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(missing, 99);

    // %s cannot be read (the front end refuses it; the raw call says so).
    char text[8];
    EXPECT_EQ(call(kQvrdm, kOutputs, "", "%hd%s", unsigned(session_), &a, text), S_RPCINVDATATYPE);
}

// The function's own result comes back even when the reply has values for the outputs.
TEST_P(CallOutput, AFailedFunctionWithoutValuesReturnsItsResult)
{
    rpc_->on("_qvrdm", kOutputs, [](const Call&, Reply& r) { r.result = S_NOTFOUND; });
    int16_t value = 0;
    EXPECT_EQ(callChecked(kQvrdm, kOutputs, {"", "%hd"}, session_, &value), S_NOTFOUND);
    rpc_->on("_qvrdm", kOutputs, [](const Call&, Reply& r) {
        r.result = S_NOTFOUND;
        // With a failing result and one value, the value is still written to the destination, as
        // the next checks expect.
        r.addShort(5);
    });
    EXPECT_EQ(callChecked(kQvrdm, kOutputs, {"", "%hd"}, session_, &value), S_NOTFOUND);
    EXPECT_EQ(value, 5);
}

TEST_P(CallOutput, TransportFailuresComeBackUnchanged)
{
    // The stub's S_NOCO must not come back: the injected fault's status takes its place.
    answer([](Reply& r) { r.result = S_NOCO; });
    rpc_->injectFault(zvk::dev::CallFault::withStatus(S_RPCINVFCN));
    // A nullptr output format means the call reads no values.
    EXPECT_EQ(callChecked(kQvrdm, kOutputs, {"", nullptr}, session_), S_RPCINVFCN);
}

// Records the last invocation of the error callback; it is a global because recordError is a plain
// function with no captures.
struct Seen {
    int calls = 0;
    int16_t status = 0;
    uint16_t session = 0;
    intptr_t user = 0;
};
Seen g_seen;
// Counts each call and stores its arguments; the matrix checks the count and that the session and
// user value are passed through.
int16_t ZKAPI recordError(int16_t status, uint16_t session, intptr_t user)
{
    ++g_seen.calls;
    g_seen.status = status;
    g_seen.session = session;
    g_seen.user = user;
    return 0;
}

TEST_P(CallOutput, ErrorCallbackMatrix)
{
    struct Case {
        int16_t module;
        int16_t function;
        int16_t result;
        bool called;
    };
    // Case by case, the table expects the callback for -1 and -1000 and S_NOCO or S_NOCM of the
    // data-manipulation module, but not for -1001, zero, a positive result or the other module,
    // and not for the two pairs marked below while the swapped pairs call it.
    const Case cases[] = {
        {kQvrdm, 23, S_NOCO, false}, // no owner after "find owner"
        {kQvrdm, 19, S_NOCM, false}, // no member after "find first member"
        {kQvrdm, 24, S_NOCO, true},
        {kQvrdm, 23, S_NOCM, true},
        {kQvrdm, 19, S_NOCO, true},
        {kQvrdm, 5, -1, true},
        {kQvrdm, 5, -1000, true},
        {kQvrdm, 5, -1001, false},
        {kQvrdm, 5, 0, false},
        {kQvrdm, 5, 2, false},
        {RPC_MODULE_QVUAPI, 5, S_NOCO, false},
        {RPC_MODULE_QVUAPI, 23, -3, false},
    };
    // Each stub returns its first input value as the function's result, so one handler per
    // function serves every case of the table in both modules.
    for (int16_t fn : {5, 19, 23, 24}) {
        rpc_->on("_qvrdm", fn,
                 [](const Call& call, Reply& r) { r.result = static_cast<int16_t>(*call.values[0].integer()); });
        rpc_->on("_qvuapi", fn,
                 [](const Call& call, Reply& r) { r.result = static_cast<int16_t>(*call.values[0].integer()); });
    }
    // 4242 is the user value the callback must receive back for this session.
    ASSERT_EQ(d_set_dberr(recordError, 4242, session_), S_OKAY);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << "/" << c.function << " result " << c.result);
        // Reset before each case so a call left over from an earlier case cannot pass the count
        // check.
        g_seen = {};
        // The case's result is sent as the single %hd input and must come back unchanged, whether
        // or not the callback runs.
        EXPECT_EQ(callChecked(c.module, c.function, {"%hd", nullptr}, c.result, session_), c.result);
        EXPECT_EQ(g_seen.calls, c.called ? 1 : 0);
        if (c.called) {
            EXPECT_EQ(g_seen.status, c.result);
            EXPECT_EQ(g_seen.session, session_);
            EXPECT_EQ(g_seen.user, 4242);
        }
    }

    // A failed transfer calls nothing; a session without a callback neither.
    g_seen = {};
    // The fault replaces the transfer, so the callback is not run even though -3 is a negative
    // result.
    rpc_->injectFault(zvk::dev::CallFault::withStatus(S_RPCINTERR));
    EXPECT_EQ(callChecked(kQvrdm, 5, {"%hd", nullptr}, int16_t(-3), session_), S_RPCINTERR);
    dd_open(session_);
    // After dd_open the same -3 result comes back without the callback; g_seen.calls stays 0
    // across both calls.
    EXPECT_EQ(callChecked(kQvrdm, 5, {"%hd", nullptr}, int16_t(-3), session_), -3);
    EXPECT_EQ(g_seen.calls, 0);
}

// Runs every test of the suite once in the native form and once in XDR, naming each instance with
// formName.
INSTANTIATE_TEST_SUITE_P(Forms, CallOutput, testing::Values(zvk::test::kNativeForm, zvk::test::kXdrForm),
                         zvk::test::formName);

} // namespace
