// A program linked only against libEvLink9.so: it reaches the exported
// classes, catches the library's CUsrvLiteEx and reads its text, while the
// container library's internals stay inside.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "evlink9/cxml.h"
#include "evlink9/language.h"
#include "evlink9/records.h"

namespace {

TEST(EvLink9Linkage, CatchesTheLibrarysException)
{
    CRpcContainer empty;
    thWords w;
    try {
        w.Get(empty); // nothing to read: the container throws inside the library
        FAIL() << "no exception";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetType(), CUsrvLiteEx::kContainer);
        EXPECT_EQ(e.GetCode(), RPC_ERR_END_OF_PARAMS);
        EXPECT_FALSE(e.GetErrorText().empty());
    }
}

TEST(EvLink9Linkage, RecordsTravelThroughTheRegisteredForms)
{
    // The library registered the forms when it was loaded; the container's
    // header templates find them from here.
    thType t;
    t.ID = 42;
    t.Name = "type";
    CRpcContainer c;
    c.Put(t).Put(ucVector<thType>{t});
    thType back;
    ucVector<thType> list;
    c.Get(back).Get(list);
    EXPECT_EQ(back.ID, 42u);
    EXPECT_EQ(back.Name, "type");
    ASSERT_EQ(list.size(), 1u);

    CXml x;
    ASSERT_TRUE(x.Parse("<a b='c'/>"));
    ASSERT_TRUE(x.FindElement("a"));
    EXPECT_EQ(x.GetAttribute("b"), "c");
    EXPECT_TRUE(IsNewerWindows());
}

TEST(EvLink9Linkage, InternalsAreNotExported)
{
    void* lib = dlopen(ZVK_EVLINK9_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    for (const char* name : {"_ZN7CRpcCli4CallEsss", "_Z18GetCustomStructMapB5cxx11v",
                             "_ZN18CCustomStructDescr8RegisterERKS_", "_Z21CustomStructMapPointerv"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    EXPECT_NE(dlsym(lib, "_ZN4CXml5ParseEPKc"), nullptr);
    dlclose(lib);
}

} // namespace
