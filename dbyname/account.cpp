// Stored accounts over the registry store, with the password buffer and its
// cipher.
#include "dbyname/account.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "dbyname/logwrite.h"
#include "platform/crypto.h"
#include "platform/registry.h"
#include "platform/shortcopy.h"
#include "rpcem/usrvliteex.h"

namespace reg = zvk::platform::registry;

namespace {

constexpr const char* kRegistrySource = "dbyname\\registry";
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kPathNotFound = 3;

// ucRegistry::GetPath(): the key every object lies under.
constexpr std::string_view kRegistryRoot = "Software\\Orvik\\";

// The pass phrase whose digest keys the password cipher (25 characters; its
// terminating zero is hashed too).
constexpr char kPassPhrase[] = "ZvkStoredAccountPhrase-26";
static_assert(sizeof kPassPhrase == 26, "a 25-character pass phrase");

constexpr std::size_t kMinPasswordBuffer = 64;

[[noreturn]] void raise(std::uint32_t status, int line, const char* function)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kWindows, static_cast<int>(status), line, kRegistrySource, function);
}

// The key path as the store takes it (no trailing backslash), within the
// path given.
std::string_view storePath(const std::string& path)
{
    std::string_view p(path);
    while (!p.empty() && p.back() == '\\')
        p.remove_suffix(1);
    return p;
}

void wipe(std::vector<std::uint8_t>& v)
{
    zvk::platform::secureWipe(v.data(), v.size());
    v.clear();
}

} // namespace

// What a whole-object Save or Load gathers: the values of one store
// transaction, or one snapshot of the store read for every value.
struct ucRegistryBatch {
    // One change; its name and bytes lie in `bytes` (one buffer for every
    // change of the batch, not one allocation per value). Every field is
    // set by add().
    struct Change {
        std::size_t nameAt, nameSize;
        std::size_t dataAt, dataSize;
        bool remove;
        std::uint32_t type;
    };
    bool loading = false;
    // The changes in the order added: the first ones in place (every value
    // of an account fits), any more after them.
    Change firstChanges[12];
    std::size_t firstCount = 0;
    std::vector<Change> moreChanges;
    // The names and bytes of every change, `used` of `room`: in place while
    // they fit, else in `larger`.
    std::uint8_t inPlace[512];
    std::unique_ptr<std::uint8_t[]> larger;
    std::uint8_t* bytes = inPlace;
    std::size_t used = 0, room = sizeof inPlace;
    std::shared_ptr<const reg::Hive> snapshot;
    std::uint32_t readStatus = 0;

    ucRegistryBatch() = default;
    ucRegistryBatch(const ucRegistryBatch&) = delete;
    ucRegistryBatch& operator=(const ucRegistryBatch&) = delete;
    ~ucRegistryBatch() { zvk::platform::secureWipe(bytes, used); }

    // Makes room for `more` bytes past those used. The bytes hold passwords
    // too: a buffer that is given up is wiped first.
    void reserve(std::size_t more)
    {
        if (room - used >= more)
            return;
        const std::size_t size = std::max({room * 2, used + more, std::size_t{256}});
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[size]);
        if (used > 0) {
            std::memcpy(grown.get(), bytes, used);
            zvk::platform::secureWipe(bytes, used);
        }
        larger = std::move(grown);
        bytes = larger.get();
        room = size;
    }

    // Appends `count` bytes; where they start.
    std::size_t append(const void* data, std::size_t count)
    {
        const std::size_t at = used;
        if (count == 0)
            return at;
        reserve(count);
        zvk::platform::copyShort(bytes + at, data, count);
        used += count;
        return at;
    }

    void add(const char* name, bool remove, std::uint32_t type, const void* data, std::size_t count)
    {
        Change c;
        c.remove = remove;
        c.type = type;
        c.nameSize = name ? std::strlen(name) : 0;
        c.nameAt = append(name, c.nameSize);
        c.dataSize = count > 0 && data ? count : 0;
        c.dataAt = append(data, c.dataSize);
        if (firstCount < std::size(firstChanges))
            firstChanges[firstCount++] = c;
        else
            moreChanges.push_back(c);
    }

    // Calls `f` on every change in the order added; stops at, and answers,
    // the first status that is not 0.
    template <class F>
    std::uint32_t forEach(F&& f) const
    {
        for (std::size_t i = 0; i < firstCount; ++i)
            if (const std::uint32_t s = f(firstChanges[i]); s != 0)
                return s;
        for (const Change& c : moreChanges)
            if (const std::uint32_t s = f(c); s != 0)
                return s;
        return 0;
    }

    std::string_view nameOf(const Change& c) const
    {
        return c.nameSize ? std::string_view(reinterpret_cast<const char*>(bytes) + c.nameAt, c.nameSize)
                          : std::string_view();
    }
    const std::uint8_t* dataOf(const Change& c) const { return c.dataSize ? bytes + c.dataAt : nullptr; }
};

// Opens a batch on the object for the scope of a Save or Load.
struct ucRegistryBatchScope {
    ucRegistry& object;
    ucRegistryBatch batch;

    ucRegistryBatchScope(ucRegistry& o, bool loading) : object(o)
    {
        batch.loading = loading;
        object.batch_ = &batch;
    }
    ~ucRegistryBatchScope() { object.batch_ = nullptr; }

    // Adds one change to the Save under way, or writes it at once.
    static void stage(ucRegistry& object, const char* name, bool remove, std::uint32_t type, const void* data,
                      std::size_t count, int line)
    {
        if (object.batch_ && !object.batch_->loading) {
            object.batch_->add(name, remove, type, data, count);
            return;
        }
        ucRegistryBatchScope scope(object, false);
        scope.batch.add(name, remove, type, data, count);
        scope.commit(line);
    }

    // Writes the gathered values as one transaction.
    void commit(int line)
    {
        object.batch_ = nullptr;
        if (object.root_ != ucHKEY_CURRENT_USER)
            raise(kInvalidHandle, line, "ucRegistry::SaveValue");
        const std::string whole = object.GetPath();
        const std::string_view path = storePath(whole);
        reg::RegistryStore store(reg::RegistryStore::defaultPath());
        const std::uint32_t status = store.update([&](reg::Hive& hive) -> std::uint32_t {
            if (const std::uint32_t s = hive.createKey(path); s != reg::kOk)
                return s;
            return batch.forEach([&](const ucRegistryBatch::Change& c) -> std::uint32_t {
                const std::string_view name = batch.nameOf(c);
                const std::uint32_t s = c.remove ? hive.deleteValue(path, name)
                                                 : hive.setValue(path, name, c.type, batch.dataOf(c), c.dataSize);
                return s == reg::kNotFound ? reg::kOk : s;
            });
        });
        // Values that were not there to delete are no failure (taken above);
        // a status 2 of the store itself means it has no place to be
        // written (no location, or a folder that cannot be made), and the
        // values were not stored: that is a failure of its own kind, so
        // that 2 keeps meaning a missing value or key.
        if (status == reg::kNotFound)
            raise(kPathNotFound, line, "ucRegistry::SaveValue");
        if (status != reg::kOk)
            raise(status, line, "ucRegistry::SaveValue");
    }
};

// --- ucRegistry ------------------------------------------------------------

ucRegistry::ucRegistry(bool autoSave, ucRegRoot root) : autoSave_(autoSave ? 1 : 0), root_(root) {}

ucRegistry::ucRegistry(const ucRegistry& other)
    : autoSave_(other.autoSave_), changed_(other.changed_), root_(other.root_)
{}

ucRegistry& ucRegistry::operator=(const ucRegistry& other)
{
    if (this != &other) {
        SaveIfChanged();
        autoSave_ = other.autoSave_;
        changed_ = other.changed_;
        root_ = other.root_;
    }
    return *this;
}

ucRegistry::~ucRegistry() = default;

void ucRegistry::Save() { changed_ = 0; }

void ucRegistry::Load() { changed_ = 0; }

std::string ucRegistry::GetPath() const { return std::string(kRegistryRoot); }

void ucRegistry::SaveIfChanged()
{
    if (changed_ && autoSave_)
        Save();
}

void ucRegistry::SaveValue(const char* name, std::uint32_t type, const void* bytes, std::uint32_t count)
{
    if (batch_ && !batch_->loading) // a Save under way: added here, without the call
        batch_->add(name, false, type, bytes, bytes ? count : 0);
    else
        ucRegistryBatchScope::stage(*this, name, false, type, bytes, bytes ? count : 0, __LINE__);
}

void ucRegistry::DeleteValue(const char* name)
{
    ucRegistryBatchScope::stage(*this, name, true, 0, nullptr, 0, __LINE__);
}

namespace {

// The snapshot a value is read from: the batch's, or one read now.
std::uint32_t snapshotOf(ucRegRoot root, ucRegistryBatch* batch, std::shared_ptr<const reg::Hive>& own,
                         const reg::Hive*& hive)
{
    if (root != ucHKEY_CURRENT_USER)
        return kInvalidHandle;
    if (batch && batch->loading) {
        if (!batch->snapshot && batch->readStatus == 0) {
            std::shared_ptr<const reg::Hive> h;
            batch->readStatus = reg::RegistryStore(reg::RegistryStore::defaultPath()).read(h);
            if (batch->readStatus == reg::kOk)
                batch->snapshot = std::move(h);
        }
        hive = batch->snapshot.get();
        return batch->readStatus;
    }
    const std::uint32_t status = reg::RegistryStore(reg::RegistryStore::defaultPath()).read(own);
    hive = own.get();
    return status;
}

// The value as Hive::queryValue finds it (the first key and value of the
// names, without regard to case), read in place: 0, or 2 when the key or
// the value is missing.
std::uint32_t storedValue(const reg::Hive& hive, std::string_view path, std::string_view name, const reg::Value*& found)
{
    for (const reg::Key& k : hive.keys()) {
        // Names of another length never match (folding keeps lengths):
        // most are passed over without a call.
        if (k.path.size() != path.size() || !reg::sameName(k.path, path))
            continue;
        for (const reg::Value& v : k.values)
            if (v.name.size() == name.size() && reg::sameName(v.name, name)) {
                found = &v;
                return reg::kOk;
            }
        return reg::kNotFound;
    }
    return reg::kNotFound;
}

} // namespace

bool ucRegistry::LoadValue(const char* name, std::uint32_t type, std::vector<std::uint8_t>& value, std::uint32_t* size)
{
    bool read = false;
    const std::uint32_t sizeIn = size ? *size : 0;
    std::shared_ptr<const reg::Hive> own;
    const reg::Hive* hive = nullptr;
    std::uint32_t status = reg::kOk;
    if (root_ == ucHKEY_CURRENT_USER && batch_ && batch_->loading && batch_->snapshot)
        hive = batch_->snapshot.get(); // the Load's snapshot, read already
    else
        status = snapshotOf(root_, batch_, own, hive);
    if (status != reg::kOk)
        raise(status, __LINE__, "ucRegistry::LoadValue");
    const reg::Value* found = nullptr;
    const std::string whole = GetPath();
    status = storedValue(*hive, storePath(whole), name ? name : "", found);
    if (status == reg::kOk && !found->data.empty()) {
        const reg::Value& stored = *found;
        const bool textAsked = type == reg::kRegSz && stored.type == reg::kRegExpandSz;
        if (stored.type != type && !textAsked) {
            status = 87;
        } else {
            value.assign(stored.data.begin(), stored.data.end());
            read = true;
            if (size)
                *size = static_cast<std::uint32_t>(value.size());
        }
    } else if (status == reg::kOk && size) {
        *size = 0;
    }
    changed_ = (status == reg::kNotFound && sizeIn != 0) ? 1 : 0;
    if (status != reg::kOk && status != reg::kNotFound)
        raise(status, __LINE__, "ucRegistry::LoadValue");
    return read;
}

std::vector<std::string> ucRegistry::AllSubKeys()
{
    std::shared_ptr<const reg::Hive> own;
    const reg::Hive* hive = nullptr;
    const std::uint32_t status = snapshotOf(root_, nullptr, own, hive);
    if (status != reg::kOk)
        raise(status, __LINE__, "ucRegistry::AllSubKeys");
    std::vector<std::string> names;
    const std::string whole = GetPath();
    const std::string_view path = storePath(whole);
    for (std::size_t index = 0;; ++index) {
        std::string name;
        const std::uint32_t next = hive->enumSubKey(path, index, name);
        if (next == reg::kNoMoreItems || next == reg::kNotFound) // a missing key lists nothing
            break;
        if (next != reg::kOk)
            raise(next, __LINE__, "ucRegistry::AllSubKeys");
        names.push_back(std::move(name));
    }
    return names;
}

void ucRegistry::Erase()
{
    changed_ = 0;
    if (root_ != ucHKEY_CURRENT_USER)
        raise(kInvalidHandle, __LINE__, "ucRegistry::Erase");
    const std::string whole = GetPath();
    const std::string_view path = storePath(whole);
    reg::RegistryStore store(reg::RegistryStore::defaultPath());
    const std::uint32_t status = store.update([&](reg::Hive& hive) { return hive.deleteTree(path); });
    if (status != reg::kOk && status != reg::kNotFound)
        raise(status, __LINE__, "ucRegistry::Erase");
}

// --- ucAccount ---------------------------------------------------------------

ucAccount::ucAccount() = default;

ucAccount::ucAccount(const char* program, const char* server, const char* user, const char* password, bool load)
{
    SetValues(program, server, user, password);
    if (load)
        Load();
}

ucAccount::ucAccount(const char* program, const char* server, const char* user, const char* password,
                     std::uint32_t ipAddress, std::uint16_t port, std::uint8_t typeLogin, bool load)
    : ucAccount(program, server, user, password, false)
{
    SetIPAddress(ipAddress);
    SetPort(port);
    SetTypeLogin(typeLogin);
    if (load)
        Load();
}

ucAccount::ucAccount(const std::string& program, const std::string& server, const std::string& user,
                     const std::string& password, bool load)
{
    SetProgram(program.c_str());
    SetServer(server.c_str());
    SetUser(user.c_str());
    SetPassword(password);
    if (load)
        Load();
}

ucAccount::ucAccount(const ucAccount& other) : ucRegistry(other) { *this = other; }

ucAccount& ucAccount::operator=(const ucAccount& other)
{
    if (this == &other)
        return *this;
    ucRegistry::operator=(other);
    savePassword_ = other.savePassword_;
    autoLogin_ = other.autoLogin_;
    description_ = other.description_;
    program_ = other.program_;
    server_ = other.server_;
    user_ = other.user_;
    ipAddress_ = other.ipAddress_;
    port_ = other.port_;
    typeLogin_ = other.typeLogin_;
    std::string plain = other.GetPassword();
    SetPassword(plain);
    zvk::platform::secureWipe(plain.data(), plain.size());
    return *this;
}

ucAccount::~ucAccount()
{
    try {
        ucAccount::SaveIfChanged();
    } catch (...) {
    }
    ClearPassword();
}

namespace {

// "<root>Accounts\<program>", with "\<name>" when a name is given, built in
// one buffer of its exact size.
std::string accountPath(std::string_view root, const std::string& program, const std::string& name)
{
    constexpr std::string_view kAccounts = "Accounts\\";
    std::string path(root.size() + kAccounts.size() + program.size() + (name.empty() ? 0 : 1 + name.size()), '\\');
    char* p = path.data();
    const auto put = [&p](std::string_view part) {
        zvk::platform::copyShort(p, part.data(), part.size());
        p += part.size();
    };
    put(root);
    put(kAccounts);
    put(program);
    if (!name.empty()) {
        ++p; // the backslash already there
        put(name);
    }
    return path;
}

} // namespace

std::string ucAccount::GetPath() const { return accountPath(kRegistryRoot, program_, {}); }

void ucAccount::SaveIfChanged()
{
    ucRegistry::SaveIfChanged();
    ClearPassword();
}

void ucAccount::ClearPassword() { wipe(password_); }

void ucAccount::Save()
{
    ucRegistry::Save();
    ucRegistryBatchScope scope(*this, false);
    // Room for the names (at most 18 bytes each) and bytes of every value
    // below.
    scope.batch.reserve(256 + description_.size() + server_.size() + user_.size() + password_.size());
    SaveValue("Save Password", reg::kRegBinary, &savePassword_, 1);
    SaveValue("Auto Login", reg::kRegBinary, &autoLogin_, 1);
    auto text = [&](const char* name, const std::string& v) {
        if (!v.empty())
            SaveValue(name, reg::kRegSz, v.data(), static_cast<std::uint32_t>(v.size()));
    };
    text("Description", description_);
    text("Server", server_);
    text("User", user_);
    SaveValue("NoCrypto Password", reg::kRegBinary, &noCrypto_, 1);
    SaveValue("IP Adress", reg::kRegDword, &ipAddress_, 4);
    SaveValue("Port", reg::kRegBinary, &port_, 2);
    SaveValue("Type Login", reg::kRegBinary, &typeLogin_, 1);
    if (savePassword_)
        SaveValue("Password", reg::kRegBinary, password_.data(), static_cast<std::uint32_t>(password_.size()));
    else
        DeleteValue("Password"); // a password once saved does not stay behind
    scope.commit(__LINE__);
}

void ucAccount::Load()
{
    ucRegistry::Load();
    ucRegistryBatchScope scope(*this, true);
    try {
        // LoadValue leaves `v` as it was unless it returns true, and only
        // then is `v` read: it need not hold the current value first (the
        // size given, which decides the changed flag, does).
        // Room for every value of a usual account (the password buffer is
        // 64 bytes), made once.
        std::vector<std::uint8_t> v;
        v.reserve(64);
        std::uint32_t size = 0;
        auto flag = [&](const char* name, std::uint8_t& member) {
            size = 1;
            if (LoadValue(name, reg::kRegBinary, v, &size) && size > 0)
                member = v[0];
        };
        auto text = [&](const char* name, std::string& member) {
            size = static_cast<std::uint32_t>(member.size());
            if (LoadValue(name, reg::kRegSz, v, &size))
                member.assign(v.begin(), v.end());
        };
        flag("Save Password", savePassword_);
        flag("Auto Login", autoLogin_);
        text("Description", description_);
        text("Server", server_);
        text("User", user_);
        flag("NoCrypto Password", noCrypto_);
        size = 4;
        if (LoadValue("IP Adress", reg::kRegDword, v, &size)) {
            if (size != 4)
                raise(87, __LINE__, "ucRegistry::LoadValue");
            std::memcpy(&ipAddress_, v.data(), 4);
        }
        size = 2;
        if (LoadValue("Port", reg::kRegBinary, v, &size)) {
            if (size != 2)
                raise(87, __LINE__, "ucRegistry::LoadValue");
            std::memcpy(&port_, v.data(), 2);
        }
        flag("Type Login", typeLogin_);
        if (savePassword_) {
            // Read into `v` (the values before it hold nothing secret), which
            // becomes the password buffer: no copy of the password is made.
            size = static_cast<std::uint32_t>(password_.size());
            if (LoadValue("Password", reg::kRegBinary, v, &size)) {
                wipe(password_);
                password_ = std::move(v);
            }
            wipe(v);
        }
    } catch (const CUsrvLiteEx& e) {
        LogWrite("ucAccount::Load - Error while load account \"%s\"", e.GetErrorText().c_str());
    }
}

void ucAccount::Erase()
{
    if (program_.empty()) {
        changed_ = 0;
        raise(87, __LINE__, "ucRegistry::Erase");
    }
    ucRegistry::Erase();
}

namespace {

// A setter's store: a null text changes nothing.
void setText(std::string& member, const char* v, std::uint8_t& changed)
{
    if (v) {
        member = v;
        changed = 1;
    }
}

template <class T>
void setNumber(T& member, T v, std::uint8_t& changed)
{
    member = v;
    changed = 1;
}

} // namespace

void ucAccount::SetProgram(const char* v) { setText(program_, v, changed_); }
void ucAccount::SetServer(const char* v) { setText(server_, v, changed_); }
void ucAccount::SetUser(const char* v) { setText(user_, v, changed_); }
void ucAccount::SetDescription(const char* v) { setText(description_, v, changed_); }
void ucAccount::SetIPAddress(std::uint32_t v) { setNumber(ipAddress_, v, changed_); }
void ucAccount::SetPort(std::uint16_t v) { setNumber(port_, v, changed_); }
void ucAccount::SetTypeLogin(std::uint8_t v) { setNumber(typeLogin_, v, changed_); }
void ucAccount::SetSavePassword(std::uint8_t v) { setNumber(savePassword_, v, changed_); }
void ucAccount::SetAutoLogin(std::uint8_t v) { setNumber(autoLogin_, v, changed_); }

void ucAccount::SetValues(const char* program, const char* server, const char* user, const char* password)
{
    SetProgram(program);
    SetServer(server);
    SetUser(user);
    if (password && *password)
        SetPassword(password);
}

std::uint32_t ucAccount::Encipher(std::uint8_t* data, std::uint32_t length)
{
    return zvk::platform::rc4WithDigestKey(std::string_view(kPassPhrase, sizeof kPassPhrase - 1), data, length);
}

std::uint32_t ucAccount::Decipher(std::uint8_t* data, std::uint32_t length)
{
    return Encipher(data, length); // one keystream both ways
}

// The buffer for n characters: 2n bytes, at least 64; byte i holds i mod 255,
// byte 0 the count, byte 2 the check byte, character i byte 2i + 1.
std::uint32_t ucAccount::SetPassword(const char* password)
{
    const std::size_t n = password ? std::strlen(password) : 0;
    if (n > ucAccount::kMaxPasswordChars)
        return 87; // the one-byte count could not hold it
    ClearPassword();
    password_.resize(std::max(kMinPasswordBuffer, 2 * n));
    for (std::size_t i = 0; i < password_.size(); ++i)
        password_[i] = static_cast<std::uint8_t>(i % 255);
    password_[0] = static_cast<std::uint8_t>(n);
    std::uint8_t check = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<std::uint8_t>(password[i]);
        password_[2 * i + 1] = c;
        check = static_cast<std::uint8_t>(check / 2 + c);
    }
    password_[2] = check;
    const std::uint32_t status = Encipher(password_.data(), static_cast<std::uint32_t>(password_.size()));
    if (status == 0) {
        noCrypto_ = 0;
    } else {
        wipe(password_);
        password_.assign(password, password + n);
        noCrypto_ = 1;
    }
    changed_ = 1;
    return status;
}

std::string ucAccount::GetPassword() const
{
    if (noCrypto_)
        return std::string(password_.begin(), password_.end());
    if (password_.empty())
        return {};
    std::vector<std::uint8_t> work(password_.size() + 1, 0);
    std::memcpy(work.data(), password_.data(), password_.size());
    const std::size_t length = password_.size();
    std::string out;
    if (Decipher(work.data(), static_cast<std::uint32_t>(length)) == 0) {
        const std::size_t n = work[0];
        // Character n - 1 sits at byte 2n - 1: the buffer must reach it.
        if (2 * n <= length && length >= 3) {
            std::uint8_t check = 0;
            for (std::size_t i = 0; i < n && 2 * i + 1 < length; ++i) {
                const std::uint8_t c = work[2 * i + 1];
                out += static_cast<char>(c);
                check = static_cast<std::uint8_t>(check / 2 + c);
            }
            if (check != work[2]) {
                zvk::platform::secureWipe(out.data(), out.size());
                out.clear();
            }
        }
    }
    wipe(work);
    return out;
}

bool ucAccount::CheckPassword(const char* password) const
{
    std::string plain = GetPassword();
    const bool same = plain == (password ? password : "");
    zvk::platform::secureWipe(plain.data(), plain.size());
    return same;
}

std::string ucAccount::AccountTitle() const
{
    std::string title = user_.empty() ? std::string("<Пользователь не указан>") : user_;
    title += "@";
    title += server_;
    if (!program_.empty()) {
        title += ":";
        title += program_;
    }
    return title;
}

std::string ucAccount::GetTitle() const { return AccountTitle(); }

// --- ucNamedAccount ----------------------------------------------------------

ucNamedAccount::ucNamedAccount(const char* program, const char* name, const char* server, const char* user,
                               const char* password, bool load)
    : ucAccount(program, server, user, password, false)
{
    SetName(name);
    if (load)
        Load();
}

ucNamedAccount::ucNamedAccount(const char* program, const char* name, const char* server, const char* user,
                               const char* password, std::uint32_t ipAddress, std::uint16_t port,
                               std::uint8_t typeLogin, bool load)
    : ucAccount(program, server, user, password, ipAddress, port, typeLogin, false)
{
    SetName(name);
    if (load)
        Load();
}

ucNamedAccount::ucNamedAccount(const std::string& program, const std::string& name, const std::string& server,
                               const std::string& user, const std::string& password, bool load)
    : ucAccount(program, server, user, password, false)
{
    SetName(name.c_str());
    if (load)
        Load();
}

ucNamedAccount::ucNamedAccount(const ucNamedAccount& other) : ucAccount(other), name_(other.name_) {}

ucNamedAccount& ucNamedAccount::operator=(const ucNamedAccount& other)
{
    if (this != &other) {
        ucAccount::operator=(other);
        name_ = other.name_;
    }
    return *this;
}

ucNamedAccount::~ucNamedAccount() = default;

void ucNamedAccount::SetName(const char* v) { setText(name_, v, changed_); }

std::string ucNamedAccount::GetPath() const
{
    // ucAccount::GetPath() with the name after it.
    return accountPath(kRegistryRoot, program_, name_);
}

std::string ucNamedAccount::GetAddressText() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>((ipAddress_ >> 24) & 0xFF),
                  static_cast<int>((ipAddress_ >> 16) & 0xFF), static_cast<int>((ipAddress_ >> 8) & 0xFF),
                  static_cast<int>(ipAddress_ & 0xFF), static_cast<int>(port_));
    return text;
}

std::string ucNamedAccount::GetTitle() const
{
    return (name_.empty() ? GetAddressText() : name_) + ":" + AccountTitle();
}
