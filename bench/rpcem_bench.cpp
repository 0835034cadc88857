// The typed container and its frame, each beside baselines measured in the
// same run.
//
// Save and load of four workloads (10 000 scalars, 1 000 short strings, one
// 1 MiB block, a ucVector<uint64_t> of 100 000), each run in alternating
// batches by the container (typed puts and rawSave; rawLoad and typed gets),
// by msgpack-c++ (packing the same values into a buffer; unpacking and
// converting them back) and by a plain memcpy of the values' bytes out and
// back. Counters: the time of each per round and the ratios container /
// msgpack and container / memcpy.
//
// Framing of containers of 1 KiB, 64 KiB and 1 MiB: AuxSend (serialise,
// compress above 1024 bytes, CRC-32) and AuxRecv (check, uncompress, load)
// beside bare zlib compress + crc32 and crc32 + uncompress of the same
// container bytes. The ratio framing / bare zlib is the result.
#include <benchmark/benchmark.h>
#include <zlib.h>

// Defined before the msgpack header is included so that msgpack-c++ builds without Boost; the
// macro only has effect if it is seen before that include.
#define MSGPACK_NO_BOOST 1
#include <msgpack.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rpcem/orvikrpc.h"
#include "rpcem/serial.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const CRpcSerialFor<ucVector<std::uint64_t>> g_u64Vector;

// ---------------------------------------------------------------------------
// Workloads. Each knows how the container, msgpack and memcpy move it.

struct Scalars {
    // Each workload type provides the same set of members (put, get, pack, unpack, raw, rawSize
    // and the Out type), which is what the BM_SaveLoad, containerSave, containerLoad, msgpackSave
    // and msgpackLoad templates call.
    static constexpr int kCount = 10000;
    std::vector<std::int32_t> values;
    Scalars() : values(kCount)
    {
        // Values run from -5000000 at i = 0 up to 74186081 at i = 9999, so they include both
        // negatives and large positives, and all of them fit in int32.
        for (int i = 0; i < kCount; ++i)
            values[i] = i * 7919 - 5000000;
    }
    void put(CRpcContainer& c) const
    {
        for (const std::int32_t v : values)
            c.Put(v);
    }
    void get(CRpcContainer& c, std::vector<std::int32_t>& out) const
    {
        out.resize(kCount);
        for (std::int32_t& v : out)
            c.Get(v);
    }
    void pack(msgpack::packer<msgpack::sbuffer>& p) const
    {
        p.pack_array(kCount);
        for (const std::int32_t v : values)
            p.pack(v);
    }
    void unpack(const msgpack::object& o, std::vector<std::int32_t>& out) const
    {
        // The output is sized from the array length that msgpack decoded rather than from kCount,
        // so the loop bound below matches what was actually packed.
        out.resize(o.via.array.size);
        for (std::uint32_t i = 0; i < o.via.array.size; ++i)
            out[i] = o.via.array.ptr[i].as<std::int32_t>();
    }
    const void* raw() const { return values.data(); }
    std::size_t rawSize() const { return values.size() * sizeof(std::int32_t); }
    using Out = std::vector<std::int32_t>;
};

struct Strings {
    static constexpr int kCount = 1000;
    std::vector<std::string> values;
    std::string joined;
    Strings()
    {
        for (int i = 0; i < kCount; ++i) {
            values.push_back("name-" + std::to_string(i * 37));
            joined += values.back();
        }
    }
    void put(CRpcContainer& c) const
    {
        for (const std::string& s : values)
            c.Put(s);
    }
    void get(CRpcContainer& c, std::vector<std::string>& out) const
    {
        out.resize(kCount);
        for (std::string& s : out)
            c.Get(s);
    }
    void pack(msgpack::packer<msgpack::sbuffer>& p) const
    {
        p.pack_array(kCount);
        for (const std::string& s : values)
            p.pack(s);
    }
    void unpack(const msgpack::object& o, std::vector<std::string>& out) const
    {
        out.resize(o.via.array.size);
        for (std::uint32_t i = 0; i < o.via.array.size; ++i)
            out[i].assign(o.via.array.ptr[i].via.str.ptr, o.via.array.ptr[i].via.str.size);
    }
    // The memcpy baseline moves the strings joined with no separators and no lengths: 5000 bytes
    // of "name-" plus 4697 digits, 9697 bytes in total.
    const void* raw() const { return joined.data(); }
    std::size_t rawSize() const { return joined.size(); }
    using Out = std::vector<std::string>;
};

struct Block {
    static constexpr std::int32_t kSize = 1 << 20;
    Bytes bytes;
    Block() : bytes(kSize)
    {
        // A fixed seed makes every run use the same bytes.
        std::mt19937 gen(3);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(gen());
    }
    void put(CRpcContainer& c) const { c.PutBytes(bytes.data(), 1, kSize); }
    void get(CRpcContainer& c, Bytes& out) const
    {
        out.resize(kSize);
        c.GetBytes(out.data(), 1, kSize);
    }
    void pack(msgpack::packer<msgpack::sbuffer>& p) const
    {
        p.pack_bin(kSize);
        p.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), kSize);
    }
    void unpack(const msgpack::object& o, Bytes& out) const
    {
        out.assign(reinterpret_cast<const std::uint8_t*>(o.via.bin.ptr),
                   reinterpret_cast<const std::uint8_t*>(o.via.bin.ptr) + o.via.bin.size);
    }
    const void* raw() const { return bytes.data(); }
    std::size_t rawSize() const { return bytes.size(); }
    using Out = Bytes;
};

struct U64Vector {
    static constexpr int kCount = 100000;
    ucVector<std::uint64_t> values;
    U64Vector() : values(kCount)
    {
        // The unsigned product wraps modulo 2^64, so the overflow is well defined and each value
        // still differs from the others.
        for (int i = 0; i < kCount; ++i)
            values[i] = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
    }
    void put(CRpcContainer& c) const { c.Put(values); }
    void get(CRpcContainer& c, ucVector<std::uint64_t>& out) const { c.Get(out); }
    void pack(msgpack::packer<msgpack::sbuffer>& p) const
    {
        // The ucVector is packed through a std::vector reference so that msgpack's standard vector
        // adaptor handles it.
        p.pack(static_cast<const std::vector<std::uint64_t>&>(values));
    }
    void unpack(const msgpack::object& o, ucVector<std::uint64_t>& out) const
    {
        // convert throws msgpack::type_error if the unpacked object is not an array of unsigned
        // integers.
        o.convert(static_cast<std::vector<std::uint64_t>&>(out));
    }
    const void* raw() const { return values.data(); }
    std::size_t rawSize() const { return values.size() * sizeof(std::uint64_t); }
    using Out = ucVector<std::uint64_t>;
};

template <class W>
std::size_t containerSave(const W& w, Bytes& buffer)
{
    CRpcContainer c;
    w.put(c);
    // The buffer is sized to exactly the rawSize the container reports before rawSave writes into
    // it, so the counter "bytes" ends up as that size.
    std::uint32_t n = c.rawSize();
    buffer.resize(n);
    c.rawSave(buffer.data(), n);
    return n;
}

template <class W>
void containerLoad(const W& w, const Bytes& buffer, typename W::Out& out)
{
    CRpcContainer c;
    std::uint32_t n = static_cast<std::uint32_t>(buffer.size());
    c.rawLoad(buffer.data(), n);
    w.get(c, out);
}

template <class W>
std::size_t msgpackSave(const W& w, msgpack::sbuffer& buffer)
{
    buffer.clear();
    msgpack::packer<msgpack::sbuffer> p(buffer);
    w.pack(p);
    return buffer.size();
}

template <class W>
void msgpackLoad(const W& w, const msgpack::sbuffer& buffer, typename W::Out& out)
{
    // The handle owns the memory of the unpacked object, so unpack has to finish with h.get()
    // before this function returns.
    const msgpack::object_handle h = msgpack::unpack(buffer.data(), buffer.size());
    w.unpack(h.get(), out);
}

// Moves the values' bytes into a fresh buffer and back out.
void memcpyRound(const void* raw, std::size_t size, Bytes& out)
{
    // The buffer is allocated inside the timed span, so the baseline also pays for one allocation
    // per round.
    Bytes wire(size);
    std::memcpy(wire.data(), raw, size);
    // Makes the compiler treat wire as read and written here, so the second memcpy cannot be
    // replaced by a copy straight from raw.
    benchmark::ClobberMemory();
    out.resize(size);
    std::memcpy(out.data(), wire.data(), size);
}

template <class W>
void BM_SaveLoad(benchmark::State& state)
{
    const W w;
    // Sizes each batch to about 1 MiB of values: Scalars gives 1048576 / 40001 = 26, Strings gives
    // 1048576 / 9698 = 108, and Block (1 MiB) and U64Vector (800000 bytes) both give the minimum
    // of 1.
    const int batch = std::max<int>(1, static_cast<int>((1 << 20) / (w.rawSize() + 1)));
    Bytes containerBuffer, copyOut;
    msgpack::sbuffer msgpackBuffer;
    // The container load and the msgpack load both write into this one out object, which each get
    // or unpack resizes in turn.
    typename W::Out out;
    std::chrono::nanoseconds save{0}, load{0}, mpSave{0}, mpLoad{0}, copy{0};
    std::int64_t rounds = 0;
    for (auto _ : state) {
        for (int k = 0; k < batch; ++k) {
            // One round runs five phases back to back, each between two clock readings, and each
            // load reads the buffer written by the save just before it in the same round.
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(containerSave(w, containerBuffer));
            const auto t1 = Clock::now();
            containerLoad(w, containerBuffer, out);
            benchmark::DoNotOptimize(out);
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(msgpackSave(w, msgpackBuffer));
            const auto t3 = Clock::now();
            msgpackLoad(w, msgpackBuffer, out);
            benchmark::DoNotOptimize(out);
            const auto t4 = Clock::now();
            memcpyRound(w.raw(), w.rawSize(), copyOut);
            benchmark::DoNotOptimize(copyOut);
            const auto t5 = Clock::now();
            save += t1 - t0;
            load += t2 - t1;
            mpSave += t3 - t2;
            mpLoad += t4 - t3;
            copy += t5 - t4;
        }
        rounds += batch;
    }
    // Divides a phase's total time by rounds, which counts inner-loop repetitions rather than
    // benchmark iterations.
    const auto per = [&](std::chrono::nanoseconds t) {
        return static_cast<double>(t.count()) / static_cast<double>(rounds);
    };
    state.counters["save_us"] = per(save) / 1000;
    state.counters["load_us"] = per(load) / 1000;
    state.counters["mp_save_us"] = per(mpSave) / 1000;
    state.counters["mp_load_us"] = per(mpLoad) / 1000;
    state.counters["memcpy_us"] = per(copy) / 1000;
    state.counters["save/mp"] = per(save) / per(mpSave);
    state.counters["load/mp"] = per(load) / per(mpLoad);
    // These are ratios of summed times per round, not sums of the separate save and load ratios.
    state.counters["both/mp"] = per(save + load) / per(mpSave + mpLoad);
    state.counters["both/memcpy"] = per(save + load) / per(copy);
    state.counters["bytes"] = static_cast<double>(containerBuffer.size());
    state.counters["mp_bytes"] = static_cast<double>(msgpackBuffer.size());
}

// Unit only changes how the framework's own time is shown; the _us counters above are converted to
// microseconds by hand.
BENCHMARK_TEMPLATE(BM_SaveLoad, Scalars)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SaveLoad, Strings)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SaveLoad, Block)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SaveLoad, U64Vector)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Framing beside bare zlib.

// A container of one raw value of `size` bytes in all: text-like bytes that
// compress about as a record dump does.
CRpcContainer ContainerOf(std::uint32_t size)
{
    // The payload is size less 17 bytes, so that, as the comment above says, the container's whole
    // raw form is size bytes; BM_Framing saves it into a buffer of exactly size. size must
    // therefore be greater than 17.
    Bytes payload(size - 8 - 9);
    std::mt19937 gen(5);
    static const char kAlphabet[] = "abcdefghij0123456789 ,.;";
    for (auto& b : payload)
        b = static_cast<std::uint8_t>(kAlphabet[gen() % (sizeof kAlphabet - 1)]);
    CRpcContainer c;
    c.PutBytes(payload.data(), 1, static_cast<std::int32_t>(payload.size()));
    return c;
}

void BM_Framing(benchmark::State& state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    // The container is saved once into raw, so the zlib baseline compresses the same bytes that
    // AuxSend serialises.
    const CRpcContainer container = ContainerOf(size);
    Bytes raw(size);
    std::uint32_t n = size;
    container.rawSave(raw.data(), n);
    // compressBound gives zlib's upper limit on the compressed size, so compress cannot run out of
    // room in packed.
    Bytes packed(compressBound(size)), unpacked(size);
    // Aims at about 4 MiB per batch: 4096 rounds for 1 KiB, 64 for 64 KiB and 4 for 1 MiB.
    const int batch = std::max(1, static_cast<int>((4u << 20) / size));

    std::chrono::nanoseconds send{0}, recv{0}, zSend{0}, zRecv{0};
    std::int64_t rounds = 0;
    std::uint32_t stored = 0;
    for (auto _ : state) {
        for (int k = 0; k < batch; ++k) {
            const auto t0 = Clock::now();
            RpcFrameHeader header;
            void* data = nullptr;
            std::uint32_t length = 0;
            // AuxSend fills header, data and length, and AuxRecv receives all three unchanged, so
            // the receive half undoes exactly this send.
            CRpcCommon::AuxSend(container, header, data, length);
            const auto t1 = Clock::now();
            CRpcContainer back;
            CRpcCommon::AuxRecv(back, header, data, length);
            benchmark::DoNotOptimize(back);
            const auto t2 = Clock::now();
            // The frame buffer is freed after t2, so freeing it counts in neither the send time
            // nor the receive time.
            rm_freeMemory(data, nullptr);
            stored = length;

            const auto t3 = Clock::now();
            uLongf packedLength = static_cast<uLongf>(packed.size());
            // A failure aborts the run instead of recording a time for work that was not done.
            if (compress(packed.data(), &packedLength, raw.data(), size) != Z_OK)
                std::abort();
            benchmark::DoNotOptimize(crc32(crc32(0, Z_NULL, 0), packed.data(), static_cast<uInt>(packedLength)));
            const auto t4 = Clock::now();
            // The receive half computes the CRC again over the packed bytes before uncompressing
            // them, to stand for the check that AuxRecv makes.
            benchmark::DoNotOptimize(crc32(crc32(0, Z_NULL, 0), packed.data(), static_cast<uInt>(packedLength)));
            uLongf unpackedLength = size;
            if (uncompress(unpacked.data(), &unpackedLength, packed.data(), packedLength) != Z_OK)
                std::abort();
            benchmark::DoNotOptimize(unpacked.data());
            const auto t5 = Clock::now();
            send += t1 - t0;
            recv += t2 - t1;
            zSend += t4 - t3;
            zRecv += t5 - t4;
        }
        rounds += batch;
    }
    const auto per = [&](std::chrono::nanoseconds t) {
        return static_cast<double>(t.count()) / static_cast<double>(rounds);
    };
    state.counters["send_us"] = per(send) / 1000;
    state.counters["recv_us"] = per(recv) / 1000;
    state.counters["zlib_send_us"] = per(zSend) / 1000;
    state.counters["zlib_recv_us"] = per(zRecv) / 1000;
    state.counters["send/zlib"] = per(send) / per(zSend);
    state.counters["recv/zlib"] = per(recv) / per(zRecv);
    // The length that the last AuxSend produced, which is the framed size of the container.
    state.counters["stored"] = stored;
}

// Each argument becomes the container size passed to ContainerOf and the size of the zlib buffers.
BENCHMARK(BM_Framing)->Arg(1024)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
