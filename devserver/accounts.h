// Login checks of the development server: accounts that a test or the
// server program sets. A login with an unknown user is refused with -1001
// (S_USERNAME), one with a wrong password with -1002 (S_PASSWORD); any
// other login is answered by `next` (when given) or accepted with the
// proposed number.
#pragma once

#include <map>
#include <string>

#include "devserver/contract.h"

namespace zvk::dev {

using Accounts = std::map<std::string, std::string>; // user -> password

LoginHook accountCheck(Accounts accounts, LoginHook next = {});

} // namespace zvk::dev
