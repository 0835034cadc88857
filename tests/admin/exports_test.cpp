// Every newer administration operation is exported under its decorated
// (C++) name in the library's version node, and the container library
// compiled into it stays hidden. The names carry the parameter types, so a
// changed parameter shows here.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <iterator>

namespace {

// Each name is an Itanium-mangled C++ symbol, so the parameter types are part of it; for example
// "_Z11s_AccessDelmt" is s_AccessDel(unsigned long, unsigned short), and changing either parameter
// type gives a different symbol that this lookup would not find.
TEST(AdminExports, DecoratedNamesUnderTheVersion)
{
    // RTLD_NOLOAD returns a handle only when the library is already mapped into the test process,
    // so this checks the library the tests are linked against rather than loading another copy
    // from the search path.
    void* lib = dlopen("libzkadm32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    const char* const names[] = {
        "_Z10s_DBGetUIDPKcS0_Pmt",
        "_Z10s_DBModifyPK6DBInfoPK13FileShortInfojit",
        "_Z10s_EMGetUIDPKcPmt",
        "_Z10s_EMModifyP13ExtModuleInfot",
        "_Z10s_FileInfoPKmP8FileInfojit",
        "_Z10s_UserListP10UserListExPjmit",
        "_Z10s_UserListP8UserListPjmit",
        "_Z11s_AccessAddmmmmP10AccessInfoit",
        "_Z11s_AccessDelmt",
        "_Z11s_AccessGetmmmmP10AccessInfoit",
        "_Z11s_DevGetUIDPKcPmt",
        "_Z11s_DevModifyP7DevInfoit",
        "_Z12s_AccessListmP12AccessInfoExPjit",
        "_Z12s_DBListFilemP13FileShortInfoPjit",
        "_Z12s_DBListUsermP8UserListPjit",
        "_Z12s_DBSetParammiiPKct",
        "_Z12s_EMSetParammiiPKct",
        "_Z12s_FlagExListmP10FlagExInfoPjit",
        "_Z12s_GetDBDInfoPKcmP7DBDInfot",
        "_Z12s_ProgramAddP11ProgramInfot",
        "_Z12s_ProgramDelmit",
        "_Z12s_ProgramGetPKmP11ProgramInfojt",
        "_Z12s_ProgramGetmP11ProgramInfot",
        "_Z12s_ServerLockmmt",
        "_Z12s_TagMemListP13TagMemoryStatPjit",
        "_Z12s_UsedEMListPKcPvPjit",
        "_Z12s_UserDBListmP6DBListPjit",
        "_Z12s_UserGetUIDPKcPmt",
        "_Z12s_UserModifyP8UserInfot",
        "_Z13s_DevSetParammiiPKct",
        "_Z13s_EMFuncSListmP17ExtModuleFuncStatPjP8MainStatS3_it",
        "_Z13s_ProgramListP11ProgramListPjit",
        "_Z13s_ProgramListP13ProgramListExPjit",
        "_Z13s_logReadDatesiPjPvt",
        "_Z14s_AccessModifymjjjjt",
        "_Z14s_FileSetSizesmmmmt",
        "_Z14s_FlagExModifymjit",
        "_Z14s_GroupUserAddP13GroupUserInfot",
        "_Z14s_GroupUserDelmit",
        "_Z14s_GroupUserGetPKmP13GroupUserInfojt",
        "_Z14s_GroupUserGetmP13GroupUserInfot",
        "_Z14s_ServerUnlockt",
        "_Z14s_UserSetParammiiPKct",
        "_Z14s_dbAttachDatamt",
        "_Z15s_DescAccessGetP14DescAccessListit",
        "_Z15s_DescAccessGetPKtP14DescAccessListtit",
        "_Z15s_GroupDBGetUIDPKcPmt",
        "_Z15s_GroupDBaseAddP14GroupDBaseInfot",
        "_Z15s_GroupDBaseDelmit",
        "_Z15s_GroupDBaseGetPKmP14GroupDBaseInfojt",
        "_Z15s_GroupDBaseGetmP14GroupDBaseInfot",
        "_Z15s_GroupUserListP13GroupUserListPjit",
        "_Z15s_ProgramGetUIDPKcPmt",
        "_Z15s_ProgramModifyP11ProgramInfot",
        "_Z15s_UserAccessSetmPKtPKbS2_tt",
        "_Z15s_getDbdVersionPKmPKcmPct",
        "_Z16s_DescAccessListP14DescAccessListPtit",
        "_Z16s_GroupAccessGetmPjt",
        "_Z16s_GroupAccessSetmPKtPKbtt",
        "_Z16s_GroupDBaseListP14GroupDBaseListPjit",
        "_Z17s_DBAccessUserAddmmPK10AccessInfot",
        "_Z17s_DBAccessUserGetmmP10AccessInfot",
        "_Z17s_GroupDBaseAllIDRmt",
        "_Z17s_GroupUserGetUIDPKcPmt",
        "_Z17s_GroupUserModifyP13GroupUserInfot",
        "_Z17s_ProgramSetParammiiPKct",
        "_Z17s_emGetNameModulesP6EMListt",
        "_Z17s_getDbdFilenamesPKmPKcmPPcPst",
        "_Z18s_GroupDBaseModifyPK14GroupDBaseInfot",
        "_Z18s_UserAccessVerifymPKtPbS1_tt",
        "_Z18s_UserAccessVerifymtPbS_t",
        "_Z19s_GetUserConnectionPKcS0_iRjt",
        "_Z19s_GroupAccessVerifymPKtPbtt",
        "_Z19s_GroupAccessVerifymtPbt",
        "_Z7s_DBAddP6DBInfoP13FileShortInfojt",
        "_Z7s_DBDelmit",
        "_Z7s_DBGetPKmP6DBInfojt",
        "_Z7s_DBGetmP6DBInfot",
        "_Z7s_EMAddP13ExtModuleInfot",
        "_Z7s_EMDelmit",
        "_Z7s_EMGetmP13ExtModuleInfot",
        "_Z7s_EMGetmP8EMListExt",
        "_Z8s_DBListP6DBListPjit",
        "_Z8s_DBListP8DBListExPjit",
        "_Z8s_DevAddP7DevInfoit",
        "_Z8s_DevDelmit",
        "_Z8s_DevGetmP7DevInfot",
        "_Z8s_DevGetmP9DevListExt",
        "_Z8s_EMListP6EMListPjit",
        "_Z8s_EMListP8EMListExPjit",
        "_Z8s_dbInitmt",
        "_Z9s_DevListP7DevListPjit",
        "_Z9s_DevListP9DevListExPjit",
        "_Z9s_EMSListP13ExtModuleStatPjit",
        "_Z9s_PMX2ZVKPKcS0_it",
        "_Z9s_UserAddP8UserInfot",
        "_Z9s_UserDelmt",
        "_Z9s_UserGetPKmP8UserInfojt",
        "_Z9s_UserGetmP8UserInfot",
    };
    // Pins the length of the list so that an entry deleted by accident shows up as a failure
    // rather than as one fewer check.
    EXPECT_EQ(std::size(names), 99u);
    // dlvsym requires the symbol under the named version node, so a symbol that is exported but
    // left unversioned, or placed under another node, also fails; overloads such as the two
    // s_UserList entries are checked separately because their mangled names differ.
    for (const char* name : names)
        EXPECT_NE(dlvsym(lib, name, "ZKADM32_1"), nullptr) << name;
    // This symbol is CRpcCli::Call(short, short, short) from the container library; a null result
    // from dlsym means the symbol is not visible anywhere in the library's exports.
    EXPECT_EQ(dlsym(lib, "_ZN7CRpcCli4CallEsss"), nullptr) << "the container library stays inside";
    // Drops the reference that dlopen took, so the library stays mapped only through the test's
    // own link.
    dlclose(lib);
}

TEST(AdminExports, NewerDataManipulationExportsUnderTheirVersion)
{
    // As above, the data-manipulation library must already be loaded by the test binary, or the
    // assertion on the next line fails with dlerror's text.
    void* lib = dlopen("libzkrdm32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    // These are C names without mangling, so only the name and the version node ZKRDM32_1 are
    // checked, not the parameter types.
    for (const char* name :
         {"d_iopenUid", "d_openUid", "d_AutoFieldFlag", "d_GetDelLog", "d_GetReplic", "d_GetZvkID", "d_GetDBaseUID",
          "d_GetGlobalID", "d_GetDBaseComp", "d_dbopenmode", "d_OpenDBList", "d_GetStrCommnetDB", "d_GetConnectID",
          "d_GetTaskShortInfoList", "d_GetTaskFullInfoList", "d_GetTerrID"})
        EXPECT_NE(dlvsym(lib, name, "ZKRDM32_1"), nullptr) << name;
    dlclose(lib);
}

} // namespace
