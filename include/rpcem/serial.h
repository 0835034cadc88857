// Serialiser families: the container forms of ucVector, ucVector<bool>,
// ucSimple and ucVector<ucSimple>, of records with their own Put and Get,
// and the registration object that puts a form in force for a type.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "rpcem/rpccontainer.h"

// The library's vector template, used in exported signatures.
template <class T>
class ucVector : public std::vector<T> {
public:
    using std::vector<T>::vector;
};

// A plain record that travels as one raw block of its size.
template <class T>
class ucSimple {
public:
    T value{};
};

// The container form of a type. The primary template is a record with its
// own Put (write) and Get (read).
template <class T>
struct RpcSerialiser {
    static CRpcContainer& Save(CRpcContainer& c, const void* object)
    {
        return const_cast<T*>(static_cast<const T*>(object))->Put(c);
    }
    static CRpcContainer& Load(CRpcContainer& c, void* object) { return static_cast<T*>(object)->Get(c); }
};

namespace rpcem_detail {

[[noreturn]] void FailShape(int code, const char* function);

inline std::uint32_t checkedCount(std::size_t n)
{
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        FailShape(RPC_ERR_INTERNAL, "CRpcContainer::PutStruct");
    return static_cast<std::uint32_t>(n);
}

} // namespace rpcem_detail

// ucVector<T>: the count as unsigned int, then one array value of all
// elements when T is a plain table type, else each element in turn.
template <class T>
struct RpcSerialiser<ucVector<T>> {
    static CRpcContainer& Save(CRpcContainer& c, const void* object)
    {
        const auto& v = *static_cast<const ucVector<T>*>(object);
        const std::uint32_t n = rpcem_detail::checkedCount(v.size());
        c.Put(n);
        if (RpcFindTypeByName(typeid(T).name())) {
            if (n)
                c.PutArray(v.data(), static_cast<std::int32_t>(n));
        } else {
            for (const T& e : v)
                c.Put(e);
        }
        return c;
    }

    // On failure the vector keeps what it held before.
    static CRpcContainer& Load(CRpcContainer& c, void* object)
    {
        auto& target = *static_cast<ucVector<T>*>(object);
        std::uint32_t n = 0;
        c.Get(n);
        ucVector<T> loaded;
        if (const RpcTypeRow* row = RpcFindTypeByName(typeid(T).name())) {
            if (n) {
                // The array must be there before its elements are allocated.
                const CRpcParam& array = c.front();
                if (n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                    rpcem_detail::FailShape(RPC_ERR_MISMATCH, "CRpcParam::__Get");
                array.CheckShape(row->tag, row->size, static_cast<std::int32_t>(n), "CRpcParam::__Get");
                loaded.resize(n);
                c.GetArray(loaded.data(), static_cast<std::int32_t>(n));
            }
        } else {
            // Elements are read one by one: a count larger than what follows
            // ends with the container's own error, not a huge allocation.
            for (std::uint32_t i = 0; i < n; ++i) {
                T e{};
                c.Get(e);
                loaded.push_back(std::move(e));
            }
        }
        target.swap(loaded);
        return c;
    }
};

// ucVector<bool>: the count, then one raw block of 0/1 bytes.
template <>
struct RpcSerialiser<ucVector<bool>> {
    static CRpcContainer& Save(CRpcContainer& c, const void* object);
    static CRpcContainer& Load(CRpcContainer& c, void* object);
};

// ucSimple<T>: the record size as unsigned long, then the record as one raw
// block; a record of another size is left unread.
template <class T>
struct RpcSerialiser<ucSimple<T>> {
    static CRpcContainer& Save(CRpcContainer& c, const void* object)
    {
        const auto& s = *static_cast<const ucSimple<T>*>(object);
        const std::uint32_t size = sizeof(T);
        c.Put(size);
        c.PutBytes(&s.value, static_cast<std::int32_t>(sizeof(T)), 1);
        return c;
    }
    static CRpcContainer& Load(CRpcContainer& c, void* object)
    {
        auto& s = *static_cast<ucSimple<T>*>(object);
        std::uint32_t size = 0;
        c.Get(size);
        if (size == sizeof(T)) {
            T loaded{};
            c.GetBytes(&loaded, static_cast<std::int32_t>(sizeof(T)), 1);
            s.value = loaded;
        }
        return c;
    }
};

// ucVector<ucSimple<T>>: the count, the record size, then one raw block of
// all records.
template <class T>
struct RpcSerialiser<ucVector<ucSimple<T>>> {
    static CRpcContainer& Save(CRpcContainer& c, const void* object)
    {
        const auto& v = *static_cast<const ucVector<ucSimple<T>>*>(object);
        const std::uint32_t n = rpcem_detail::checkedCount(v.size());
        const std::uint32_t size = sizeof(T);
        c.Put(n).Put(size);
        if (n) {
            std::vector<T> block;
            block.reserve(n);
            for (const auto& e : v)
                block.push_back(e.value);
            c.PutBytes(block.data(), static_cast<std::int32_t>(sizeof(T)), static_cast<std::int32_t>(n));
        }
        return c;
    }
    // The records are read when the sender's record size is ours. Records of
    // another size cannot be placed: that is refused (505) and the vector
    // keeps what it held.
    static CRpcContainer& Load(CRpcContainer& c, void* object)
    {
        auto& target = *static_cast<ucVector<ucSimple<T>>*>(object);
        std::uint32_t n = 0, size = 0;
        c.Get(n).Get(size);
        ucVector<ucSimple<T>> loaded;
        if (n) {
            if (size != sizeof(T) || n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                rpcem_detail::FailShape(RPC_ERR_MISMATCH, "CRpcParam::__Get");
            c.front().CheckShape(kRpcTagBytes, static_cast<std::int32_t>(sizeof(T)), static_cast<std::int32_t>(n),
                                 "CRpcParam::__Get");
            std::vector<T> block(n);
            c.GetBytes(block.data(), static_cast<std::int32_t>(sizeof(T)), static_cast<std::int32_t>(n));
            loaded.resize(n);
            for (std::uint32_t i = 0; i < n; ++i)
                loaded[i].value = block[i];
        }
        target.swap(loaded);
        return c;
    }
};

// Registers the container form of T for as long as it lives.
template <class T>
class CRpcSerialFor : public CRpcCustomSerial {
public:
    CRpcSerialFor() : CRpcCustomSerial(typeid(T), &RpcSerialiser<T>::Save, &RpcSerialiser<T>::Load) {}
};
