/*
 * Saves a ucVector<bool> as a count value followed, when not empty, by one block of 0/1 bytes.
 * Loads it into a fresh vector that replaces the target only after every read has succeeded.
 * FailShape throws container errors for these shape checks.
 */
#include "rpcem/serial.h"

namespace rpcem_detail {

void FailShape(int code, const char* function)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kContainer, code, __LINE__, "rpccontainer", function);
}

} // namespace rpcem_detail

CRpcContainer& RpcSerialiser<ucVector<bool>>::Save(CRpcContainer& c, const void* object)
{
    const auto& v = *static_cast<const ucVector<bool>*>(object);
    const std::uint32_t n = rpcem_detail::checkedCount(v.size());
    c.Put(n);
    if (n) {
        std::vector<std::uint8_t> bytes(v.begin(), v.end());
        c.PutBytes(bytes.data(), 1, static_cast<std::int32_t>(n));
    }
    return c;
}

CRpcContainer& RpcSerialiser<ucVector<bool>>::Load(CRpcContainer& c, void* object)
{
    auto& target = *static_cast<ucVector<bool>*>(object);
    std::uint32_t n = 0;
    c.Get(n);
    ucVector<bool> loaded;
    if (n) {
        const CRpcParam& block = c.front();
        // Checked before the cast to int32 so that a count from the wire above INT32_MAX cannot
        // turn negative. CheckShape then refuses a block of any other length before the byte
        // buffer is allocated.
        if (n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            rpcem_detail::FailShape(RPC_ERR_MISMATCH, "CRpcParam::__Get");
        block.CheckShape(kRpcTagBytes, 1, static_cast<std::int32_t>(n), "CRpcParam::__Get");
        std::vector<std::uint8_t> bytes(n);
        c.GetBytes(bytes.data(), 1, static_cast<std::int32_t>(n));
        loaded.reserve(n);
        for (std::uint8_t b : bytes)
            loaded.push_back(b != 0);
    }
    target.swap(loaded);
    return c;
}
