/*
 * Builds a login hook that checks the user and password against its own copy of an account table,
 * and lets only matching logins reach `next`.
 */
#include "devserver/accounts.h"

#include <utility>

namespace zvk::dev {

LoginHook accountCheck(Accounts accounts, LoginHook next)
{
    return [accounts = std::move(accounts), next = std::move(next)](const LoginRequest& login,
                                                                    const Call& call) -> LoginAnswer {
        const auto it = accounts.find(login.user);
        if (it == accounts.end())
            return LoginAnswer{S_USERNAME, std::nullopt};
        if (it->second != login.password)
            return LoginAnswer{S_PASSWORD, std::nullopt};
        // An empty `next` gives a default-built LoginAnswer.
        return next ? next(login, call) : LoginAnswer{};
    };
}

} // namespace zvk::dev
