// Stored login accounts: objects kept under one key of the current user's
// registry (ucRegistry), an account per program (ucAccount) and a named
// account of a program (ucNamedAccount), with the password enciphered.
//
// An account lives at HKEY_CURRENT_USER\Software\Orvik\Accounts\<program>
// [\<account name>]. Registry failures other than "not found" raise
// CUsrvLiteEx of kind 0 with the status (Load catches them and logs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zvk_base.h"

// The registry's root keys (only the current user's is kept here).
using ucRegRoot = std::uint32_t;
inline constexpr ucRegRoot ucHKEY_CURRENT_USER = 0x80000001u;

struct ucRegistryBatch;

class ZVK_EXPORT ucRegistry {
public:
    explicit ucRegistry(bool autoSave = false, ucRegRoot root = ucHKEY_CURRENT_USER);
    ucRegistry(const ucRegistry& other);
    // Saves this object first when it is changed and auto-saved.
    ucRegistry& operator=(const ucRegistry& other);
    virtual ~ucRegistry();

    virtual void Save();                 // clears the changed flag
    virtual void Load();                 // clears the changed flag
    virtual void Erase();                // deletes the key with its subkeys
    virtual std::string GetPath() const; // "Software\Orvik\"
    virtual void SaveIfChanged();        // Save when changed and auto-saved

    // One value under the object's key (the key is created when missing).
    void SaveValue(const char* name, std::uint32_t type, const void* bytes, std::uint32_t count);
    // One value into `value` (which holds the current one). A missing key or
    // value leaves it as it was; a stored value of another type fails with
    // 87 (a text with variables counts as text). `size` receives the byte
    // count read. The changed flag becomes 1 when the value was missing and
    // *size was not 0 on entry, else 0. True when data came back.
    bool LoadValue(const char* name, std::uint32_t type, std::vector<std::uint8_t>& value, std::uint32_t* size);
    // The names of the subkeys of the object's key, in creation order.
    std::vector<std::string> AllSubKeys();

    bool IsChanged() const { return changed_ != 0; }
    bool IsAutoSave() const { return autoSave_ != 0; }
    ucRegRoot GetRoot() const { return root_; }

protected:
    // Removes one value of the object's key; a missing one is not an error.
    void DeleteValue(const char* name);

    std::uint8_t autoSave_ = 0;
    std::uint8_t changed_ = 0;
    ucRegRoot root_ = ucHKEY_CURRENT_USER;
    // While a Save or Load of a whole object runs: the values gathered for
    // one store transaction, or the snapshot read once.
    ucRegistryBatch* batch_ = nullptr;
    friend struct ucRegistryBatchScope;
};

class ZVK_EXPORT ucAccount : public ucRegistry {
public:
    ucAccount();
    ucAccount(const char* program, const char* server, const char* user, const char* password, bool load = false);
    ucAccount(const char* program, const char* server, const char* user, const char* password, std::uint32_t ipAddress,
              std::uint16_t port, std::uint8_t typeLogin, bool load = false);
    // The password given as a string is always stored (an empty one too).
    ucAccount(const std::string& program, const std::string& server, const std::string& user,
              const std::string& password, bool load = false);
    ucAccount(const ucAccount& other);
    ucAccount& operator=(const ucAccount& other);
    ~ucAccount() override;

    // Writes every value as one store transaction. A store that cannot be
    // written throws (kind 0 with its status; 3 when it has no location or
    // its folder cannot be made): nothing was stored.
    void Save() override;
    // Reads every value; a failure ends the loading and is logged.
    void Load() override;
    // Refuses (87) an account without a program name: its key would be the
    // parent of every program's accounts.
    void Erase() override;
    std::string GetPath() const override;
    void SaveIfChanged() override; // then empties the password buffer
    virtual std::string GetTitle() const;

    void SetProgram(const char* v);
    void SetServer(const char* v);
    void SetUser(const char* v);
    void SetDescription(const char* v);
    void SetIPAddress(std::uint32_t v);
    void SetPort(std::uint16_t v);
    void SetTypeLogin(std::uint8_t v);
    void SetSavePassword(std::uint8_t v);
    void SetAutoLogin(std::uint8_t v);

    const std::string& GetProgram() const { return program_; }
    const std::string& GetServer() const { return server_; }
    const std::string& GetUser() const { return user_; }
    const std::string& GetDescription() const { return description_; }
    std::uint32_t GetIPAddress() const { return ipAddress_; }
    std::uint16_t GetPort() const { return port_; }
    std::uint8_t GetTypeLogin() const { return typeLogin_; }
    std::uint8_t GetSavePassword() const { return savePassword_; }
    std::uint8_t GetAutoLogin() const { return autoLogin_; }
    std::uint8_t GetNoCrypto() const { return noCrypto_; }

    // The longest password the buffer holds: its count is one byte.
    static constexpr std::size_t kMaxPasswordChars = 255;

    // Builds and enciphers the password buffer: 0, the cipher's status (the
    // password is then kept in plain text), or 87 for a password of more
    // than kMaxPasswordChars bytes (nothing stored). A null pointer counts
    // as empty.
    std::uint32_t SetPassword(const char* password);
    std::uint32_t SetPassword(const std::string& password) { return SetPassword(password.c_str()); }
    // The plain password, or empty when there is none or the buffer is
    // damaged.
    std::string GetPassword() const;
    bool CheckPassword(const char* password) const;
    // The stored (enciphered) password buffer.
    const std::vector<std::uint8_t>& GetPasswordBuffer() const { return password_; }

    // The cipher of the password buffer (one routine both ways); 0 on success.
    static std::uint32_t Encipher(std::uint8_t* data, std::uint32_t length);
    static std::uint32_t Decipher(std::uint8_t* data, std::uint32_t length);

protected:
    // Stores each text that is not null; the password only when not empty.
    void SetValues(const char* program, const char* server, const char* user, const char* password);
    void ClearPassword();
    std::string AccountTitle() const;

    std::uint8_t savePassword_ = 0;
    std::uint8_t autoLogin_ = 0;
    std::string description_;
    std::string program_;
    std::string server_;
    std::string user_;
    std::uint32_t ipAddress_ = 0;
    std::uint16_t port_ = 0;
    std::uint8_t typeLogin_ = 0;
    std::vector<std::uint8_t> password_;
    std::uint8_t noCrypto_ = 0;
};

class ZVK_EXPORT ucNamedAccount : public ucAccount {
public:
    ucNamedAccount() = default;
    ucNamedAccount(const char* program, const char* name, const char* server, const char* user, const char* password,
                   bool load = false);
    ucNamedAccount(const char* program, const char* name, const char* server, const char* user, const char* password,
                   std::uint32_t ipAddress, std::uint16_t port, std::uint8_t typeLogin, bool load = false);
    ucNamedAccount(const std::string& program, const std::string& name, const std::string& server,
                   const std::string& user, const std::string& password, bool load = false);
    ucNamedAccount(const ucNamedAccount& other);
    ucNamedAccount& operator=(const ucNamedAccount& other);
    ~ucNamedAccount() override;

    std::string GetPath() const override;
    // "%d.%d.%d.%d:%d": the address from its highest byte down, then the port.
    std::string GetAddressText() const;
    // The account name (or the address text when it has none), ":" and the
    // account's title.
    std::string GetTitle() const override;

    void SetName(const char* v);
    const std::string& GetName() const { return name_; }

protected:
    std::string name_;
};
