// The interface language from the locale variables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "evlink9/language.h"
#include "zvkevents/client/locale_table.h"

namespace {

// Each row gives the identifier LanguageIdOfLocale must return. Empty, C, POSIX and C.UTF-8 give
// 1033, the same as plain "en", and any codeset or @modifier suffix is ignored. The territory
// changes the result only for en_GB (2057): en_IN stays 1033 and ru_UA stays 1049. An unknown
// language, or a name like "english" that is not a short language code, gives 0.
TEST(Language, LocaleTable)
{
    const struct {
        const char* locale;
        std::uint16_t id;
    } cases[] = {
        {"", 1033},
        {"C", 1033},
        {"POSIX", 1033},
        {"C.UTF-8", 1033},
        {"en", 1033},
        {"en_US.UTF-8", 1033},
        {"en_GB", 2057},
        {"en_GB.UTF-8@euro", 2057},
        {"en_IN", 1033},
        {"ru", 1049},
        {"ru_RU.UTF-8", 1049},
        {"ru_UA", 1049},
        {"kk_KZ.UTF-8", 1087},
        {"kk", 1087},
        {"de_DE", 1031},
        {"xx_YY", 0},
        {"english", 0},
    };
    // The locale is streamed after the check so that a failure names its row.
    for (const auto& c : cases)
        EXPECT_EQ(evlink::LanguageIdOfLocale(c.locale), c.id) << c.locale;
}

// One environment setup for the parameterised test. A null pointer means the variable is removed,
// and id is the language expected from that setup.
struct EnvCase {
    const char* name;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::uint16_t id;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class LanguageFromEnvironment : public ::testing::TestWithParam<EnvCase> {};

// Each case runs in a process of its own: the language is cached per process.
TEST_P(LanguageFromEnvironment, FirstSetVariableDecides)
{
    const EnvCase& c = GetParam();
    // All three variables are written or removed in every case, so nothing left in the outer
    // environment can decide the result.
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", c.lcAll}, std::pair{"LC_MESSAGES", c.lcMessages}, std::pair{"LANG", c.lang}}) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    EXPECT_EQ(GetInterfaceLanguage(), c.id);
    EXPECT_EQ(IsEnglishInterface(), c.id == 1033);
    EXPECT_EQ(IsKazakhInterface(), c.id == 1087);
    // The expectation shows that any identifier other than 1033 and 1087 gets the first argument.
    // For example, 2057 from en_GB.UTF-8 gives "ru".
    const std::string chosen = SelectLangText("ru", "kk", "en");
    EXPECT_EQ(chosen, c.id == 1033 ? "en" : c.id == 1087 ? "kk" : "ru");
    // Changing the environment later does not change the cached language.
    setenv("LC_ALL", "kk_KZ", 1);
    // The second read comes after LC_ALL was set to a Kazakh locale, and it must still return the
    // value read first.
    EXPECT_EQ(GetInterfaceLanguage(), c.id);
    EXPECT_TRUE(IsNewerWindows());
}

// An empty LC_ALL is skipped for LC_MESSAGES. POSIX in LC_ALL wins over a Russian LANG. xx_YY
// gives 0 in the table but 1033 here, so the interface falls back to 1033 when no language
// matches.
const EnvCase kEnvCases[] = {
    {"unset", nullptr, nullptr, nullptr, 1033},
    {"lang_only", nullptr, nullptr, "ru_RU.UTF-8", 1049},
    {"lc_all_first", "kk_KZ.UTF-8", "en_US", "ru_RU", 1087},
    {"empty_lc_all_skipped", "", "ru_RU", "en_US", 1049},
    {"british_is_not_english_variant", nullptr, nullptr, "en_GB.UTF-8", 2057},
    {"posix", "POSIX", nullptr, "ru_RU", 1033},
    {"unknown_language", nullptr, nullptr, "xx_YY", 1033},
};

// Each instance is named by its case name, for example
// Language/LanguageFromEnvironment.FirstSetVariableDecides/posix.
INSTANTIATE_TEST_SUITE_P(Language, LanguageFromEnvironment, ::testing::ValuesIn(kEnvCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
