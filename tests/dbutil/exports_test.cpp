// Every export of the utility client is there under its library's version
// node.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

TEST(Deliverable, UtilityClientExportsEveryFunctionUnderItsVersion)
{
    void* lib = dlopen("libzkuapi32.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"s_dbstat", "s_dbcheck", "s_dbcheckBegin", "s_keybuild", "s_keybuildBegin", "s_dbConvert", "s_dbConvertBegin",
          "s_dbdefragBegin", "s_dbfixBegin", "s_dchainBegin", "s_dbrGetStatus", "s_dbrGetStatusEx", "s_dbrEnd"})
        EXPECT_NE(dlvsym(lib, name, "ZKUAPI32_1"), nullptr) << name;
    dlclose(lib);
}

} // namespace
