// Serving a function whose request and reply are framed containers: the
// request container is loaded, the body reads its values in order and puts
// the reply values, and the reply is framed only when the body answers 0
// (a refusal travels as the function's result alone). A request that does
// not load, or whose values are not of the expected types, is answered
// with S_INVPARM (-1065).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "rpcem/orvikrpc.h"

namespace zvk::dev {

inline constexpr std::int16_t kContainerBadRequest = -1065; // S_INVPARM

// The request's values, read in order. Any value of another type or shape
// throws CUsrvLiteEx.
class ContainerArgs {
public:
    explicit ContainerArgs(CRpcContainer& c) : c_(c) {}

    template <class T>
    T get()
    {
        T v{};
        c_.Get(v);
        return v;
    }
    std::string text() { return get<std::string>(); }
    template <class T>
    std::vector<T> array(std::int32_t n)
    {
        const std::size_t count = static_cast<std::size_t>(n > 0 ? n : 0);
        std::unique_ptr<T[]> buffer(new T[count + 1]());
        c_.GetArray(buffer.get(), n);
        return std::vector<T>(buffer.get(), buffer.get() + count);
    }
    // One raw block of records of `size` bytes; the records' count is the
    // block's own.
    std::vector<std::uint8_t> raw(std::int32_t size, std::int32_t* count = nullptr)
    {
        std::int32_t tag = 0, elementSize = 0, n = 0;
        c_.PeekFront(tag, elementSize, n);
        if (tag != kRpcTagBytes || elementSize != size)
            throw CUsrvLiteEx(CUsrvLiteEx::kContainer, RPC_ERR_MISMATCH, __LINE__, __FILE__, "ContainerArgs::raw");
        const auto data = c_.front().Data();
        std::vector<std::uint8_t> bytes(data.begin(), data.end());
        c_.pop_front();
        if (count)
            *count = n;
        return bytes;
    }
    bool empty() const { return c_.empty(); }

private:
    CRpcContainer& c_;
};

using ContainerBody = std::function<std::int16_t(const Call&, ContainerArgs&, CRpcContainer& out)>;

// A handler that runs `body` on the call's request container.
FunctionHandler containerHandler(ContainerBody body);

} // namespace zvk::dev
