/*
 * Keeps the login parameters in an INI file and turns a login status into the user's message.
 * CLogin's constructor opens the session or throws, and its destructor closes the session only if
 * the login succeeded.
 */
#include "launcher/login.h"

#include "launcher/error_msg.h"
#include "platform/ui.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace zvk::launcher {

namespace {

constexpr const char kSection[] = "ADMIN";
constexpr std::int16_t kValueBuffer = 256; // values up to 255 characters

// The buffer is zero-filled, and any nonzero status from the runtime gives the fallback instead of
// a partial value.
std::string iniValue(const char* key, const char* fallback, const std::string& path)
{
    char buffer[kValueBuffer] = {};
    if (rm_iniGetPrivate(kSection, key, buffer, kValueBuffer, 0, path.c_str()) != 0)
        return fallback;
    return buffer;
}

} // namespace

std::int16_t CLoginParameters::Save(const std::string& iniPath) const
{
    // The user is written only after the server was written; the first nonzero status is returned.
    const std::int16_t status = rm_iniSetPrivate(kSection, "SERVERNAME", server_.c_str(), iniPath.c_str());
    if (status != 0)
        return status;
    return rm_iniSetPrivate(kSection, "USERNAME", user_.c_str(), iniPath.c_str());
}

void CLoginParameters::Load(const std::string& iniPath)
{
    server_ = iniValue("SERVERNAME", "pmx", iniPath);
    user_ = iniValue("USERNAME", "admin", iniPath);
}

std::string loginFailureText(std::int16_t status)
{
    std::string text = "Не могу установить соединение с сервером обновлений";
    switch (status) {
    case S_SVRUNAVAIL:
        text += ", неверные настройки или нет подключения.";
        break;
    case S_PASSWORD:
        text += ", неправильный пароль пользователя.";
        break;
    case S_USERNAME:
        text += ", неправильное имя пользователя.";
        break;
    // Any status other than the three named ones is shown with its number and the runtime's own
    // description.
    default: {
        char info[512] = {};
        s_errinfo(status, info, sizeof info, 0);
        text += " (Error " + std::to_string(status) + ", " + info + ").";
    }
    }
    return text + "\r\nОбратитесь к вашему системному администратору.";
}

CLogin::CLogin(std::string server, std::string user, std::string password)
    : CLoginParameters(std::move(server), std::move(user), std::move(password))
{
    const std::int16_t status = s_login(server_.c_str(), user_.c_str(), password_.c_str(), kLoginClientInfo, &session_);
    if (status == 0) {
        loggedIn_ = true;
        return;
    }
    session_ = 0;
    CErrorMsg().Show(1, loginFailureText(status), platform::MB_ICONHAND);
    // Because the constructor throws, the destructor does not run, so no logout is attempted for a
    // session that never opened.
    throw static_cast<std::int32_t>(status);
}

CLogin::~CLogin()
{
    if (loggedIn_)
        s_logout(session_);
}

} // namespace zvk::launcher
