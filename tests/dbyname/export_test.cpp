// Record access by name compiled into a shared library whose version script
// names C++ patterns: its classes (with their type information and virtual
// tables) and LogWrite are exported, while the platform layer beneath stays
// inside.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(Export, ClassesAndLogWriteAreExportedThePlatformIsNot)
{
    void* probe = ::dlopen(ZVK_DBYNAME_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << ::dlerror();
    const char* exported[] = {
        "_ZN9ucSession6LogoutEv",         // ucSession::Logout()
        "_ZN9ucAccount11SetPasswordEPKc", // ucAccount::SetPassword(char const*)
        "_ZNK8ucDBAddr6ToTextB5cxx11Ev",  // ucDBAddr::ToText[abi:cxx11]() const
        "_ZN6ucLock4LockEb",              // ucLock::Lock(bool)
        "_ZTI9ucSession",                 // typeinfo for ucSession
        "_ZTV14ucSaveCurrency",           // vtable for ucSaveCurrency
        "_Z8LogWritePKcz",                // LogWrite(char const*, ...)
        "_Z8LogWritePKwz",                // LogWrite(wchar_t const*, ...)
    };
    for (const char* name : exported)
        EXPECT_NE(::dlsym(probe, name), nullptr) << name;
    const char* hidden[] = {
        "_ZN3zvk8platform8registry4Hive6decodeESt17basic_string_viewIcSt11char_traitsIcEE",
        "_ZN3zvk8platform16rc4WithDigestKeyESt17basic_string_viewIcSt11char_traitsIcEEPvm",
    };
    for (const char* name : hidden)
        EXPECT_EQ(::dlsym(probe, name), nullptr) << name;
    ::dlclose(probe);
}

} // namespace
