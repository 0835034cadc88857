// The interface language from the locale variables, cached per process.
#include "evlink9/language.h"

#include <atomic>
#include <cstring>

#include "platform/system.h"
#include "zvkevents/client/locale_table.h"

namespace {

struct LocaleRow {
    // Names are matched against the locale with its codeset and modifier already removed.
    const char* name; // language, or language_TERRITORY
    std::uint16_t id;
};

// Territory rows come before their language's row: the first match wins.
constexpr LocaleRow kLocales[] = {
    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"en_NZ", 5129}, {"en_IE", 6153},
    {"en_ZA", 7177}, {"en", 1033},    {"ru_RU", 1049}, {"ru_MD", 2073}, {"ru", 1049},    {"kk_KZ", 1087},
    {"kk", 1087},    {"uk", 1058},    {"be", 1059},    {"de_AT", 3079}, {"de_CH", 2055}, {"de", 1031},
    {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr", 1036},    {"es", 3082},    {"it", 1040},
    {"pl", 1045},    {"cs", 1029},    {"tr", 1055},    {"uz", 1091},    {"ky", 1088},    {"tt", 1092},
    {"ka", 1079},    {"hy", 1067},    {"az", 1068},    {"lv", 1062},    {"lt", 1063},    {"et", 1061},
    {"fi", 1035},    {"sv", 1053},    {"nb", 1044},    {"da", 1030},    {"nl", 1043},    {"pt_BR", 1046},
    {"pt", 2070},    {"zh_TW", 1028}, {"zh", 2052},    {"ja", 1041},    {"ko", 1042},
};

// 0 means not yet computed; every computed value is nonzero.
std::atomic<std::uint16_t> g_language{0};

} // namespace

std::uint16_t evlink::LanguageIdOfLocale(const std::string& locale)
{
    // "ll_TT.codeset@modifier": the codeset and modifier do not matter.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    // An empty, C or POSIX locale counts as English, 1033.
    if (name.empty() || name == "C" || name == "POSIX")
        return 1033;
    for (const LocaleRow& row : kLocales) {
        const std::size_t n = std::strlen(row.name);
        // A row matches by exact name, or as a two-letter language followed by '_'. Example:
        // "de_LU" matches no exact row and skips the five-letter "de_AT", then matches "de" and
        // gives 1031.
        if (name == row.name || (n == 2 && name.size() > 2 && name.compare(0, 2, row.name) == 0 && name[2] == '_'))
            return row.id;
    }
    // 0 means unknown; GetInterfaceLanguage then falls back to 1033.
    return 0;
}

std::uint16_t GetInterfaceLanguage()
{
    std::uint16_t id = g_language.load(std::memory_order_relaxed);
    if (id)
        return id;
    std::string locale;
    // The first non-empty of LC_ALL, LC_MESSAGES and LANG decides, in that order.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = zvk::platform::getEnv(variable);
        if (value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    id = evlink::LanguageIdOfLocale(locale);
    if (!id)
        id = 1033;
    // Concurrent first calls reach the same value.
    g_language.store(id, std::memory_order_relaxed);
    return id;
}

bool IsEnglishInterface() { return GetInterfaceLanguage() == 1033; }
bool IsKazakhInterface() { return GetInterfaceLanguage() == 1087; }

// 1033 gives the English text, 1087 the Kazakh text, and any other language gives defaultText.
std::string SelectLangText(const std::string& defaultText, const std::string& text1087, const std::string& text1033)
{
    const std::uint16_t id = GetInterfaceLanguage();
    if (id == 1033)
        return text1033;
    if (id == 1087)
        return text1087;
    return defaultText;
}

bool IsNewerWindows() { return true; }
