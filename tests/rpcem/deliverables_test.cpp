// The container library inside the deliverables that hold it: each keeps a
// copy of its own, shows none of it, and loads and unloads cleanly beside
// the others (this program holds a third copy).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Functions of the library (as the compiler names them) that must stay
// inside each deliverable.
const char* const kLibrarySymbols[] = {
    "_ZN7CRpcCli4CallEsss",
    "_ZN7CRpcCli12SetTransportESt8functionIFsP9RPC_DATA_P11PL_DATADESCPS4_PsEE",
    "_ZN13CRpcContainer7rawLoadEPKvRj",
    "_Z18GetCustomStructMapB5cxx11v",
};

TEST(RpcemDeliverables, BothLoadWithTheirOwnCopyAndUnloadOnce)
{
    EXPECT_EXIT(
        {
            void* adm = dlopen(ZVK_ZKADM32_FILE, RTLD_NOW | RTLD_LOCAL);
            void* rdm = dlopen(ZVK_ZKRDM32_FILE, RTLD_NOW | RTLD_LOCAL);
            if (!adm || !rdm)
                _exit(2);
            if (!dlsym(rdm, "call") || !dlsym(adm, "s_login"))
                _exit(3);
            for (const char* name : kLibrarySymbols)
                if (dlsym(adm, name) || dlsym(rdm, name))
                    _exit(4);
            // Unloading runs each copy's clean-up; the normal exit after it
            // runs this program's. A clean-up that ran twice on one registry
            // would fail here (a double delete under the sanitizers).
            if (dlclose(adm) != 0 || dlclose(rdm) != 0)
                _exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
