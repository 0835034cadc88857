// Stored accounts: the password buffer and its cipher, saving and loading
// through the registry store, values of a foreign type or size, titles,
// erasing, and concurrent writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "dbyname/account.h"
#include "dbyname/logsink.h"
#include "platform/crypto.h"
#include "platform/registry.h"
#include "support/registry_scratch.h"
#include "rpcem/usrvliteex.h"

namespace {

namespace reg = zvk::platform::registry;
using Bytes = std::vector<std::uint8_t>;

// The key under which Save puts account Work of program Prog.
constexpr const char* kKey = "Software\\Orvik\\Accounts\\Prog\\Work";

// Collects the account log lines for each test; TearDown clears the sink so later code never
// writes into a destroyed fixture's vector.
class Accounts : public testing::Test {
protected:
    void SetUp() override
    {
        zvk::dbyname::setLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override { zvk::dbyname::setLogSink({}); }

    // Reads the store fresh from its file, so it sees what is on disk and not what an account
    // object holds.
    reg::Hive stored() const
    {
        reg::Hive hive;
        EXPECT_EQ(reg::RegistryStore(scratch.file()).read(hive), reg::kOk);
        return hive;
    }
    // Writes one value directly, without the account class, to set up foreign or damaged values.
    void store(const std::string& path, const std::string& name, std::uint32_t type, const Bytes& data)
    {
        ASSERT_EQ(reg::RegistryStore(scratch.file()).update([&](reg::Hive& h) {
            return h.setValue(path, name, type, data.data(), data.size());
        }),
                  reg::kOk);
    }
    // Lists the value names of one key in stored order; the path must match exactly.
    std::vector<std::string> valueNames(const std::string& path) const
    {
        std::vector<std::string> names;
        const reg::Hive hive = stored();
        for (const reg::Key& k : hive.keys())
            if (k.path == path)
                for (const reg::Value& v : k.values)
                    names.push_back(v.name);
        return names;
    }

    zvk::test::ScratchRegistry scratch;
    std::vector<std::string> log;
};

// The buffer before encipherment, written from its layout.
Bytes plainBuffer(const std::string& password)
{
    const std::size_t n = password.size();
    Bytes b(std::max<std::size_t>(64, 2 * n));
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i % 255);
    b[0] = static_cast<std::uint8_t>(n);
    unsigned check = 0;
    for (std::size_t i = 0; i < n; ++i) {
        b[2 * i + 1] = static_cast<std::uint8_t>(password[i]);
        check = (check / 2 + static_cast<std::uint8_t>(password[i])) % 256;
    }
    b[2] = static_cast<std::uint8_t>(check);
    return b;
}

TEST_F(Accounts, PasswordsRoundTripThroughTheirBuffer)
{
    // The lengths cover empty, the 64-byte minimum (32 * 2 = 64), growth past it (40 gives 80) and
    // 255, the longest accepted.
    for (const std::size_t n : {0u, 3u, 31u, 32u, 40u, 255u}) {
        std::string password;
        for (std::size_t i = 0; i < n; ++i)
            password += static_cast<char>('!' + (i * 7) % 90);
        ucAccount account;
        // 0 means the password was taken.
        ASSERT_EQ(account.SetPassword(password), 0u) << n;
        EXPECT_EQ(account.GetNoCrypto(), 0);
        EXPECT_TRUE(account.IsChanged());
        EXPECT_EQ(account.GetPassword(), password) << n;
        EXPECT_TRUE(account.CheckPassword(password.c_str()));
        EXPECT_FALSE(account.CheckPassword((password + "x").c_str()));

        Bytes buffer = account.GetPasswordBuffer();
        EXPECT_EQ(buffer.size(), std::max<std::size_t>(64, 2 * n)) << n;
        EXPECT_NE(buffer, plainBuffer(password)); // enciphered
        // Deciphering in place restores the exact layout plainBuffer builds.
        ucAccount::Decipher(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        EXPECT_EQ(buffer, plainBuffer(password)) << n;
    }
}

TEST_F(Accounts, BufferSizesFollowTheLength)
{
    ucAccount account;
    account.SetPassword("abc");
    // 3 characters stay at the 64-byte minimum, while 40 needs 2 * 40 = 80.
    EXPECT_EQ(account.GetPasswordBuffer().size(), 64u);
    account.SetPassword(std::string(40, 'p'));
    EXPECT_EQ(account.GetPasswordBuffer().size(), 80u);
}

TEST_F(Accounts, PasswordOf256BytesIsRefusedAndNothingStored)
{
    ucAccount account;
    ASSERT_EQ(account.SetPassword("kept"), 0u);
    const Bytes before = account.GetPasswordBuffer();
    // A 256-byte password returns 87, and the earlier buffer and password stay as they were.
    EXPECT_EQ(account.SetPassword(std::string(256, 'x')), 87u);
    EXPECT_EQ(account.GetPasswordBuffer(), before);
    EXPECT_EQ(account.GetPassword(), "kept");
}

TEST_F(Accounts, CipherIsOneKeystreamRestartedPerCall)
{
    Bytes data(100, 0);
    // Enciphering zeros exposes the keystream itself.
    ucAccount::Encipher(data.data(), 100);
    Bytes again(100, 0);
    ucAccount::Encipher(again.data(), 50);
    ucAccount::Encipher(again.data() + 50, 50);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 50, again.begin()));
    // Two 50-byte calls give the first 50 bytes twice, so the keystream starts over on each call.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 50, again.begin() + 50)); // restarted
    EXPECT_NE(data, Bytes(100, 0));
    ucAccount::Decipher(data.data(), 100);
    EXPECT_EQ(data, Bytes(100, 0));
}

TEST_F(Accounts, DamagedPasswordValuesReadEmpty)
{
    struct Case {
        const char* what;
        Bytes plain; // enciphered before it is stored
    };
    // Flipping one bit of the check byte must make the password read empty.
    Bytes badCheck = plainBuffer("secret");
    badCheck[2] ^= 1;
    Bytes countBeyond = plainBuffer("secret");
    // A count of 33 needs 66 bytes, but the buffer has 64.
    countBeyond[0] = 33; // 66 bytes needed, 64 there
    // Also covers buffers too short to hold the length and check bytes.
    const Case cases[] = {
        {"check byte", badCheck},
        {"count beyond the buffer", countBeyond},
        {"one byte", Bytes{1}},
        {"two bytes", Bytes{0, 0}},
    };
    for (const Case& c : cases) {
        Bytes enciphered = c.plain;
        ucAccount::Encipher(enciphered.data(), static_cast<std::uint32_t>(enciphered.size()));
        // Save Password set to 1 makes loading read the Password value.
        store(kKey, "Save Password", reg::kRegBinary, {1});
        store(kKey, "Password", reg::kRegBinary, enciphered);
        // A final argument of true loads the account while constructing it.
        ucNamedAccount account("Prog", "Work", nullptr, nullptr, nullptr, true);
        // The stored buffer is kept as read even when its content fails the checks.
        EXPECT_EQ(account.GetPasswordBuffer(), enciphered) << c.what;
        EXPECT_EQ(account.GetPassword(), "") << c.what;
    }
}

TEST_F(Accounts, PlainPasswordsStoredWithoutCipherAreRead)
{
    store(kKey, "Save Password", reg::kRegBinary, {1});
    // NoCrypto Password set to 1 makes the Password value plain text, read without deciphering or
    // the buffer layout.
    store(kKey, "NoCrypto Password", reg::kRegBinary, {1});
    store(kKey, "Password", reg::kRegBinary, {'p', 'l', 'a', 'i', 'n'});
    ucNamedAccount account("Prog", "Work", nullptr, nullptr, nullptr, true);
    EXPECT_EQ(account.GetNoCrypto(), 1);
    EXPECT_EQ(account.GetPassword(), "plain");
}

TEST_F(Accounts, SaveWritesEveryValueInOrderAndLoadReadsThemBack)
{
    // The arguments are program, name, server, user, password, IP address, port and login type, as
    // the getters below read them back.
    ucNamedAccount saved("Prog", "Work", "alias", "ivan", "пароль", 0xC0A80001u, 65535, 1);
    saved.SetDescription("Рабочая");
    saved.SetSavePassword(1);
    saved.SetAutoLogin(1);
    saved.Save();
    EXPECT_FALSE(saved.IsChanged());
    // Save Password comes first and Password last.
    EXPECT_EQ(valueNames(kKey),
              (std::vector<std::string>{"Save Password", "Auto Login", "Description", "Server", "User",
                                        "NoCrypto Password", "IP Adress", "Port", "Type Login", "Password"}));
    reg::Value v;
    const reg::Hive hive = stored();
    ASSERT_EQ(hive.queryValue(kKey, "IP Adress", v), reg::kOk);
    EXPECT_EQ(v.type, reg::kRegDword);
    // The address is stored as a little-endian DWORD: 0xC0A80001 gives 01 00 A8 C0.
    EXPECT_EQ(v.data, (Bytes{0x01, 0x00, 0xA8, 0xC0}));
    ASSERT_EQ(hive.queryValue(kKey, "Port", v), reg::kOk);
    EXPECT_EQ(v.type, reg::kRegBinary);
    // The port is 2 binary bytes: 65535 gives FF FF.
    EXPECT_EQ(v.data, (Bytes{0xFF, 0xFF}));
    ASSERT_EQ(hive.queryValue(kKey, "Server", v), reg::kOk);
    EXPECT_EQ(v.type, reg::kRegSz);
    EXPECT_EQ(v.data, (Bytes{'a', 'l', 'i', 'a', 's'})); // no terminator

    // Key and value names are found without regard to case.
    ucNamedAccount loaded("PROG", "work", nullptr, nullptr, nullptr, true);
    // log.front() is evaluated only when the expectation fails, that is when log holds a line.
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(loaded.GetServer(), "alias");
    EXPECT_EQ(loaded.GetUser(), "ivan");
    EXPECT_EQ(loaded.GetDescription(), "Рабочая");
    EXPECT_EQ(loaded.GetIPAddress(), 0xC0A80001u);
    EXPECT_EQ(loaded.GetPort(), 65535);
    EXPECT_EQ(loaded.GetTypeLogin(), 1);
    EXPECT_EQ(loaded.GetSavePassword(), 1);
    EXPECT_EQ(loaded.GetAutoLogin(), 1);
    EXPECT_EQ(loaded.GetPassword(), "пароль");
}

TEST_F(Accounts, EmptyDescriptionLeavesTheStoredOneAndMissingValuesKeepMembers)
{
    ucNamedAccount first("Prog", "Work", "alias", "ivan", nullptr);
    first.SetDescription("old");
    first.Save();
    ucNamedAccount second("Prog", "Work", "alias", "ivan", nullptr);
    // An empty description is not written, so the stored "old" survives.
    second.Save();
    ucNamedAccount loaded("Prog", "Work", nullptr, nullptr, nullptr, true);
    EXPECT_EQ(loaded.GetDescription(), "old");

    // A missing value leaves the member, and marks the object changed when
    // the member was not empty.
    ucNamedAccount other("Prog", "Other", nullptr, nullptr, nullptr);
    other.Save();
    ucNamedAccount reader("Prog", "Other", "kept-server", "kept-user", nullptr);
    // The values this Load finds missing leave the members set by the constructor.
    reader.Load();
    EXPECT_EQ(reader.GetServer(), "kept-server");
    EXPECT_EQ(reader.GetUser(), "kept-user");
}

TEST_F(Accounts, WithoutSavePasswordThePasswordIsNeitherWrittenNorReadAndAnOldOneGoes)
{
    ucNamedAccount account("Prog", "Work", "alias", "ivan", "secret");
    account.SetSavePassword(1);
    account.Save();
    // Password is the last value Save writes.
    ASSERT_EQ(valueNames(kKey).back(), "Password");

    account.SetSavePassword(0);
    // Saving with the flag off also removes the Password value written before.
    account.Save();
    for (const std::string& name : valueNames(kKey))
        EXPECT_NE(name, "Password");

    store(kKey, "Password", reg::kRegBinary, Bytes(64, 7));
    ucNamedAccount loaded("Prog", "Work", nullptr, nullptr, "mine", true);
    // With Save Password off the stored Password is not read, so the constructor's "mine" remains.
    EXPECT_EQ(loaded.GetPassword(), "mine");
}

TEST_F(Accounts, ValuesOfAForeignTypeOrSizeStopTheLoadWithStatus87)
{
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes data;
    };
    // An address stored as text or with 3 or 8 bytes, and a port of 4 or 1 bytes or stored as a
    // DWORD.
    const Case cases[] = {
        {"IP Adress", reg::kRegSz, {1, 2, 3, 4}},
        {"IP Adress", reg::kRegDword, {1, 2, 3}},
        {"IP Adress", reg::kRegDword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Port", reg::kRegBinary, {1, 2, 3, 4}},
        {"Port", reg::kRegBinary, {1}},
        {"Port", reg::kRegDword, {1, 2}},
    };
    for (const Case& c : cases) {
        // The store is reset to a bare header, so each case starts from an empty store.
        scratch.write("zvk-registry 1\n");
        ucNamedAccount saved("Prog", "Work", "alias", "ivan", nullptr, 0x01020304u, 80, 1);
        saved.Save();
        store(kKey, c.name, c.type, c.data);
        log.clear();
        ucNamedAccount loaded("Prog", "Work", nullptr, nullptr, nullptr);
        loaded.Load();
        ASSERT_EQ(log.size(), 1u) << c.name;
        // rfind at position 0 checks that the line starts with the message.
        EXPECT_EQ(log[0].rfind("ucAccount::Load - Error while load account \"", 0), 0u) << log[0];
        // Load stops at the bad value: Server is read before IP Adress and Port, Type Login after
        // both. IP Adress keeps its saved value only in the Port cases.
        EXPECT_EQ(loaded.GetServer(), "alias"); // read before the failure
        EXPECT_EQ(loaded.GetTypeLogin(), 0);    // never reached
        if (std::string(c.name) == "Port") {
            EXPECT_EQ(loaded.GetIPAddress(), 0x01020304u);
        }
    }
    // A text stored as text with variables counts as text.
    store(kKey, "Server", reg::kRegExpandSz, {'x'});
    // A value of the expand-string type is read as text too.
    ucNamedAccount loaded("Prog", "Work", nullptr, nullptr, nullptr, true);
    EXPECT_EQ(loaded.GetServer(), "x");
}

TEST_F(Accounts, Titles)
{
    struct Case {
        const char* program;
        const char* name;
        const char* user;
        const char* server;
        const char* account;
        const char* named;
    };
    // The account title is user@server:program, and the named title puts name: in front. An empty
    // program drops :program, an empty user is replaced by a placeholder, and an empty name is
    // replaced by ip:port.
    const Case cases[] = {
        {"Prog", "Work", "ivan", "alias", "ivan@alias:Prog", "Work:ivan@alias:Prog"},
        {"", "Work", "ivan", "alias", "ivan@alias", "Work:ivan@alias"},
        {"Prog", "", "", "alias", "<Пользователь не указан>@alias:Prog",
         "10.0.0.2:65535:<Пользователь не указан>@alias:Prog"},
        {"", "", "", "", "<Пользователь не указан>@", "10.0.0.2:65535:<Пользователь не указан>@"},
    };
    for (const Case& c : cases) {
        ucNamedAccount named(c.program, c.name, c.server, c.user, nullptr, 0x0A000002u, 65535, 0);
        const ucAccount& plain = named;
        // The qualified call gives the base title; the plain call through the base reference gives
        // the named one.
        EXPECT_EQ(plain.ucAccount::GetTitle(), c.account);
        EXPECT_EQ(plain.GetTitle(), c.named); // the named form through the account
    }
    ucNamedAccount zero;
    // A default account has address 0 and port 0.
    EXPECT_EQ(zero.GetAddressText(), "0.0.0.0:0");
}

TEST_F(Accounts, EraseRemovesOneAccountAndRefusesAnAccountWithoutProgram)
{
    ucNamedAccount("Prog", "Work", "a", "u", nullptr).Save();
    ucNamedAccount("Prog", "Home", "a", "u", nullptr).Save();
    ucNamedAccount("Other", "X", "a", "u", nullptr).Save();
    ucAccount program("Prog", nullptr, nullptr, nullptr);
    // Subkeys come back in the order they were saved, and the Other program's account is not among
    // them.
    EXPECT_EQ(program.AllSubKeys(), (std::vector<std::string>{"Work", "Home"}));

    ucNamedAccount("Prog", "Work", nullptr, nullptr, nullptr).Erase();
    EXPECT_EQ(program.AllSubKeys(), (std::vector<std::string>{"Home"}));

    // Erase without a program would reach every program's accounts, so it throws code 87 and the
    // file stays byte for byte as it was.
    const std::string before = scratch.text();
    ucAccount noProgram;
    try {
        noProgram.Erase();
        ADD_FAILURE() << "erased every account";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetType(), CUsrvLiteEx::kWindows);
        EXPECT_EQ(e.GetCode(), 87);
        EXPECT_EQ(e.GetFunction(), "ucRegistry::Erase");
        EXPECT_EQ(e.GetFile(), "dbyname\\registry");
    }
    EXPECT_EQ(scratch.text(), before);
    // An unknown program gives an empty list instead of throwing.
    EXPECT_TRUE(ucAccount("Nothing", nullptr, nullptr, nullptr).AllSubKeys().empty());
}

TEST_F(Accounts, OneSaveIsOneTransaction)
{
    ucNamedAccount account("Prog", "Work", "alias", "ivan", nullptr);
    account.Save();
    const std::string before = scratch.text();
    // The description is too large for the store: nothing of the save lands.
    account.SetServer("changed");
    // Larger than the store accepts; since one Save is one update, the new server is not stored
    // either.
    account.SetDescription(std::string(reg::kMaxValueData + 1, 'd').c_str());
    try {
        account.Save();
        ADD_FAILURE() << "saved";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetCode(), 87);
        EXPECT_EQ(e.GetFunction(), "ucRegistry::SaveValue");
    }
    EXPECT_EQ(scratch.text(), before);
}

TEST_F(Accounts, CorruptStoreSurvivesUntouched)
{
    // A store whose last line the reader rejects.
    const std::string damaged = "zvk-registry 1\nkey Software\nkey Software\\Orvik\nvalue 3 zz x\n";
    scratch.write(damaged);
    ucNamedAccount account("Prog", "Work", "alias", "ivan", nullptr);
    try {
        account.Save();
        ADD_FAILURE() << "saved";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetCode(), 1015);
    }
    // Erase and AllSubKeys throw on the damaged store as Save does.
    EXPECT_THROW(account.Erase(), CUsrvLiteEx);
    EXPECT_THROW(account.AllSubKeys(), CUsrvLiteEx);
    // Load does not throw; it logs one line, keeps the members and leaves the file unchanged.
    account.Load();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(account.GetServer(), "alias");
    EXPECT_EQ(scratch.text(), damaged);
}

// A store with no place to be written stores nothing: Save fails with the
// store's status instead of reporting success (2 stays "value or key not
// there", so a store without a place answers 3, path not found).
TEST_F(Accounts, SaveFailsWhenTheStoreCannotBeWritten)
{
    struct Case {
        const char* name;
        // Each case points the store at a place that cannot be written; code is the status Save
        // must throw.
        std::function<void(const zvk::test::ScratchDir& dir)> place; // sets the store's location
        int code;
    } cases[] = {
        {"a link to a missing folder where the store's folder belongs",
         [](const zvk::test::ScratchDir& dir) {
             // The link points at a folder that does not exist.
             ASSERT_EQ(::symlink(dir.file("gone/deeper").c_str(), dir.file("link").c_str()), 0);
             ::setenv("ZVK_REGISTRY", dir.file("link/registry").c_str(), 1);
         },
         3},
        {"a file where the store's folder belongs",
         [](const zvk::test::ScratchDir& dir) {
             dir.write("file", "x");
             ::setenv("ZVK_REGISTRY", dir.file("file/registry").c_str(), 1);
         },
         5},
        // Without ZVK_REGISTRY the store lies under the config folder (a
        // missing HOME falls back to the password database's home, so
        // "no location at all" cannot happen for a real user).
        {"a file where the config folder belongs",
         [](const zvk::test::ScratchDir& dir) {
             dir.write("file", "x");
             ::unsetenv("ZVK_REGISTRY");
             ::setenv("XDG_CONFIG_HOME", dir.file("file").c_str(), 1);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvk::test::ScratchDir dir;
        c.place(dir);
        // Never the user's own store.
        const std::string where = reg::RegistryStore::defaultPath();
        if (!where.empty() && where.rfind(dir.path(), 0) != 0) {
            ADD_FAILURE() << "the store would be " << where;
            continue;
        }
        ucNamedAccount account("Prog", "Work", "alias", "ivan", "secret");
        try {
            account.Save();
            ADD_FAILURE() << "saved";
        } catch (const CUsrvLiteEx& e) {
            EXPECT_EQ(e.GetType(), CUsrvLiteEx::kWindows);
            EXPECT_EQ(e.GetCode(), c.code);
            EXPECT_EQ(e.GetFunction(), "ucRegistry::SaveValue");
        }
        // One value on its own fails the same way.
        EXPECT_THROW(account.SaveValue("Extra", reg::kRegSz, "v", 1), CUsrvLiteEx);
    }
}

TEST_F(Accounts, CopiesCarryThePasswordEnciphered)
{
    ucNamedAccount source("Prog", "Work", "alias", "ivan", "secret", 0x7F000001u, 7000, 1);
    source.SetDescription("d");
    // The copy can still read the password, so the enciphered buffer is carried over.
    ucNamedAccount copy(source);
    EXPECT_EQ(copy.GetName(), "Work");
    EXPECT_EQ(copy.GetPassword(), "secret");
    EXPECT_EQ(copy.GetAddressText(), "127.0.0.1:7000");
    ucNamedAccount assigned;
    assigned = source;
    EXPECT_EQ(assigned.GetTitle(), source.GetTitle());
    EXPECT_EQ(assigned.GetDescription(), "d");
    EXPECT_TRUE(assigned.CheckPassword("secret"));

    // The string form always stores the password, an empty one included.
    ucAccount empty(std::string("P"), std::string("s"), std::string("u"), std::string());
    // The string constructor stores a 64-byte buffer even for an empty password, while the
    // char-pointer form with "" stores none.
    EXPECT_EQ(empty.GetPasswordBuffer().size(), 64u);
    ucAccount none("P", "s", "u", "");
    EXPECT_TRUE(none.GetPasswordBuffer().empty());
}

TEST_F(Accounts, SingleValuesAndTheChangedFlagOfAMissingValue)
{
    ucNamedAccount account("Prog", "Work", nullptr, nullptr, nullptr);
    account.SaveValue("Extra", reg::kRegSz, "abc", 3);
    std::vector<std::uint8_t> v{'o', 'l', 'd'};
    std::uint32_t size = 3;
    // The name is matched without regard to case. A successful load clears the changed flag and
    // replaces the vector's contents.
    EXPECT_TRUE(account.LoadValue("EXTRA", reg::kRegSz, v, &size));
    EXPECT_EQ(v, (Bytes{'a', 'b', 'c'}));
    EXPECT_FALSE(account.IsChanged());

    // Missing: the vector stays; changed when the size passed in was not 0.
    EXPECT_FALSE(account.LoadValue("Missing", reg::kRegSz, v, &size));
    EXPECT_EQ(v, (Bytes{'a', 'b', 'c'}));
    // A missing value sets the changed flag when *size was not 0 and clears it when *size was 0.
    EXPECT_TRUE(account.IsChanged());
    size = 0;
    EXPECT_FALSE(account.LoadValue("Missing", reg::kRegSz, v, &size));
    EXPECT_FALSE(account.IsChanged());
    // A program with no stored accounts returns false instead of throwing.
    EXPECT_FALSE(ucNamedAccount("None", "x", nullptr, nullptr, nullptr).LoadValue("Extra", reg::kRegSz, v, &size));

    try {
        // Asking for a type other than the stored one throws 87.
        account.LoadValue("Extra", reg::kRegBinary, v, &size);
        ADD_FAILURE() << "a text read as bytes";
    } catch (const CUsrvLiteEx& e) {
        EXPECT_EQ(e.GetCode(), 87);
        EXPECT_EQ(e.GetFunction(), "ucRegistry::LoadValue");
    }
}

// Values of every size round-trip, one at a time or in one Save, and each
// change goes to the store $ZVK_REGISTRY names at that moment, its folder
// made and its lock file beside it.
TEST_F(Accounts, ValuesOfEverySizeGoToTheStoreTheEnvironmentNamesNow)
{
    ucNamedAccount account("Prog", "Work", "server", "user", "secret", 0x7F000001u, 7000, 1);
    // Sizes on either side of 255 and 256, plus one large value.
    for (const std::size_t size : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{3000}}) {
        SCOPED_TRACE(size);
        Bytes big(size);
        for (std::size_t i = 0; i < size; ++i)
            big[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // Value names vary in length with size % 200: 1, 55, 56 and 0 extra characters.
        const std::string name = "Value " + std::string(size % 200, 'v');
        account.SaveValue(name.c_str(), reg::kRegBinary, big.data(), static_cast<std::uint32_t>(size));
        Bytes back;
        std::uint32_t got = 0;
        ASSERT_TRUE(account.LoadValue(name.c_str(), reg::kRegBinary, back, &got));
        EXPECT_EQ(back, big);

        account.SetDescription(std::string(size, 'd').c_str());
        account.SetSavePassword(1);
        account.Save();
        ucNamedAccount loaded("Prog", "Work", nullptr, nullptr, nullptr, true);
        EXPECT_EQ(loaded.GetDescription(), std::string(size, 'd'));
        EXPECT_EQ(loaded.GetServer(), "server");
        EXPECT_EQ(loaded.GetPassword(), "secret");
        EXPECT_EQ(loaded.GetPort(), 7000);
    }
    EXPECT_TRUE(log.empty()) << log.front();

    const std::string first = scratch.file();
    const std::string firstText = scratch.text();
    // The second store lies in folders that do not exist yet, so Save must create them.
    const std::string second = std::filesystem::path(first).parent_path().string() + "/other/deeper/registry";
    ::setenv("ZVK_REGISTRY", second.c_str(), 1);
    account.SetPort(8000);
    account.Save();
    // The lock file sits beside the store it guards.
    EXPECT_TRUE(std::filesystem::is_regular_file(second + ".lock"));
    EXPECT_EQ(ucNamedAccount("Prog", "Work", nullptr, nullptr, nullptr, true).GetPort(), 8000);
    EXPECT_EQ(scratch.text(), firstText); // the first store is left as it was

    ::setenv("ZVK_REGISTRY", first.c_str(), 1);
    EXPECT_EQ(ucNamedAccount("Prog", "Work", nullptr, nullptr, nullptr, true).GetPort(), 7000);
    account.SetPort(9000);
    account.Save();
    EXPECT_EQ(ucNamedAccount("Prog", "Work", nullptr, nullptr, nullptr, true).GetPort(), 9000);
    ::setenv("ZVK_REGISTRY", second.c_str(), 1);
    EXPECT_EQ(ucNamedAccount("Prog", "Work", nullptr, nullptr, nullptr, true).GetPort(), 8000);
    ::setenv("ZVK_REGISTRY", first.c_str(), 1);
}

TEST_F(Accounts, TwoProcessesSavingAtOnceKeepBoth)
{
    // Each child saves 15 accounts under its own program into the one shared store.
    constexpr int kEach = 15;
    std::vector<pid_t> children;
    for (const char* program : {"First", "Second"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports failures through its exit status. _exit ends it without running the
        // atexit handlers and static destructors of its copy of the test process.
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < kEach; ++i) {
                try {
                    ucNamedAccount(program, ("n" + std::to_string(i)).c_str(), "alias", "user", nullptr).Save();
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Both children must exit normally with status 0, meaning none of their saves threw.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each program holds all 15 of its accounts, so neither process's saves overwrote the other's.
    for (const char* program : {"First", "Second"})
        EXPECT_EQ(ucAccount(program, nullptr, nullptr, nullptr).AllSubKeys().size(), std::size_t{kEach}) << program;
}

} // namespace
