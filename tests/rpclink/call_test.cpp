// RPC_Call end to end in both wire forms, against the scripted extension
// module of the development server: typed inputs and outputs, raw and packed
// outputs, array blocks, the function result -8888, refused and malformed
// reply values, and the ownership of parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devserver/script_module.h"
#include "errlog_fixture.h"
#include "rpclink9.h"
#include "support/adm_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zvk::dev::OutputForm;
using zvk::dev::ScriptedAnswer;

// Records what SetBuffer receives.
class Recorder : public RPC_ParamAbstract {
public:
    // The size argument sets how many bytes GetBuffer exposes, and grows is what CanReAlloc
    // reports, so a test can offer a parameter that may or may not be resized.
    explicit Recorder(uint32_t size = 0, bool grows = false) : bytes_(size), grows_(grows) {}
    ~Recorder() override
    {
        // deleted_ is optional; when a test points it at a counter, each destruction adds one,
        // which lets the auto-delete test count which parameters the call destroyed.
        if (deleted_)
            ++*deleted_;
    }
    uint32_t Sizeof() const override { return static_cast<uint32_t>(bytes_.size()); }
    void* GetBuffer() override { return bytes_.data(); }
    void SetBuffer(const void* data, uint32_t length) override
    {
        ++calls;
        lengths.push_back(length);
        // Only a copy of exactly length bytes is kept; bytes_ is not written, so what GetBuffer
        // shows never changes when a value is delivered.
        received.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
    }
    int CanReAlloc() override { return grows_; }
    void ReAlloc(uint32_t count) override
    {
        reallocs.push_back(count);
        // The count is in elements, not bytes, so the buffer becomes count times SizeofElem: a
        // count of 3 gives 12 bytes.
        bytes_.resize(count * SizeofElem());
    }
    uint32_t SizeofElem() override { return 4; }

    int calls = 0;
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> reallocs;
    Bytes received;
    int* deleted_ = nullptr;

private:
    Bytes bytes_;
    bool grows_;
};

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes sample(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 31) % 251 / 8);
    return b;
}

class RpcCallEnd : public zvk::test::AdminSession {
protected:
    void SetUp() override
    {
        zvk::test::AdminSession::SetUp();
        // A failed session setup leaves nothing to load, so the module is not built and no further
        // assertions run.
        if (HasFatalFailure())
            return;
        // The scripted module is registered with the server under the name that em_load and
        // em_attach then use, so it has to exist first.
        module_ = std::make_unique<zvk::dev::ScriptModule>(*rpc_, "x_Script");
        ASSERT_EQ(em_load("x_Script", &id_, session_), S_OKAY);
        ASSERT_EQ(em_attach("x_Script", &id_, session_), S_OKAY);
        // Clearing the records drops the load and attach requests, so the requests checked later
        // are only those the test itself caused.
        rpc_->clearRecords();
    }

    std::vector<zvk::dev::Request> moduleRequests() const
    {
        std::vector<zvk::dev::Request> out;
        // Only requests addressed to this module's handle are kept, as set by em_load and
        // em_attach.
        for (const auto& r : rpc_->requests())
            if (r.module == id_)
                out.push_back(r);
        return out;
    }

    std::unique_ptr<zvk::dev::ScriptModule> module_;
    std::int16_t id_ = 0;
};

TEST_P(RpcCallEnd, TypedInputsComeBackAsTypedOutputsInBothForms)
{
    // Function 1 answers with raw outputs and function 2 with packed ones, so the same loop checks
    // both output forms.
    module_->echo(1, OutputForm::Raw);
    module_->echo(2, OutputForm::Packed);
    for (const std::int16_t function : {1, 2}) {
        SCOPED_TRACE(function);
        RPC_Param<std::int32_t> numbers(3);
        numbers[0] = 1;
        numbers[1] = -2;
        numbers[2] = 0x7fffffff;
        RPC_Param<char> word(6);
        std::memcpy(word.GetBuffer(), "hello", 6);
        RPC_Param<std::int32_t> numbersBack(3);
        RPC_Param<char> wordBack(6);
        // The last argument bounds the number of parameters; the death tests in fatal_test show
        // that adding more than it allows is fatal.
        RPC_Call call(session_, static_cast<std::uint32_t>(function), id_, 4);
        // Parameters are accepted by reference and by pointer; word goes by pointer to cover the
        // second form.
        call << numbers << &word;
        call >> numbersBack >> &wordBack;
        const std::uint32_t before = RPC_Call::m_nCountCall;
        EXPECT_EQ(call.Call(), 0);
        EXPECT_EQ(call.RetCode(), 0);
        // m_nCountCall is a static counter that rises by one for each call actually sent to the
        // server.
        EXPECT_EQ(RPC_Call::m_nCountCall, before + 1);
        EXPECT_EQ(numbersBack[0], 1);
        EXPECT_EQ(numbersBack[1], -2);
        EXPECT_EQ(numbersBack[2], 0x7fffffff);
        // Six bytes were sent, so the echoed buffer includes the terminating zero and can be read
        // as a C string.
        EXPECT_STREQ(static_cast<char*>(wordBack.GetBuffer()), "hello");
    }
    // Inputs travel as char arrays of the parameters' bytes.
    const auto requests = moduleRequests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].inputs.size(), 2u);
    // Whatever the element type, each input goes out typed as a char array; the int32 parameter is
    // no exception.
    EXPECT_EQ(requests[0].inputs[0].type, PL_CHAR);
    EXPECT_EQ(requests[0].inputs[0].flags & PL_FLAG_ARRAY, PL_FLAG_ARRAY);
    // Three int32 values of 4 bytes each make 12 bytes.
    EXPECT_EQ(requests[0].inputs[0].bytes.size(), 12u);
    EXPECT_EQ(requests[0].inputs[1].bytes, Bytes({'h', 'e', 'l', 'l', 'o', 0}));
}

TEST_P(RpcCallEnd, RawAndPackedValuesReachSetBufferWithTheirLength)
{
    const Bytes big = sample(200000);
    module_->answer(3, ScriptedAnswer{5,
                                      {zvk::dev::rawOutput(sample(10)), zvk::dev::rawOutput({}),
                                       zvk::dev::packedOutput(big), zvk::dev::packedOutput({})}});
    Recorder ten, empty, packed, packedEmpty;
    RPC_Call call(session_, 3, id_, 4);
    call >> ten >> empty >> packed >> packedEmpty;
    // Four outputs of different forms and sizes check that each one reaches SetBuffer once with
    // its exact length.
    EXPECT_EQ(call.Call(), 5); // the function's result
    EXPECT_EQ(ten.lengths, std::vector<uint32_t>{10});
    EXPECT_EQ(ten.received, sample(10));
    // An empty value still produces one SetBuffer call, with a length of 0.
    EXPECT_EQ(empty.lengths, std::vector<uint32_t>{0});
    // 200000 bytes travel packed and arrive unpacked with their full length.
    EXPECT_EQ(packed.lengths, std::vector<uint32_t>{200000});
    EXPECT_EQ(packed.received, big);
    EXPECT_EQ(packedEmpty.lengths, std::vector<uint32_t>{0});
}

TEST_P(RpcCallEnd, FixedParametersKeepWhatFitsAndGrowingOnesGrowFirst)
{
    // A block of three elements, the last of them empty, to check that zero-length elements keep
    // their place.
    const Bytes block = zvk::dev::arrayBlock({bytesOf("first"), bytesOf("second!"), {}});
    module_->answer(
        4, ScriptedAnswer{
               0, {zvk::dev::rawOutput(sample(20)), zvk::dev::packedOutput(block), zvk::dev::rawOutput(sample(9))}});
    // A fixed parameter of 8 bytes receives a 20-byte value and keeps only the first 8 of them.
    RPC_Param<char> eight(8);
    RPC_ArrayParam<char> array(4);
    // The growing recorder starts with a single element of 4 bytes and reports that it can grow,
    // so the 9-byte value makes the call resize it before delivery.
    Recorder growing(4, true);
    RPC_Call call(session_, 4, id_, 3);
    call >> eight >> array >> growing;
    ASSERT_EQ(call.Call(), 0);
    const Bytes twenty = sample(20);
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(eight.GetBuffer()), static_cast<std::uint8_t*>(eight.GetBuffer()) + 8),
              Bytes(twenty.begin(), twenty.begin() + 8));
    EXPECT_EQ(eight.Sizeof(), 8u);
    // The array parameter, created with room for 4, ends up holding the whole block, so its size
    // is the block's size.
    EXPECT_EQ(array.Sizeof(), block.size());
    ASSERT_EQ(array.GetCount(), 3u);
    // GetElem and operator[] both return pointers to the same elements; GetLen gives the length of
    // each.
    EXPECT_EQ(std::string(static_cast<char*>(array.GetElem(0)), array.GetLen(0)), "first");
    EXPECT_EQ(std::string(static_cast<char*>(array[1]), array.GetLen(1)), "second!");
    EXPECT_EQ(array.GetLen(2), 0u);
    EXPECT_EQ(growing.reallocs, std::vector<uint32_t>{3}); // 9 bytes in elements of 4, rounded up
}

TEST_P(RpcCallEnd, ResultMinus8888LeavesEveryOutputUntouched)
{
    module_->answer(5,
                    ScriptedAnswer{RPC_NO_OUTPUTS, {zvk::dev::rawOutput(sample(4)), zvk::dev::rawOutput(sample(4))}});
    Recorder a, b;
    RPC_Call call(session_, 5, id_, 2);
    call >> a >> b;
    EXPECT_EQ(call.Call(), RPC_NO_OUTPUTS);
    // Two outputs were scripted, but with RPC_NO_OUTPUTS as the result neither parameter has
    // SetBuffer called.
    EXPECT_EQ(a.calls + b.calls, 0);
}

TEST_P(RpcCallEnd, ModuleHandleBelowOneSendsNothing)
{
    RPC_Param<char> in(4);
    // Both 0 and a negative handle are below 1 and must be refused in the same way.
    for (const std::int16_t handle : {0, -3}) {
        RPC_Call call(session_, 1, handle, 1);
        call << in;
        const std::uint32_t before = RPC_Call::m_nCountCall;
        EXPECT_EQ(call.Call(), S_INVEM);
        EXPECT_EQ(call.RetCode(), S_INVEM);
        // The counter stays the same because no request is sent.
        EXPECT_EQ(RPC_Call::m_nCountCall, before);
    }
    // With the records cleared in SetUp, an empty list shows that neither handle produced a
    // request.
    EXPECT_TRUE(rpc_->requests().empty());
}

TEST_P(RpcCallEnd, RefusedAndMalformedValuesAreReturnedAndNotDelivered)
{
    const Bytes good = zvk::dev::lzoPack(sample(100));
    Bytes wrongLength = good;
    wrongLength[0] = 99; // states 99 bytes, holds 100
    Bytes cut(good.begin(), good.begin() + 7);
    const struct {
        const char* name;
        std::function<void(zvk::dev::Reply&)> answer;
        std::int16_t status;
    } cases[] = {
        {"packed of another length",
         [&](zvk::dev::Reply& r) {
             // Both packed cases use the same leading byte; only the packed bytes after it differ.
             Bytes v{1};
             v.insert(v.end(), wrongLength.begin(), wrongLength.end());
             zvk::dev::addOutputValue(r, v);
         },
         -8},
        {"packed shorter than its header",
         [&](zvk::dev::Reply& r) {
             Bytes v{1};
             v.insert(v.end(), cut.begin(), cut.end());
             zvk::dev::addOutputValue(r, v);
         },
         -8},
        {"value of size 0", [](zvk::dev::Reply& r) { zvk::dev::addOutputValue(r, {}); }, S_RPCINVDATAITEM},
        {"not a byte array", [](zvk::dev::Reply& r) { r.addShort(1); }, S_RPCINVDATATYPE},
        {"a string", [](zvk::dev::Reply& r) { r.addString("\x01text"); }, S_RPCINVDATATYPE},
        {"fewer values than outputs", [](zvk::dev::Reply&) {}, S_RPCENDOFPARMS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler for function 6 is replaced in each case; capturing c by reference holds
        // because the call finishes inside the same iteration.
        rpc_->on(id_, 6, [&](const zvk::dev::Call&, zvk::dev::Reply& r) { c.answer(r); });
        // The parameter can grow, so a refusal cannot come from lack of room, and calls staying at
        // 0 shows nothing was delivered.
        Recorder out(4, true);
        RPC_Call call(session_, 6, id_, 1);
        call >> out;
        EXPECT_EQ(call.Call(), c.status);
        EXPECT_EQ(out.calls, 0);
    }
}

TEST_P(RpcCallEnd, AMalformedArrayBlockGivesAnEmptyView)
{
    Bytes block = zvk::dev::arrayBlock({bytesOf("abc")});
    block[32] = 5; // five elements claimed, one there
    module_->answer(7, ScriptedAnswer{0, {zvk::dev::rawOutput(block)}});
    // A default-constructed array parameter receives the damaged block.
    RPC_ArrayParam<char> array;
    RPC_Call call(session_, 7, id_, 1);
    call >> array;
    ASSERT_EQ(call.Call(), 0);
    // A block that fails its check gives a count of 0, and GetLen on an index past the count
    // returns 0 instead of ending the process.
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetLen(0), 0u);
}

TEST_P(RpcCallEnd, AutoDeleteParametersGoWithTheCall)
{
    module_->answer(8, ScriptedAnswer{0, {zvk::dev::rawOutput(sample(2))}});
    int deleted = 0;
    // kept is an input and is not marked for auto-delete; it lives until the end of the test, so
    // only owned can raise the counter before the check.
    Recorder kept;
    kept.deleted_ = &deleted;
    {
        auto* owned = new Recorder;
        // With AAutoDelete set, the call takes ownership and destroys owned when the call itself
        // is destroyed at the end of this block.
        owned->AAutoDelete = 1;
        owned->deleted_ = &deleted;
        RPC_Call call(session_, 8, id_, 2);
        call.InPut(kept).OutPut(owned);
        EXPECT_EQ(call.Call(), 0);
        EXPECT_EQ(owned->calls, 1);
    }
    EXPECT_EQ(deleted, 1);
    // LockCall returns the previous state: setting 1 returns 0, and setting 0 returns the 1 just
    // set, which also leaves calls unlocked for later tests.
    EXPECT_EQ(RPC_Call::LockCall(1), 0);
    EXPECT_EQ(RPC_Call::LockCall(0), 1);
}

TEST_P(RpcCallEnd, ExceptionsInsideTheCallAreFatal)
{
    // Created before the death tests, so each child process writes to the same ERRLOG.LOG that the
    // parent reads afterwards.
    const zvk::test::ErrlogDirectory dir;
    module_->answer(9, ScriptedAnswer{0, {zvk::dev::rawOutput(sample(2))}});
    struct Throws : Recorder {
        bool known = true;
        void SetBuffer(const void*, uint32_t) override
        {
            if (known)
                throw RPC_TemplateFatalError(77, 42, 512);
            throw std::runtime_error("other");
        }
    };
    EXPECT_DEATH(
        {
            Throws out;
            RPC_Call call(session_, 9, id_, 1);
            call >> out;
            call.Call();
        },
        "");
    EXPECT_DEATH(
        {
            Throws out;
            out.known = false;
            RPC_Call call(session_, 9, id_, 1);
            call >> out;
            call.Call();
        },
        "");
    // One report line per dying child, both appended to the same log in the order they ran.
    const auto lines = zvk::test::reportLines(zvk::test::readErrlog(dir));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("CLASS=[-----] ID=[CO00000000042] MODULE=[00512] LINE=[00077]"), std::string::npos);
    EXPECT_NE(lines[1].find("CLASS=[UnknowFatalError] ID=[CO00000000000] MODULE=[04096] LINE=[00300]"),
              std::string::npos);
}

// Each test runs once for each wire form, native and XDR, with admFormName naming the instances.
INSTANTIATE_TEST_SUITE_P(Forms, RpcCallEnd, testing::Values(zvk::test::kAdmNative, zvk::test::kAdmXdr),
                         zvk::test::admFormName);

} // namespace
