// libtirpc is loaded ahead of our libraries in this process; zkrdm32's call
// still reaches zkrpc32's rpc_call, which knows no session here (-1003),
// where libtirpc's function of the same name would misread its arguments.
#include <dlfcn.h>
#include <link.h>

#include <string>

#include <gtest/gtest.h>

#include "zkrdm32.h"

namespace {

int indexOf(const char* fragment)
{
    struct Search {
        const char* fragment;
        int index = -1;
        int seen = 0;
    } search{fragment};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (s->index < 0 && info->dlpi_name && std::string(info->dlpi_name).find(s->fragment) != std::string::npos)
                s->index = s->seen;
            ++s->seen;
            return 0;
        },
        &search);
    return search.index;
}

TEST(Linkage, CallReachesOurRpcCallWithLibtirpcLoadedFirst)
{
    const int tirpc = indexOf("libtirpc");
    const int rpc = indexOf("libzkrpc32");
    ASSERT_GE(tirpc, 0);
    ASSERT_GE(rpc, 0);
    EXPECT_LT(tirpc, rpc) << "libtirpc must be searched first for the test to mean anything";
    EXPECT_EQ(call(0, 9, "%hd", nullptr, 5, 77), S_NOLOGIN);
}

} // namespace
