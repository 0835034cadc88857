#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "zkrm32.h"

namespace {

TEST(LocalEnv, NamesAreUpperCasedAndEntriesReplaced)
{
    rm_putLocalEnv("zvkName=one");
    ASSERT_NE(rm_getLocalEnv("ZVKNAME"), nullptr);
    EXPECT_STREQ(rm_getLocalEnv("zvkname"), "one");

    // The value keeps its case; a put of the same text changes nothing.
    rm_putLocalEnv("ZVKNAME=Two=2");
    const char* before = rm_getLocalEnv("ZvkName");
    EXPECT_STREQ(before, "Two=2");
    rm_putLocalEnv("zvkname=Two=2");
    EXPECT_EQ(rm_getLocalEnv("ZVKNAME"), before);

    // A name that is a prefix of another is a different name.
    EXPECT_EQ(rm_getLocalEnv("ZVKNAM"), nullptr);
    EXPECT_EQ(rm_getLocalEnv("ZVKNAMEX"), nullptr);

    // A name alone replaces the entry, which then has no value.
    rm_putLocalEnv("zvkname");
    EXPECT_EQ(rm_getLocalEnv("ZVKNAME"), nullptr);
    rm_putLocalEnv("zvkname=");
    ASSERT_NE(rm_getLocalEnv("ZVKNAME"), nullptr);
    EXPECT_STREQ(rm_getLocalEnv("ZVKNAME"), "");

    rm_putLocalEnv(nullptr);
    EXPECT_EQ(rm_getLocalEnv(nullptr), nullptr);
}

TEST(LocalEnv, LocalValueWinsOverTheProcessEnvironment)
{
    ASSERT_EQ(::setenv("PATH", "/process/bin", 1), 0);
    EXPECT_STREQ(rm_getenv("PATH"), "/process/bin");
    rm_putLocalEnv("path=/local/bin");
    EXPECT_STREQ(rm_getenv("PATH"), "/local/bin");
    EXPECT_STREQ(rm_getenv("Path"), "/local/bin");
}

TEST(LocalEnv, ProcessValuesStayValidAndAreNotCopiedPerCall)
{
    ASSERT_EQ(::unsetenv("ZVK_TEST_ONLY_VAR"), 0);
    EXPECT_EQ(rm_getenv("ZVK_TEST_ONLY_VAR"), nullptr);
    EXPECT_EQ(rm_getenv(nullptr), nullptr);

    ASSERT_EQ(::setenv("ZVK_TEST_ONLY_VAR", "first", 1), 0);
    const char* first = rm_getenv("ZVK_TEST_ONLY_VAR");
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(rm_getenv("ZVK_TEST_ONLY_VAR"), first); // the kept copy, not a new one

    ASSERT_EQ(::setenv("ZVK_TEST_ONLY_VAR", "second", 1), 0);
    EXPECT_STREQ(rm_getenv("ZVK_TEST_ONLY_VAR"), "second");
    EXPECT_STREQ(first, "first"); // an earlier pointer still reads its value
}

// Every layer reads through rm_getenv while another thread puts other
// names: the table grows under the readers, whose values stay readable.
TEST(LocalEnv, ReadersSeeTheirValueWhileOtherNamesArePut)
{
    rm_putLocalEnv("zvkStable=kept");
    rm_putLocalEnv("zvk\xd0\x9f=letter"); // a byte above 127 in the name
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const char* v = rm_getenv("ZVKSTABLE");
            if (!v || std::string(v) != "kept")
                ++wrong;
            const char* l = rm_getLocalEnv("ZVK\xd0\x9f");
            if (!l || std::string(l) != "letter")
                ++wrong;
        }
    });
    for (int i = 0; i < 5000; ++i)
        rm_putLocalEnv(("zvkGrow" + std::to_string(i) + "=" + std::to_string(i)).c_str());
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_STREQ(rm_getLocalEnv("ZVKGROW4999"), "4999");
}

} // namespace
