// The user's interface language, as a Windows language identifier: every
// text the event-system client shows has a default (Russian) variant, one
// for 1087 and one for 1033 (English, United States).
#pragma once

#include <cstdint>
#include <string>

#include "evlink9/evlink9.h"

// The language, determined on first use from the locale variables LC_ALL,
// LC_MESSAGES and LANG (the first one set and not empty): "en" -> 1033,
// "en_GB" -> 2057, "ru" -> 1049, "kk" -> 1087, ...; unset, "C" or "POSIX"
// -> 1033; a language not in the table -> 1033.
EVLINK9_API std::uint16_t GetInterfaceLanguage();
EVLINK9_API bool IsEnglishInterface();
EVLINK9_API bool IsKazakhInterface();
// text1033 for 1033, text1087 for 1087, else defaultText.
EVLINK9_API std::string SelectLangText(const std::string& defaultText, const std::string& text1087,
                                       const std::string& text1033);
// Always true: this platform is never an older Windows.
EVLINK9_API bool IsNewerWindows();
