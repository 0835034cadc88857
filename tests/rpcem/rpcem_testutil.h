// Helpers of the container library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "rpcem/rpccontainer.h"

using Bytes = std::vector<std::uint8_t>;

// "07 05 00 00 00" -> bytes.
inline Bytes Hex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes SaveBytes(const CRpcContainer& c)
{
    Bytes out(c.rawSize());
    std::uint32_t n = static_cast<std::uint32_t>(out.size());
    c.rawSave(out.data(), n);
    EXPECT_EQ(n, out.size());
    return out;
}

inline CRpcContainer LoadBytes(const Bytes& bytes)
{
    CRpcContainer c;
    std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
    c.rawLoad(bytes.data(), n);
    return c;
}

// Runs `f` and returns the CUsrvLiteEx it throws (a default one, and a test
// failure, when it throws none).
inline CUsrvLiteEx Thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CUsrvLiteEx& e) {
        return e;
    }
    ADD_FAILURE() << "no CUsrvLiteEx thrown";
    return CUsrvLiteEx();
}
