// Every export of the two libraries is reachable under its version node:
// the C functions by name, the classes by their C++ names.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// One expected export: the library file, the version node, and the symbol name, which is the
// mangled C++ name for class members, type info and vtables.
struct Export {
    const char* file;
    const char* version;
    const char* name;
};

// The library file names are supplied by the build; each symbol is listed under the version node
// it must be bound to.
const Export kExports[] = {
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_emCall"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_putParm"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_putStructParmEx"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_getParm"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_peekNextParm"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_getNumParms"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "_rpc_PutParms"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_allocBindList"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_bindParm"},
    {ZVK_ZKOF32_FILE, "ZKOF32_1", "rpc_freeBindList"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "__system_fatal_error"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "IsFatalError"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "__unknow_fatal_error"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK11AFatalError10FatalErrorEPKcj"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK11AFatalError15CheckFatalErrorEjPKcj"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZTI11AFatalError"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN10AMemGlobalC1Ejm"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN10AMemGlobalC1ERKS_"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN10AMemGlobalaSERKS_"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN10AMemGlobal7MemLockEv"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN10AMemGlobal9MemUnlockEv"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN10AMemGlobal10MemReAllocEm"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZTV17RPC_ParamAbstract"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZTI17RPC_ParamAbstract"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN12RPC_ArrParam12InitElemListEPvj"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN12RPC_ArrParam6GetLenEi"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN12RPC_ArrParamixEi"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK12RPC_ArrParam8GetCountEv"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK12RPC_ArrParam13IsOutOfMemoryEv"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK12RPC_ArrParam12GetArrayDescEv"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN16RPC_CallAbstractC2Etjs"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK16RPC_CallAbstract17CheckParamInCountEj"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZNK16RPC_CallAbstract18CheckParamOutCountEj"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_CallC1Etjsj"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_CallD1Ev"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_Call4CallEi"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_Call5InPutEP17RPC_ParamAbstract"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_Call6OutPutEP17RPC_ParamAbstract"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_Call8LockCallEi"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN8RPC_Call12m_nCountCallE"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZTI18TemplateFatalErrorILj4096ELj0EE"},
    {ZVK_RPCLINK9_FILE, "RPCLINK9_1", "_ZN18TemplateFatalErrorILj4096ELj0EEC1Ejjj"},
};

TEST(Exports, EveryExportIsUnderItsVersionNode)
{
    for (const Export& e : kExports) {
        SCOPED_TRACE(e.name);
        // Each library is opened with RTLD_LOCAL so its symbols do not enter the global scope and
        // later lookups only see what this handle exports.
        void* lib = dlopen(e.file, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        // dlvsym succeeds only when the symbol is bound to exactly this version node, so an
        // unversioned export or one under another node fails.
        EXPECT_NE(dlvsym(lib, e.name, e.version), nullptr);
        // Each dlopen is matched by a dlclose, keeping reference counts balanced across the loop.
        dlclose(lib);
    }
    // What the libraries keep to themselves stays inside.
    void* lib = dlopen(ZVK_RPCLINK9_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    // Plain dlsym without a version: these internal symbols must not be exported at all, under any
    // node.
    EXPECT_EQ(dlsym(lib, "_ZN3zvk7rpclink12unpackOutputEPKhmRNS0_8UnpackedE"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN3zvk8platform11messageBoxEPKcS2_j"), nullptr);
    dlclose(lib);
}

} // namespace
