// The launcher's one session per run: CLogin logs in when it is made (or
// shows why not and throws the status as an int32_t) and logs out when it
// goes.
#pragma once

#include <cstdint>
#include <string>

namespace zvk::launcher {

// The client information sent with every login.
inline constexpr const char kLoginClientInfo[] = "RunOrvik 5.90";

class CLoginParameters {
public:
    CLoginParameters() = default;
    CLoginParameters(std::string server, std::string user, std::string password)
        : password_(std::move(password)), user_(std::move(user)), server_(std::move(server))
    {}
    virtual ~CLoginParameters() = default;

    void SetServer(std::string v) { server_ = std::move(v); }
    void SetUser(std::string v) { user_ = std::move(v); }
    void SetPassword(std::string v) { password_ = std::move(v); }
    std::string GetServer() const { return server_; }
    std::string GetUser() const { return user_; }
    std::string GetPassword() const { return password_; }

    // Server and user in section "ADMIN" (keys "SERVERNAME", "USERNAME") of
    // the INI file at `iniPath`; the password is never written. Loading
    // gives "pmx" and "admin" for missing keys. Save returns the runtime's
    // status (0 on success).
    std::int16_t Save(const std::string& iniPath) const;
    void Load(const std::string& iniPath);

protected:
    std::string password_, user_, server_;
};

class CLogin : public CLoginParameters {
public:
    CLogin(std::string server, std::string user, std::string password);
    ~CLogin() override;
    CLogin(const CLogin&) = delete;
    CLogin& operator=(const CLogin&) = delete;

    bool IsLoggedIn() const { return loggedIn_; }
    std::uint16_t GetSession() const { return session_; }

private:
    bool loggedIn_ = false;
    std::uint16_t session_ = 0;
};

// The message of a failed login with `status`.
std::string loginFailureText(std::int16_t status);

} // namespace zvk::launcher
