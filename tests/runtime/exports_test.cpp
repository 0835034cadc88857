// Every operation of the runtime library is exported under its version
// node, and nothing of the library's inside leaks out.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(Deliverable, ExportsEveryFunctionUnderItsVersion)
{
    // RTLD_NOLOAD returns a handle only if libzkrm32.so.1 is already loaded in this process, and
    // it never loads the library. A null here means the library was not loaded into the process.
    void* lib = dlopen("libzkrm32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    // dlvsym finds a name only when it is bound to the version node ZKRM32_1. An unversioned
    // symbol, or one under another node, gives null.
    for (const char* name : {"rm_getMem",
                             "rm_extendMem",
                             "rm_freeMemory",
                             "rm_zFreeMemory",
                             "rm_syncCreate",
                             "rm_syncEnterExcl",
                             "rm_syncExitExcl",
                             "rm_syncDelete",
                             "rm_sleep",
                             "rm_GetComputerName",
                             "pl_alloc",
                             "pl_reset",
                             "pl_free",
                             "pl_count",
                             "pl_put",
                             "pl_putStruct",
                             "pl_get",
                             "pl_peek",
                             "pl_seek",
                             "pl_del",
                             "pl_delItem",
                             "pl_flagAdd",
                             "pl_flagRemove",
                             "pl_getTypeInfo",
                             "pl_calcStruct",
                             "pl_allocBind",
                             "pl_freeBind",
                             "pl_bind",
                             "pl_bindStruct",
                             "pl_putBound",
                             "pl_getBound",
                             "pl_printf",
                             "pl_printfV",
                             "rm_align",
                             "rm_getAlignType",
                             "rm_errinfoEx",
                             "rm_errinfo",
                             "rm_errorinfo",
                             "rm_iniGetPrivate",
                             "rm_iniGetTrusted",
                             "rm_iniSetPrivate",
                             "rm_iniGet",
                             "rm_iniSet",
                             "rm_putLocalEnv",
                             "rm_getLocalEnv",
                             "rm_getenv",
                             "rm_fileOpen",
                             "rm_fileClose",
                             "rm_fileRead",
                             "rm_fileWrite",
                             "rm_fileSeek",
                             "rm_fileLength",
                             "rm_fileRemove",
                             "rm_fileRename",
                             "rm_fileValidate",
                             "rm_fileCopy",
                             "rm_fileMove",
                             "rm_fileStreamOpen",
                             "rm_fileStreamGets",
                             "rm_fileStreamGetLine",
                             "rm_fileStreamPuts",
                             "rm_fileStreamPuts_",
                             "rm_fileStreamRewind",
                             "rm_fileStreamClose",
                             "ut_isDigits",
                             "ut_strncpyz",
                             "ut_wcsncpyz",
                             "ut_splitWords",
                             "ut_join",
                             "ut_joinTo",
                             "ut_getLine",
                             "ut_baseName",
                             "ut_pathParts",
                             "ut_resolveDots",
                             "ut_makePath",
                             "ut_makePathTo",
                             "rm_UpdatePath",
                             "rm_catpath"})
        EXPECT_NE(dlvsym(lib, name, "ZKRM32_1"), nullptr) << name;
    // The status table and the platform layer stay inside.
    EXPECT_EQ(dlsym(lib, "_ZN3zvk6status4findEi"), nullptr);
    // These are the mangled names of zvk::status::find(int) and of zvk::platform::nativePath
    // taking a std::string_view, which carries the cxx11 ABI tag. dlsym returns null for both only
    // if the library keeps them out of its dynamic symbol table.
    EXPECT_EQ(dlsym(lib, "_ZN3zvk8platform10nativePathB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
    // This drops the reference that the NOLOAD dlopen took.
    dlclose(lib);
}

} // namespace
