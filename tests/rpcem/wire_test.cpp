// Framed calls end to end: CRpcCli over the RPC layer's rpc_call, through
// the development server's container test module, in the native and the XDR
// wire form. No test hands rpc_call over: the link file of zkrdm32, compiled
// into this program, does it when the program is loaded, as it does in the
// library.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "devserver/container_module.h"
#include "rpcem/orvikrpc.h"
#include "rpcem/serial.h"
#include "rpcem_testutil.h"
#include "runtime/plformat.h"
#include "support/container_session.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace {

using namespace zvk::dev;

// The session number passed to ContainerSession and to every call in this file.
constexpr std::int16_t kSession = 7;

// Each test runs once per wire form; the parameter is the form byte handed to ContainerSession,
// 148 for Native and 1 for Xdr, as named at the instantiation.
class RpcemWire : public ::testing::TestWithParam<std::uint8_t> {
protected:
    void SetUp() override
    {
        // A new ContainerSession for each test, so recorded requests never carry over; rpc_ points
        // into it and is valid only while peer_ lives.
        peer_ = std::make_unique<zvk::test::ContainerSession>(GetParam(), kSession);
        ASSERT_TRUE(peer_->ok()) << peer_->error();
        rpc_ = &peer_->rpc();
        module_ = peer_->module();
    }

    // The frame header of the last request the server received.
    RpcFrameHeader lastRequestHeader() const
    {
        // The header is copied byte for byte from the first input of the last request. If there is
        // no request, or the size is not exactly sizeof(RpcFrameHeader), a zeroed header is
        // returned and the EXPECT has already failed the test.
        RpcFrameHeader h{};
        const auto requests = rpc_->requests();
        EXPECT_FALSE(requests.empty());
        if (requests.empty() || requests.back().inputs.empty())
            return h;
        const Bytes& b = requests.back().inputs[0].bytes;
        EXPECT_EQ(b.size(), sizeof h);
        if (b.size() == sizeof h)
            std::memcpy(&h, b.data(), sizeof h);
        return h;
    }

    std::unique_ptr<zvk::test::ContainerSession> peer_;
    RpcServer* rpc_ = nullptr;
    std::int16_t module_ = 0;
};

// Registered for the duration of the test program, as a deliverable would.
const CRpcSerialFor<ucVector<std::string>> g_stringVector;
const CRpcSerialFor<ucVector<std::uint64_t>> g_u64Vector;

TEST_P(RpcemWire, EchoRoundTripOfSeveralValueTypes)
{
    // Edge values: a negative number, the largest unsigned ones, empty strings, a UTF-8 Cyrillic
    // name and a non-ASCII UTF-16 character. Both wire forms must carry signs, widths and
    // encodings unchanged.
    const _GUID guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    const std::int16_t shorts[3] = {-1, 0, 32767};
    const Bytes block = {0, 1, 2, 0xFF, 0x80};
    const ucVector<std::string> names = {"", "one", "дв\xd0\xb0"};
    const ucVector<std::uint64_t> big = {0, 1, ~std::uint64_t{0}};

    CRpcCli cli;
    cli.In()
        .Put(std::int32_t{-123456})
        .Put(std::uint32_t{0xFFFFFFFFu})
        .Put(std::int16_t{-2})
        .Put(std::uint16_t{65535})
        .Put(true)
        .Put(3.25)
        .Put(1.5f)
        .Put(std::int64_t{-(std::int64_t{1} << 40)})
        .Put(char16_t{0x2116})
        .Put(std::string("text"))
        .Put(std::string())
        .Put(std::u16string(u"№1"))
        .Put(guid)
        .PutArray(shorts, 3)
        .Put(names)
        .Put(big);
    // PutBytes takes an element size of 1 and a count, so the five bytes go as one raw value. sent
    // is the container's serialized form before the call.
    cli.In().PutBytes(block.data(), 1, static_cast<std::int32_t>(block.size()));
    const Bytes sent = SaveBytes(cli.In());

    // kContainerEcho returns the request unchanged, so the reply must serialize to exactly the
    // same bytes in either wire form.
    EXPECT_EQ(cli.Call(module_, kContainerEcho, kSession), 0);
    EXPECT_EQ(SaveBytes(cli.Out()), sent) << "the reply is the request, byte for byte";

    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    bool flag = false;
    double d = 0;
    float f = 0;
    std::int64_t i64 = 0;
    char16_t wc = 0;
    // Preset to "x" so that reading an empty string is seen to overwrite the target.
    std::string text = "x", empty = "x";
    std::u16string wide;
    _GUID guidBack{};
    std::int16_t shortsBack[3] = {};
    ucVector<std::string> namesBack;
    ucVector<std::uint64_t> bigBack;
    Bytes blockBack(block.size());
    // Values come back in the order they were put. Out must be empty after the last GetBytes, so
    // each value was read exactly once.
    cli.Out().Get(i32).Get(u32).Get(i16).Get(u16).Get(flag).Get(d).Get(f).Get(i64).Get(wc).Get(text).Get(empty);
    cli.Out().Get(wide).Get(guidBack).GetArray(shortsBack, 3).Get(namesBack).Get(bigBack);
    cli.Out().GetBytes(blockBack.data(), 1, static_cast<std::int32_t>(blockBack.size()));
    EXPECT_EQ(i32, -123456);
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(u16, 65535);
    EXPECT_TRUE(flag);
    EXPECT_EQ(d, 3.25);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(i64, -(std::int64_t{1} << 40));
    EXPECT_EQ(wc, 0x2116);
    EXPECT_EQ(text, "text");
    EXPECT_EQ(empty, "");
    EXPECT_EQ(wide, u"№1");
    EXPECT_EQ(std::memcmp(&guidBack, &guid, sizeof guid), 0);
    EXPECT_EQ(std::vector<std::int16_t>(shortsBack, shortsBack + 3), std::vector<std::int16_t>(shorts, shorts + 3));
    EXPECT_EQ(namesBack, names);
    EXPECT_EQ(bigBack, big);
    EXPECT_EQ(blockBack, block);
    EXPECT_TRUE(cli.Out().empty());

    // The request travelled as two char arrays: the 20-byte header and the
    // stored bytes that it describes.
    const auto requests = rpc_->requests();
    ASSERT_FALSE(requests.empty());
    const auto& inputs = requests.back().inputs;
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].type, PL_CHAR);
    EXPECT_EQ(inputs[1].type, PL_CHAR);
    // rawLength is the serialized container size and storedLength the size of the second input,
    // whether or not that input was compressed.
    const RpcFrameHeader h = lastRequestHeader();
    EXPECT_EQ(h.magic, kRpcFrameMagic);
    EXPECT_EQ(h.rawLength, sent.size());
    EXPECT_EQ(h.storedLength, inputs[1].bytes.size());
}

TEST_P(RpcemWire, FunctionResultIsThrownAfterTheReplyIsLoaded)
{
    CRpcCli cli;
    cli.In().Put(std::int32_t{-1003}).Put(std::string("kept"));
    // kContainerEchoResult takes the first int32 as the function's result and echoes the rest. A
    // nonzero result is thrown as a kStatus exception from CRpcCli::Call. The reply is loaded
    // before the throw, since "kept" can still be read.
    const CUsrvLiteEx e = Thrown([&] { cli.Call(module_, kContainerEchoResult, kSession); });
    EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
    EXPECT_EQ(e.GetCode(), -1003);
    EXPECT_EQ(e.GetFunction(), "CRpcCli::Call");
    EXPECT_EQ(e.GetFile(), "orvikrpc");
    std::string kept;
    cli.Out().Get(kept);
    EXPECT_EQ(kept, "kept");

    // The same CRpcCli is used after the throw. With a zero result Call returns 0 and the echoed 5
    // is in Out.
    cli.In().clear();
    cli.In().Put(std::int32_t{0}).Put(std::int32_t{5});
    EXPECT_EQ(cli.Call(module_, kContainerEchoResult, kSession), 0);
    std::int32_t five = 0;
    cli.Out().Get(five);
    EXPECT_EQ(five, 5);
}

TEST_P(RpcemWire, ExceptionCarriedInAContainer)
{
    // A kind-4 exception with every field set, including an empty argument, a Cyrillic argument
    // and a backslash in the file name. It is saved after the result −1069 and echoed back.
    const CUsrvLiteEx sent(CUsrvLiteEx::kMessage, static_cast<int>(0xC0000123u), "more text", 417, "dbyname\\table",
                           std::vector<std::string>{"first", "", "третий"}, "ucTable::Find");
    CRpcCli cli;
    cli.In().Put(std::int32_t{-1069});
    sent.Save(cli.In());
    // The status −1069 is thrown first; the saved exception stays in the reply and is loaded
    // afterwards.
    const CUsrvLiteEx thrown = Thrown([&] { cli.Call(module_, kContainerEchoResult, kSession); });
    EXPECT_EQ(thrown.GetType(), CUsrvLiteEx::kStatus);
    EXPECT_EQ(thrown.GetCode(), -1069);

    CUsrvLiteEx back;
    back.Load(cli.Out());
    EXPECT_TRUE(cli.Out().empty());
    EXPECT_EQ(back.GetType(), sent.GetType());
    EXPECT_EQ(back.GetCode(), sent.GetCode());
    EXPECT_EQ(back.GetLine(), 417);
    EXPECT_EQ(back.GetFile(), "dbyname\\table");
    EXPECT_EQ(back.GetFunction(), "ucTable::Find");
    EXPECT_EQ(back.GetArguments(), sent.GetArguments());
    EXPECT_TRUE(back.HasExtraText());
    EXPECT_EQ(back.CopyExtraText(), "more text");
    EXPECT_EQ(back.GetSeverity(), 3);
    // Both texts are built from the same process-wide catalogue state, so equal texts show that
    // the code and arguments arrived unchanged.
    EXPECT_EQ(back.GetErrorText(), sent.GetErrorText());
}

TEST_P(RpcemWire, EmptyReplyAndFailedStatus)
{
    const struct {
        const char* name;
        std::int16_t function;
        std::optional<std::int32_t> value; // result or status sent to the module
        int kind;                          // -1: no exception
        int code;
    } cases[] = {
        {"empty reply", kContainerEmpty, std::nullopt, -1, 0},
        {"empty reply with a result", kContainerEmpty, -1003, CUsrvLiteEx::kStatus, -1003},
        {"failed status", kContainerStatus, -2009, CUsrvLiteEx::kStatus, -2009},
        {"failed status, default", kContainerStatus, std::nullopt, CUsrvLiteEx::kStatus, -5001},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CRpcCli cli;
        // A value is left in Out before the call. Every case must end with Out empty, so Call
        // clears an earlier reply even when it throws.
        cli.Out().Put(std::int32_t{1}); // a previous reply is cleared
        // A case with no value sends no result: kContainerEmpty then succeeds, and
        // kContainerStatus fails with its default status −5001.
        if (tc.value)
            cli.In().Put(*tc.value);
        if (tc.kind < 0) {
            EXPECT_EQ(cli.Call(module_, tc.function, kSession), 0);
        } else {
            const CUsrvLiteEx e = Thrown([&] { cli.Call(module_, tc.function, kSession); });
            EXPECT_EQ(e.GetType(), tc.kind);
            EXPECT_EQ(e.GetCode(), tc.code);
            EXPECT_EQ(e.GetFunction(), "CRpcCli::Call");
        }
        EXPECT_TRUE(cli.Out().empty());
    }
    // The session survives a failed function.
    CRpcCli cli;
    cli.In().Put(std::int32_t{9});
    // A plain echo on the same session after the failures must still work and bring back exactly
    // one value.
    EXPECT_EQ(cli.Call(module_, kContainerEcho, kSession), 0);
    EXPECT_EQ(cli.Out().size(), 1u);
}

TEST_P(RpcemWire, StoredUpTo1024BytesCompressedAboveBothWays)
{
    // A fixed seed keeps the random payload, and so the compressed sizes, the same on every run.
    std::mt19937 gen(11);
    const struct {
        std::uint32_t rawSize;
        bool random;
        std::uint32_t method;
    } cases[] = {
        {1024, false, kRpcMethodStored},
        {1025, false, kRpcMethodZlib},
        {1024 * 1024, true, kRpcMethodZlib}, // incompressible: stored length above the raw length
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.rawSize);
        // 8 bytes of container header plus 9 header bytes for the one value: for 1024 the payload
        // is 1024 − 17 = 1007 bytes, so rawSize falls exactly on each boundary.
        Bytes payload(tc.rawSize - 8 - 9); // one raw value: 9 header bytes
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = tc.random ? static_cast<std::uint8_t>(gen()) : static_cast<std::uint8_t>(i % 13);
        CRpcCli cli;
        cli.In().PutBytes(payload.data(), 1, static_cast<std::int32_t>(payload.size()));
        ASSERT_EQ(cli.In().rawSize(), tc.rawSize);
        EXPECT_EQ(cli.Call(module_, kContainerEcho, kSession), 0);
        const RpcFrameHeader h = lastRequestHeader();
        // 1024 raw bytes travel stored and 1025 travel through zlib, so compression starts
        // strictly above 1024.
        EXPECT_EQ(h.method, tc.method);
        EXPECT_EQ(h.rawLength, tc.rawSize);
        if (tc.method == kRpcMethodStored) {
            EXPECT_EQ(h.storedLength, tc.rawSize);
        } else if (!tc.random) {
            EXPECT_LT(h.storedLength, tc.rawSize);
        }
        // The reply is compared as well, so the server's compressed reply must also unpack
        // correctly.
        Bytes back(payload.size());
        cli.Out().GetBytes(back.data(), 1, static_cast<std::int32_t>(back.size()));
        EXPECT_EQ(back, payload);
    }
}

// ---------------------------------------------------------------------------
// Malformed replies, sent back byte for byte by the module's raw function.

Bytes HeaderBytes(std::uint32_t magic, std::uint32_t method, std::uint32_t raw, std::uint32_t stored, std::uint32_t crc)
{
    // Fields in the order magic, method, raw length, stored length, crc, copied in host byte order
    // as the struct lays them out.
    const RpcFrameHeader h{magic, method, raw, stored, crc};
    Bytes b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

std::uint32_t Crc(const Bytes& b)
{
    // zlib's crc32 over the whole buffer, started from the value crc32 gives for no data.
    return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), b.data(), static_cast<uInt>(b.size())));
}

Bytes Compressed(const Bytes& raw)
{
    // compressBound is the largest output compress can write; the buffer is then cut to the length
    // that compress reports.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(n);
    return out;
}

// A stored frame of `data` with every field right.
Bytes Stored(const Bytes& data)
{
    // Raw and stored lengths are equal and the crc covers the data, as a stored frame requires.
    const auto n = static_cast<std::uint32_t>(data.size());
    return HeaderBytes(kRpcFrameMagic, kRpcMethodStored, n, n, Crc(data));
}

const Bytes kMagic = Hex("77 55 BC CB");
// 13 bytes in all: the 4-byte magic, a count of one and one 9-byte value. The frame cases below
// treat 13 as the right length and 12 and 14 as wrong ones.
const Bytes kOneLong = kMagic + Hex("01 00 00 00  07 05 00 00 00"); // one long, 5

// One malformed reply: the header and the optional data go back as reply items. The row also gives
// the expected container error code, the function that raises it and, optionally, how its first
// argument begins.
struct RawCase {
    const char* name;
    Bytes header;
    std::optional<Bytes> data; // no data item when absent
    int code;
    const char* function;
    const char* argument = nullptr; // how the first argument begins, when one is expected
};

std::vector<RawCase> MalformedReplies()
{
    // A container holding a 5000-character string, which zlib packs well; it is used for the
    // length checks on compressed frames.
    const Bytes big = [] {
        CRpcContainer c;
        c.Put(std::string(5000, 'q'));
        return SaveBytes(c);
    }();
    const Bytes packed = Compressed(big);
    const auto packedLength = static_cast<std::uint32_t>(packed.size());
    const Bytes junk = Hex("01 02 03 04 05 06 07 08 09 0A");
    const Bytes tag30 = kMagic + Hex("01 00 00 00  1E 00 00 00 00");
    // 2000 zero bytes lift the raw length above 1024, so the same bad tag is also met on the
    // compressed path.
    const Bytes rawTag30 = tag30 + Bytes(2000, 0); // a raw length above 1024
    const Bytes packedTag30 = Compressed(rawTag30);

    // Header items of 19 and 21 bytes, or a missing data item, fail in CRpcCli::Call before any
    // frame is checked. Frame errors come from CRpcCommon::AuxRecv, and errors inside a
    // well-formed frame come from the container and parameter loaders. In "frame magic checked
    // first" every other field is wrong too, so the magic must be tested before them.
    std::vector<RawCase> cases = {
        // The reply items.
        {"header of 19 bytes", Bytes(19, 0), Bytes(8, 0), RPC_ERR_INTERNAL, "CRpcCli::Call"},
        {"header of 21 bytes", Bytes(21, 0), Bytes(8, 0), RPC_ERR_INTERNAL, "CRpcCli::Call"},
        {"no data item", Stored(kOneLong), std::nullopt, RPC_ERR_INTERNAL, "CRpcCli::Call"},
        // The frame.
        {"frame magic", HeaderBytes(0xEEAA1235u, 0, 13, 13, Crc(kOneLong)), kOneLong, RPC_ERR_DATA,
         "CRpcCommon::AuxRecv"},
        {"frame magic checked first", HeaderBytes(0, 7, 1, 2, 3), kOneLong, RPC_ERR_DATA, "CRpcCommon::AuxRecv"},
        {"stored length above the bytes received", HeaderBytes(kRpcFrameMagic, 0, 14, 14, Crc(kOneLong)), kOneLong,
         RPC_ERR_INTERNAL, "CRpcCommon::AuxRecv"},
        {"stored length below the bytes received", HeaderBytes(kRpcFrameMagic, 0, 12, 12, Crc(kOneLong)), kOneLong,
         RPC_ERR_INTERNAL, "CRpcCommon::AuxRecv"},
        {"crc", HeaderBytes(kRpcFrameMagic, 0, 13, 13, Crc(kOneLong) ^ 1), kOneLong, RPC_ERR_INTERNAL,
         "CRpcCommon::AuxRecv"},
        {"stored frame whose raw length differs", HeaderBytes(kRpcFrameMagic, 0, 12, 13, Crc(kOneLong)), kOneLong,
         RPC_ERR_INTERNAL, "CRpcCommon::AuxRecv"},
        {"unknown method", HeaderBytes(kRpcFrameMagic, 2, 13, 13, Crc(kOneLong)), kOneLong, RPC_ERR_DATA,
         "CRpcCommon::AuxRecv"},
        {"raw length no zlib stream of this size can make",
         HeaderBytes(kRpcFrameMagic, 1, 0x7FFFFFFF, packedLength, Crc(packed)), packed, RPC_ERR_INTERNAL,
         "CRpcCommon::AuxRecv"},
        {"compressed bytes that are not zlib", HeaderBytes(kRpcFrameMagic, 1, 4000, 10, Crc(junk)), junk, RPC_ERR_ZLIB,
         "CRpcCommon::AuxRecv", "Error -3 zlib::uncompress 10 "},
        {"raw length beyond what the stored length can unpack to",
         HeaderBytes(kRpcFrameMagic, 1, 10 * 1032 + 65, 10, Crc(junk)), junk, RPC_ERR_INTERNAL, "CRpcCommon::AuxRecv"},
        {"raw length below the unpacked length",
         HeaderBytes(kRpcFrameMagic, 1, static_cast<std::uint32_t>(big.size() - 1), packedLength, Crc(packed)), packed,
         RPC_ERR_ZLIB, "CRpcCommon::AuxRecv"},
        {"raw length above the unpacked length",
         HeaderBytes(kRpcFrameMagic, 1, static_cast<std::uint32_t>(big.size() + 1), packedLength, Crc(packed)), packed,
         RPC_ERR_INTERNAL, "CRpcCommon::AuxRecv"},
        // The container inside a well-formed frame.
        {"container shorter than its header", Stored(Hex("77 55 BC CB 00 00 00")), Hex("77 55 BC CB 00 00 00"),
         RPC_ERR_BUFFER, "CRpcContainer::rawLoad"},
        {"container magic", Stored(Hex("77 55 BC CC 00 00 00 00")), Hex("77 55 BC CC 00 00 00 00"), RPC_ERR_DATA,
         "CRpcContainer::rawLoad"},
        {"count larger than the body", Stored(kMagic + Hex("FF FF FF FF 07 05 00 00 00")),
         kMagic + Hex("FF FF FF FF 07 05 00 00 00"), RPC_ERR_BUFFER, "CRpcContainer::rawLoad"},
        {"second value cut", Stored(kMagic + Hex("02 00 00 00 07 05 00 00 00 07")),
         kMagic + Hex("02 00 00 00 07 05 00 00 00 07"), RPC_ERR_BUFFER, "CRpcParam::rawLoad"},
        {"value header cut", Stored(kMagic + Hex("01 00 00 00 C1 01 00")), kMagic + Hex("01 00 00 00 C1 01 00"),
         RPC_ERR_BUFFER, "CRpcParam::rawLoad"},
        {"value data cut", Stored(kMagic + Hex("01 00 00 00 07 05 00 00")), kMagic + Hex("01 00 00 00 07 05 00 00"),
         RPC_ERR_BUFFER, "CRpcParam::rawLoad"},
        {"negative element size", Stored(kMagic + Hex("01 00 00 00 41 FF FF FF FF")),
         kMagic + Hex("01 00 00 00 41 FF FF FF FF"), RPC_ERR_DATA, "CRpcParam::rawLoad"},
        {"negative count", Stored(kMagic + Hex("01 00 00 00 C1 01 00 00 00 FF FF FF FF")),
         kMagic + Hex("01 00 00 00 C1 01 00 00 00 FF FF FF FF"), RPC_ERR_DATA, "CRpcParam::rawLoad"},
        {"size times count overflows", Stored(kMagic + Hex("01 00 00 00 C1 00 00 01 00 00 00 01 00")),
         kMagic + Hex("01 00 00 00 C1 00 00 01 00 00 00 01 00"), RPC_ERR_BUFFER, "CRpcParam::rawLoad"},
        {"count larger than the bytes left", Stored(kMagic + Hex("01 00 00 00 85 03 00 00 00 01 00 02 00")),
         kMagic + Hex("01 00 00 00 85 03 00 00 00 01 00 02 00"), RPC_ERR_BUFFER, "CRpcParam::rawLoad"},
        {"table tag with another element size", Stored(kMagic + Hex("01 00 00 00 47 02 00 00 00 05 00")),
         kMagic + Hex("01 00 00 00 47 02 00 00 00 05 00"), RPC_ERR_MISMATCH, "CRpcParam::rawLoad"},
        {"tag outside the table", Stored(tag30), tag30, RPC_ERR_UNSUPPORTED_TYPE, "CRpcParam::rawLoad", "30"},
        {"compressed container with a tag outside the table",
         HeaderBytes(kRpcFrameMagic, 1, static_cast<std::uint32_t>(rawTag30.size()),
                     static_cast<std::uint32_t>(packedTag30.size()), Crc(packedTag30)),
         packedTag30, RPC_ERR_UNSUPPORTED_TYPE, "CRpcParam::rawLoad", "30"},
    };
    return cases;
}

TEST_P(RpcemWire, MalformedRepliesFailWithTheirContainerCode)
{
    // kContainerRaw sends the given items back as the reply, so the client's receive path meets
    // the malformed bytes directly.
    for (const RawCase& tc : MalformedReplies()) {
        SCOPED_TRACE(tc.name);
        CRpcCli cli;
        cli.In().PutBytes(tc.header.data(), 1, static_cast<std::int32_t>(tc.header.size()));
        if (tc.data)
            cli.In().PutBytes(tc.data->empty() ? nullptr : tc.data->data(), 1,
                              static_cast<std::int32_t>(tc.data->size()));
        // A leftover value in Out, which must be gone after the failed load.
        cli.Out().Put(std::int32_t{1});
        const CUsrvLiteEx e = Thrown([&] { cli.Call(module_, kContainerRaw, kSession); });
        EXPECT_EQ(e.GetType(), CUsrvLiteEx::kContainer);
        EXPECT_EQ(e.GetCode(), tc.code);
        EXPECT_EQ(e.GetFunction(), tc.function);
        if (tc.argument) {
            ASSERT_FALSE(e.GetArguments().empty());
            // rfind at position 0 checks that the first argument begins with the expected text.
            EXPECT_EQ(e.GetArguments().front().rfind(tc.argument, 0), 0u) << e.GetArguments().front();
        }
        EXPECT_TRUE(cli.Out().empty()) << "a failed load leaves no values behind";
    }
    // The session carries on after every refusal.
    CRpcCli cli;
    cli.In().Put(std::int32_t{3});
    EXPECT_EQ(cli.Call(module_, kContainerEcho, kSession), 0);
}

TEST_P(RpcemWire, RawReplyOfAWellFormedFrameLoads)
{
    // The raw function itself: a frame made by hand is loaded, and the
    // function's result is still thrown after the load.
    CRpcCli cli;
    // The first 20 bytes of Stored(kOneLong) are the header; the temporary lives until the end of
    // the statement, which covers the copy.
    cli.In().PutBytes(Stored(kOneLong).data(), 1, 20);
    cli.In().PutBytes(kOneLong.data(), 1, static_cast<std::int32_t>(kOneLong.size()));
    // A third input, which the raw function returns as its result; it is thrown after the frame
    // has loaded.
    cli.In().Put(std::int32_t{-37});
    const CUsrvLiteEx e = Thrown([&] { cli.Call(module_, kContainerRaw, kSession); });
    EXPECT_EQ(e.GetType(), CUsrvLiteEx::kStatus);
    EXPECT_EQ(e.GetCode(), -37);
    std::int32_t five = 0;
    cli.Out().Get(five);
    EXPECT_EQ(five, 5);
}

// Every TEST_P runs for form 148, named Native, and for form 1, named Xdr.
INSTANTIATE_TEST_SUITE_P(Forms, RpcemWire, ::testing::Values(std::uint8_t{148}, std::uint8_t{1}),
                         [](const ::testing::TestParamInfo<std::uint8_t>& info) {
                             return info.param == 148 ? std::string("Native") : std::string("Xdr");
                         });

} // namespace
