// Shared between libraries (private, never installed). Used by the newer
// exports of libzkrdm32 (datamanip/newer.cpp) and libzkadm32 (admin/newer.cpp).
//
// One framed exchange of an export that talks to a server function through
// a container: the request values are put in order, the call is made, the
// reply values are read in order. Guard() turns whatever the exchange
// throws into the export's 16-bit status, so that nothing else leaves an
// export: a CUsrvLiteEx of kind 3 (a status, as the server's refusal and the
// transport's failures arrive) gives its code, anything else (a container or
// frame error, an exception of memory) S_INTERNALERR (-1069).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "rpcem/orvikrpc.h"
#include "zvk_status.h"

namespace rpcem_export {

template <class F>
std::int16_t Guard(F&& body) noexcept
{
    try {
        return static_cast<std::int16_t>(body());
    } catch (const CUsrvLiteEx& e) {
        return e.GetType() == CUsrvLiteEx::kStatus ? static_cast<std::int16_t>(e.GetCode())
                                                   : static_cast<std::int16_t>(S_INTERNALERR);
    } catch (...) {
        return S_INTERNALERR;
    }
}

// `n` raw records of `size` bytes each, sent as one byte-block value.
struct Raw {
    const void* data;
    std::int32_t size;
    std::int32_t count;
};

// A text that may be NULL: sent as a string value, empty for NULL.
inline std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// A reply that does not fit what the caller can take (more records than its
// room): the exchange fails as a buffer error, which the export reports as
// S_INTERNALERR.
[[noreturn]] inline void TooLarge(const char* function)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kContainer, RPC_ERR_BUFFER, __LINE__, __FILE__, function);
}

// Copies a string into a caller's buffer of `size` bytes, cut to fit and
// terminated inside it; nothing is written when the buffer has no room.
inline void CopyText(char* buffer, std::int64_t size, const char* text, std::size_t length)
{
    if (!buffer || size <= 0)
        return;
    const std::size_t n = length < static_cast<std::uint64_t>(size) ? length : static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

class Exchange {
public:
    // Puts each value in order: typed values through the container's typed
    // put (so an int32_t goes as tag 7, a uint32_t as tag 8), Raw as one
    // byte block.
    template <class... V>
    Exchange& put(const V&... values)
    {
        (putOne(values), ...);
        return *this;
    }
    template <class T>
    Exchange& putArray(const T* values, std::int32_t n)
    {
        cli_.In().PutArray(values, n);
        return *this;
    }

    void call(std::int16_t module, std::int16_t function, std::uint16_t session)
    {
        cli_.Call(module, function, static_cast<std::int16_t>(session));
    }

    template <class T>
    T get()
    {
        T v{};
        cli_.Out().Get(v);
        return v;
    }
    template <class T>
    void getArray(T* values, std::int32_t n)
    {
        cli_.Out().GetArray(values, n);
    }
    // One byte block of exactly n records of `size` bytes.
    void getRaw(void* destination, std::int32_t size, std::int32_t n) { cli_.Out().GetBytes(destination, size, n); }

    // The tail of a list reply: the count (of type C) is stored through
    // `count`; then, when the room and the count are not 0, one block of
    // count records. A count above the room copies nothing and fails.
    template <class C>
    void getList(void* records, std::int32_t size, std::uint64_t room, C* count, const char* function)
    {
        const C n = get<C>();
        *count = n;
        if (room == 0 || n == 0)
            return;
        if (static_cast<std::uint64_t>(n) > room || static_cast<std::uint64_t>(n) > INT32_MAX)
            TooLarge(function);
        getRaw(records, size, static_cast<std::int32_t>(n));
    }

private:
    void putOne(const Raw& r) { cli_.In().PutBytes(r.data, r.size, r.count); }
    template <class T>
    void putOne(const T& v)
    {
        // A C++ long is 64 bits here and would go out as tag 9, where the
        // system's long is 32 bits; texts go as std::string.
        static_assert(!std::is_same_v<T, long> && !std::is_pointer_v<T>, "put int32_t, uint32_t or std::string");
        cli_.In().Put(v);
    }

    CRpcCli cli_;
};

// [values...] to `function` of `module`; no reply values.
template <class... V>
std::int16_t CallOnly(std::int16_t module, std::int16_t function, std::uint16_t session, const V&... values)
{
    return Guard([&] {
        Exchange x;
        x.put(values...).call(module, function, session);
        return 0;
    });
}

// [values...] to `function` of `module` -> the reply's first value, of type
// T, into *out; S_INVNULL for a NULL out, before anything is sent.
template <class T, class... V>
std::int16_t CallForValue(std::int16_t module, std::int16_t function, std::uint16_t session, T* out, const V&... values)
{
    if (!out)
        return S_INVNULL;
    return Guard([&] {
        Exchange x;
        x.put(values...).call(module, function, session);
        *out = x.get<T>();
        return 0;
    });
}

} // namespace rpcem_export
