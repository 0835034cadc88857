// A program linked only against libEvLink9.so: it reaches the exported
// classes, catches the library's CUsrvLiteEx and reads its text, while the
// container library's internals stay inside.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "dbyname/logwrite.h"
#include "evlink9/cxml.h"
#include "evlink9/jupclient.h"
#include "evlink9/language.h"
#include "evlink9/records.h"
#include "support/scratch_dir.h"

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
    for (const char* name :
         {"_ZN7CRpcCli4CallEsss", "_Z18GetCustomStructMapB5cxx11v", "_ZN18CCustomStructDescr8RegisterERKS_",
          "_Z21CustomStructMapPointerv", "_ZN9JUPClient18SetClockForTestingEPFlvE"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    EXPECT_NE(dlsym(lib, "_ZN4CXml5ParseEPKc"), nullptr);
    dlclose(lib);
}

TEST(EvLink9Linkage, TheClientsMembersAreReachable)
{
    // Every member a program may call is taken here: one that the library
    // did not export would fail this program's link.
    const auto members = std::make_tuple(
        &JUPClient::GetServerVersion, &JUPClient::GetRemoteMessage, &JUPClient::GetMessageA,
        &JUPClient::RemoteSendEvent, &JUPClient::OpenMessage, &JUPClient::TEvnMessageL_Default,
        &JUPClient::DeleteOldEvents, &JUPClient::GetAllCodePages, &JUPClient::GetCodePage, &JUPClient::AddCodePage,
        &JUPClient::SetCodePage, &JUPClient::DelCodePage, &JUPClient::GetAllTypes, &JUPClient::GetAllTypesIDs,
        &JUPClient::GetType, &JUPClient::AddNewType, &JUPClient::GetLastTypeID, &JUPClient::SetTypeName,
        &JUPClient::DelType, &JUPClient::GetAllSources, &JUPClient::GetAllSourcesIDs, &JUPClient::GetSource,
        &JUPClient::GetLastIDSources, &JUPClient::AddNewSource, &JUPClient::SetSourceName, &JUPClient::DelSource,
        &JUPClient::GetAllCategorys, &JUPClient::GetAllCategorysIDs, &JUPClient::GetCategory, &JUPClient::GetLastIDCats,
        &JUPClient::AddNewCategory, &JUPClient::SetCategoryName, &JUPClient::DelCategory, &JUPClient::CheckCategory,
        &JUPClient::GetAllPatterns, &JUPClient::GetFilteredPatterns, &JUPClient::GetFilteredPatternsIDs,
        &JUPClient::GetPattern, &JUPClient::GetLastIDPatterns, &JUPClient::AddNewPattern, &JUPClient::SetPatternName,
        &JUPClient::SetPatternNameNotRIDChange, &JUPClient::DelPattern, &JUPClient::CheckPattern,
        &JUPClient::GetNextCodOfPattern, &JUPClient::GetAllFamilies, &JUPClient::GetAllFamiliesIDs,
        &JUPClient::GetFamily, &JUPClient::AddNewFamily, &JUPClient::GetNextFamilyID, &JUPClient::SetFamilyName,
        &JUPClient::DelFamily, &JUPClient::GetServerUsers, &JUPClient::GetServerUsersIDs, &JUPClient::GetServerUser,
        &JUPClient::GetAllMessages, &JUPClient::GetMessagesByParent, &JUPClient::DelMessage, &JUPClient::GetRIDs,
        &JUPClient::GetWords, &JUPClient::GetListWordsFromOrig, &JUPClient::GetWord, &JUPClient::SetWord,
        &JUPClient::DelWord, &JUPClient::GetTrWord, &JUPClient::UpdateRIDs, &JUPClient::run_CDlgMessage,
        &ucClientEvent::TestConnect, &ucClientEvent::ToggleConnection, &ucClientEvent::Disconnect,
        static_cast<void (*)(const char*, ...)>(&LogWrite), static_cast<void (*)(const wchar_t*, ...)>(&LogWrite));
    (void)members;

    // A client that never connected: its events wait in the buffer, the
    // reporting shows the fallback text (scripted answer: the default
    // button, "Exit"), and its translation cache is written on the way out.
    const zvk::test::ScratchDir dir{zvk::test::ScratchDir::Options{.enter = true, .prefix = "evlink9-link-"}};
    setenv("ZVK_UI", "script", 1);
    {
        JUPClient client("LinkTest", 1);
        client.SetFileName("linkage", true);
        EXPECT_EQ(JUPClient::GetClientVersion(), 17092812);
        EXPECT_FALSE(client.IsConnected());
        const RetMessage r = client.SendEvent(123, "p", 1, "linkage_test.cpp");
        EXPECT_EQ(r.Flags, 0x1002);
        EXPECT_EQ(client.TEvnMessage(nullptr, 124, nullptr), 2);
        EXPECT_EQ(client.GetTrWord(1033, 1, "text"), "text");
        EXPECT_TRUE(std::filesystem::exists(client.GetBufferPath()));
        std::filesystem::remove_all(std::filesystem::path(client.GetBufferPath()).parent_path());
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("TLang.xml")));
}

} // namespace
