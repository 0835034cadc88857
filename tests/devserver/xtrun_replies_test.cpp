// The x_tRun module's replies byte for byte, over a real socket, enciphered
// and not: a read reply is the form byte, the header, the file's bytes and
// zeros to the whole record (or cut short by a fault); a listing is the
// form byte and the array block of the records. Replies that go out from
// where the file's bytes lie carry the bytes of the version read, also when
// the file changes right after.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "devserver/contract.h"
#include "devserver/em_outputs.h"
#include "devserver/xtrun_module.h"
#include "launcher/xtrun_records.h"
#include "rpc/codec/plcodec.h"
#include "runtime/owned.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zvk::launcher::FileInfo;
using zvk::launcher::kChunkBytes;
using zvk::launcher::kReadReplySize;
using zvk::launcher::kReadRequestSize;
using zvk::launcher::ReadStatus;

// Every file this test sets carries this time, and infoOf writes the same time into the expected
// headers, so a reply's header compares equal byte for byte; only the change test moves it, by
// 100.
constexpr std::int64_t kTime = 1'700'000'000;

// The bytes depend on the seed, so two files set from different seeds differ. The i >> 9 term adds
// one every 512 bytes, so the sequence does not just repeat every 256 bytes as i * 31 alone would.
// With seed 1, byte 0 is 1 and byte 512 is 1 + 15872 + 1, which is 2 modulo 256.
Bytes pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    return b;
}

// The parameter is the encryption setting, 0 or 1 from the instantiation at the end, so each test
// runs once plain and once enciphered.
class XtRunReplies : public testing::TestWithParam<int> {
protected:
    // The order matters: the environment comes first, then the RPC server over its server, then
    // the module on that RPC server. Only after that are the module's number looked up and the
    // client started and logged in.
    void SetUp() override
    {
        zvk::test::DevServerSettings settings;
        settings.encryption = GetParam();
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        rpc_ = std::make_unique<zvk::dev::RpcServer>(env_->server());
        module_ = std::make_unique<zvk::dev::XtRunModule>(*rpc_);
        // number_ goes first in every request that call builds, which is how each request reaches
        // this module.
        number_ = rpc_->moduleNumber("x_tRun");
        ASSERT_EQ(n_init(), S_OKAY);
        ASSERT_EQ(n_login(env_->alias().c_str(), &conn_), S_OKAY);
    }
    void TearDown() override
    {
        if (conn_)
            n_logout(conn_);
        n_term();
    }

    // The one output of a call of function `fn` with [session, device, last].
    Bytes call(std::int16_t fn, const Bytes& last, std::int16_t* result = nullptr)
    {
        zvk::PlListPtr list(pl_alloc());
        const std::int16_t head[2] = {number_, fn};
        pl_put(list.get(), PL_SHORT, 0, &head[0], 0);
        pl_put(list.get(), PL_SHORT, 0, &head[1], 0);
        const std::uint8_t session[2] = {1, 0};
        const char device[] = "DEV";
        pl_put(list.get(), PL_CHAR, PL_FLAG_ARRAY, session, 2);
        // sizeof device is 4, so the terminator travels with the name.
        pl_put(list.get(), PL_CHAR, PL_FLAG_ARRAY, device, sizeof device);
        pl_put(list.get(), PL_CHAR, PL_FLAG_ARRAY, last.data(), static_cast<std::uint32_t>(last.size()));
        void* body = nullptr;
        std::uint32_t length = 0;
        if (zvk::wire::pack(list.get(), 0, &body, &length) != S_OKAY)
            throw std::runtime_error("pack failed");
        void* out = nullptr;
        std::uint32_t n = 0;
        const std::int16_t rc = n_trans(body, length, &out, &n, conn_);
        // The packed body is freed right after the exchange, whatever the exchange returned.
        rm_freeMemory(body, nullptr);
        EXPECT_EQ(rc, S_OKAY);
        // A failed exchange or a reply of the wrong shape is recorded by the EXPECT above, and the
        // empty result then fails the caller's comparison.
        if (rc != S_OKAY)
            return {};
        zvk::PlListPtr reply(pl_alloc());
        EXPECT_EQ(zvk::wire::unpack(reply.get(), out, n, 0), S_OKAY);
        const std::vector<zvk::dev::Value> values = zvk::dev::valuesOf(reply.get());
        EXPECT_EQ(values.size(), 3u);
        if (values.size() != 3)
            return {};
        EXPECT_EQ(values[0].integer(), 0);
        if (result)
            *result = static_cast<std::int16_t>(*values[1].integer());
        return values[2].bytes;
    }

    // Only the path and the position are set in the request. It is encoded into kReadRequestSize
    // bytes and sent as function 2.
    Bytes read(const std::string& path, std::uint32_t position)
    {
        ReadStatus req;
        req.file.relativePath = path;
        req.position = position;
        Bytes r(kReadRequestSize);
        zvk::launcher::encodeReadStatus(req, std::span<std::uint8_t, kReadRequestSize>(r.data(), kReadRequestSize));
        return call(2, r);
    }

    // The reply a read should get: header, data, zeros to the whole record.
    static Bytes expected(const FileInfo& info, const Bytes& data, std::uint32_t position, std::uint32_t count,
                          bool end)
    {
        ReadStatus h;
        h.file = info;
        h.position = position + count;
        h.count = count;
        h.endFlag = end ? 1 : 0;
        Bytes out(1 + kReadReplySize, 0);
        zvk::launcher::encodeReadStatus(h, std::span<std::uint8_t, kReadRequestSize>(out.data() + 1, kReadRequestSize));
        // With a count of 0 nothing is copied, so an empty data vector such as empty.bin's is
        // never read.
        if (count)
            std::memcpy(out.data() + 1 + kReadRequestSize, data.data() + position, count);
        return out;
    }

    // The relative path joins the sub-folder and the name with a backslash, the same form the
    // setFile paths use. Without a sub-folder it is the name alone.
    static FileInfo infoOf(const std::string& sub, const std::string& name, std::uint64_t size)
    {
        FileInfo f;
        f.subFolder = sub;
        f.name = name;
        f.relativePath = sub.empty() ? name : sub + "\\" + name;
        f.time = kTime;
        f.size = size;
        return f;
    }

    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<zvk::dev::RpcServer> rpc_;
    std::unique_ptr<zvk::dev::XtRunModule> module_;
    std::int16_t number_ = 0;
    void* conn_ = nullptr;
};

TEST_P(XtRunReplies, ReadRepliesByteForByte)
{
    // big is one whole chunk plus 24576 bytes, so it takes two reads. The first returns
    // kChunkBytes bytes with end flag 0. The second, from kChunkBytes, returns 24576 bytes with
    // end flag 1.
    const Bytes small = pattern(5, 1), big = pattern(kChunkBytes + 24576, 2);
    module_->setFile("DEV", "a.bin", small, kTime);
    module_->setFile("DEV", "sub\\b.bin", big, kTime);
    module_->setFile("DEV", "empty.bin", {}, kTime);

    EXPECT_EQ(read("a.bin", 0), expected(infoOf("", "a.bin", 5), small, 0, 5, true));
    EXPECT_EQ(read("sub\\b.bin", 0), expected(infoOf("sub", "b.bin", big.size()), big, 0, kChunkBytes, false));
    EXPECT_EQ(read("sub\\b.bin", kChunkBytes),
              expected(infoOf("sub", "b.bin", big.size()), big, kChunkBytes, 24576, true));
    EXPECT_EQ(read("empty.bin", 0), expected(infoOf("", "empty.bin", 0), {}, 0, 0, true));
    // A position past the end reads from the end.
    EXPECT_EQ(read("a.bin", 99), expected(infoOf("", "a.bin", 5), small, 5, 0, true));

    std::int16_t result = 0;
    // A request of zero bytes throughout names none of the files set. Its reply is the full size,
    // all zeros, and the result says the file is unknown.
    EXPECT_EQ(call(2, Bytes(kReadRequestSize), &result), Bytes(1 + kReadReplySize, 0));
    EXPECT_EQ(result, zvk::dev::kXtRunUnknownFile);

    // A reply cut short by a fault, and one whose count runs past the file.
    module_->injectFault({zvk::dev::XtRunFaultKind::ShortReply, 2, 0, 1, 100, 1});
    Bytes whole = expected(infoOf("", "a.bin", 5), small, 0, 5, true);
    // Here the expected bytes are the whole reply of a.bin with its tail cut off, and no zero fill
    // follows.
    whole.resize(1 + kReadRequestSize + 5 - 100);
    EXPECT_EQ(read("a.bin", 0), whole);
    module_->injectFault({zvk::dev::XtRunFaultKind::PastSize, 2, 0, 1, 50000, 1});
    // This reply is not padded to the full record. Its header claims 50005 bytes from position 5,
    // and these are the file's five bytes followed by zeros up to that count.
    Bytes past(1 + kReadRequestSize + 50005, 0);
    {
        ReadStatus h;
        h.file = infoOf("", "a.bin", 5);
        h.position = 5;
        h.count = 50005;
        h.endFlag = 1;
        zvk::launcher::encodeReadStatus(h,
                                        std::span<std::uint8_t, kReadRequestSize>(past.data() + 1, kReadRequestSize));
        std::memcpy(past.data() + 1 + kReadRequestSize, small.data(), 5);
    }
    EXPECT_EQ(read("a.bin", 0), past);
}

TEST_P(XtRunReplies, ReplyKeepsTheVersionReadWhenTheFileChanges)
{
    // Three chunks give the file enough length to serve one chunk, change, and serve the next.
    const Bytes data = pattern(3 * kChunkBytes, 3);
    module_->setFile("DEV", "c.bin", data, kTime);
    // From the first chunk on, each chunk served changes the file after it.
    module_->injectFault({zvk::dev::XtRunFaultKind::ChangeAfter, 2, 0, 1, 0, -1});
    EXPECT_EQ(read("c.bin", 0), expected(infoOf("", "c.bin", data.size()), data, 0, kChunkBytes, false));
    // The changed version has each byte XORed with 0x5A and a time 100 later. The second read must
    // carry that version's header and bytes at kChunkBytes.
    Bytes changed = data;
    for (auto& b : changed)
        b ^= 0x5A;
    FileInfo info = infoOf("", "c.bin", data.size());
    info.time += 100;
    EXPECT_EQ(read("c.bin", kChunkBytes), expected(info, changed, kChunkBytes, kChunkBytes, false));
}

TEST_P(XtRunReplies, ListingByteForByte)
{
    module_->setFile("DEV", "a.bin", pattern(5, 1), kTime);
    module_->setFile("DEV", "sub\\b.bin", pattern(7, 2), kTime);
    FileInfo raw = infoOf("", "raw.bin", 9);
    module_->addRawEntry("DEV", raw);
    // Encodes each FileInfo into kFileInfoSize bytes, wraps them with arrayBlock and puts the 0
    // form byte in front, which gives the whole expected listing.
    auto block = [&](const std::vector<FileInfo>& files) {
        std::vector<Bytes> elements;
        for (const FileInfo& f : files) {
            Bytes e(zvk::launcher::kFileInfoSize);
            zvk::launcher::encodeFileInfo(
                f, std::span<std::uint8_t, zvk::launcher::kFileInfoSize>(e.data(), zvk::launcher::kFileInfoSize));
            elements.push_back(e);
        }
        Bytes out{0};
        const Bytes b = zvk::dev::arrayBlock(elements);
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // The flag goes as the last argument: four bytes of an int32 in host order.
    auto flag = [](std::int32_t f) {
        Bytes b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };
    // Flag 0 lists all entries in order, the raw one last. Flag -1 leaves out the entry in the
    // sub-folder.
    EXPECT_EQ(call(1, flag(0)), block({infoOf("", "a.bin", 5), infoOf("sub", "b.bin", 7), raw}));
    EXPECT_EQ(call(1, flag(-1)), block({infoOf("", "a.bin", 5), raw}));
    // Removing a.bin drops it from the listing and keeps the others in their order.
    module_->removeFile("DEV", "a.bin");
    EXPECT_EQ(call(1, flag(0)), block({infoOf("sub", "b.bin", 7), raw}));
    // A file set again where a raw entry of its path stands takes its place.
    module_->setFile("DEV", "raw.bin", pattern(9, 4), kTime);
    EXPECT_EQ(call(1, flag(0)), block({infoOf("sub", "b.bin", 7), infoOf("", "raw.bin", 9)}));
    // Once the raw entry's path is set as a file, it can be read like any other file.
    EXPECT_EQ(read("raw.bin", 0), expected(infoOf("", "raw.bin", 9), pattern(9, 4), 0, 9, true));
}

// The names give the suffixes Plain and Enciphered for parameter 0 and 1.
INSTANTIATE_TEST_SUITE_P(Ciphers, XtRunReplies, testing::Values(0, 1), [](const auto& info) {
    return info.param ? std::string("Enciphered") : std::string("Plain");
});

} // namespace
