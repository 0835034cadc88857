// A session on the development server with the newer administration tables
// of module 0 installed, in the wire form of the test's parameter; records
// filled for the tests.
#pragma once

#include <cstring>
#include <string>

#include "devserver/admin_tables.h"
#include "support/container_golden.h"
#include "zkadm32ex.h"
#include "support/rdm_fixture.h"

namespace zvk::test {

class AdminSession : public RdmSession {
protected:
    void SetUp() override
    {
        RdmSession::SetUp();
        if (HasFatalFailure())
            return;
        tables_.install(*rpc_);
    }

    // The request container of the last call of a module-0 function.
    golden::Bytes lastRequest(std::int16_t function) const
    {
        const auto r = requestsOf(0, function);
        return r.empty() ? golden::Bytes{} : golden::requestContainer(r.back());
    }

    dev::AdminTables tables_;
};

// A record of `fill` bytes.
template <class R>
R filled(std::uint8_t fill)
{
    R r;
    std::memset(&r, fill, sizeof r);
    return r;
}

// A record of zeros naming `name` from byte 8, with `mark` in its last byte.
template <class R>
R named(const std::string& name, std::uint8_t mark = 0)
{
    R r = filled<R>(0);
    std::memcpy(r.bytes + 8, name.data(), name.size());
    r.bytes[sizeof r - 1] = mark;
    return r;
}

template <class R>
std::uint64_t idOf(const R& r)
{
    std::uint64_t id = 0;
    std::memcpy(&id, r.bytes, 8);
    return id;
}

template <class R>
std::string nameOf(const R& r)
{
    return std::string(reinterpret_cast<const char*>(r.bytes + 8),
                       strnlen(reinterpret_cast<const char*>(r.bytes + 8), sizeof r - 8));
}

} // namespace zvk::test
