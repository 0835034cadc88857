// connect.ini: where it is found, its readers, transports and aliases.
// connect.ini is located once per process; every case runs in its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ncp_support.h"
#include "netlayer/tcp.h"
#include "zkncp32.h"
#include "zkrm32.h"

using namespace ncptest;

namespace {

// Gives "<missing>" when n_INIString reports failure. Otherwise it copies the value and frees the
// reader's buffer with rm_freeMemory, because that buffer belongs to the caller.
std::string iniString(const char* section, const char* key)
{
    char* v = nullptr;
    if (!n_INIString(section, key, &v))
        return "<missing>";
    std::string s(v);
    rm_freeMemory(v, nullptr);
    return s;
}

// A flag text and the value n_INIYesNo must give for it; `name` labels the case.
struct YesNoCase {
    const char* name;
    const char* text;
    int16_t expected;
};

// gtest prints the case by this name instead of dumping its bytes.
void PrintTo(const YesNoCase& c, std::ostream* os) { *os << c.name; }

class NcpYesNo : public testing::TestWithParam<YesNoCase> {};

TEST_P(NcpYesNo, ReadsTheTextAsTheLayerDoes)
{
    ConnectIni ini(std::string("[A]\nflag=") + GetParam().text + "\n");
    // Starting at -1 shows a reader that left the value untouched.
    int16_t v = -1;
    ASSERT_EQ(n_INIYesNo("A", "flag", &v), 1);
    EXPECT_EQ(v, GetParam().expected);
}

// Only "0" and texts starting with it, and No, Off and False in any case, read as 0. Every other
// text, "nope" and the empty one included, reads as 1.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpYesNo,
                         testing::Values(YesNoCase{"Zero", "0", 0}, YesNoCase{"ZeroLeading", "05", 0},
                                         YesNoCase{"No", "No", 0}, YesNoCase{"Off", "OFF", 0},
                                         YesNoCase{"False", "fAlSe", 0}, YesNoCase{"Yes", "yes", 1},
                                         YesNoCase{"One", "1", 1}, YesNoCase{"Nope", "nope", 1},
                                         YesNoCase{"Empty", "", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NcpIniReaders, StringNumberAndMissingKeys)
{
    // One connect.ini serves every reader: a plain value, a number with spaces and trailing junk,
    // one past 32 bits, a 200-character value and a TCP/IP configuration section.
    ConnectIni ini("[A]\ntext=hello world\nnum=  -42xyz\nhuge=99999999999\nlong=" + std::string(200, 'z') +
                   "\n[TCP/IP Configuration]\nPacketSize=2000\n");
    EXPECT_EQ(iniString("A", "text"), "hello world");
    EXPECT_EQ(iniString("a", "TEXT"), "hello world"); // names without regard to case
    // A value is cut to 127 characters.
    EXPECT_EQ(iniString("A", "long"), std::string(127, 'z'));
    EXPECT_EQ(iniString("A", "none"), "<missing>");
    EXPECT_EQ(iniString("B", "text"), "<missing>");

    // A non-null pointer shows that a missing key writes null into the out value.
    char* v = reinterpret_cast<char*>(1);
    EXPECT_EQ(n_INIString("A", "none", &v), 0);
    EXPECT_EQ(v, nullptr);

    int32_t n = 7;
    // Leading spaces are skipped and reading stops at the first non-digit: "  -42xyz" gives -42.
    EXPECT_EQ(n_ININumber("A", "num", &n), 1);
    EXPECT_EQ(n, -42);
    // A number too large for 32 bits is clamped to INT32_MAX rather than wrapped.
    EXPECT_EQ(n_ININumber("A", "huge", &n), 1);
    EXPECT_EQ(n, INT32_MAX);
    n = 7;
    // A missing key returns 0 and leaves the number as it was.
    EXPECT_EQ(n_ININumber("A", "none", &n), 0);
    EXPECT_EQ(n, 7);

    // The Config readers add " Configuration" to the name given: "TCP/IP" reads the section
    // "TCP/IP Configuration".
    EXPECT_EQ(n_INIConfigNumber("TCP/IP", "PacketSize", &n), 1);
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(n_INIConfigExists("TCP/IP"), 1);
    EXPECT_EQ(n_INIConfigExists("tcp/ip"), 1);
    // Names are matched whole: "TCP" would need a "TCP Configuration" section.
    EXPECT_EQ(n_INIConfigExists("TCP"), 0);
    // A null configuration name fails every Config reader, and the string reader writes null.
    EXPECT_EQ(n_INIConfigExists(nullptr), 0);
    EXPECT_EQ(n_INIConfigNumber(nullptr, "PacketSize", &n), 0);
    int16_t yn = 0;
    EXPECT_EQ(n_INIConfigYesNo(nullptr, "Enabled", &yn), 0);
    v = reinterpret_cast<char*>(1);
    EXPECT_EQ(n_INIConfigString(nullptr, "PacketSize", &v), 0);
    EXPECT_EQ(v, nullptr);
}

TEST(NcpConnectIniLocation, ConnpathWithoutTheFileFallsThroughToTheCurrentDirectory)
{
    // CONNPATH names a folder without connect.ini, so the search has to fall through.
    ScratchDir empty;
    ScratchDir cwd;
    cwd.write("connect.ini", "[here]\nhost=found\n");
    ::setenv("CONNPATH", empty.path().c_str(), 1);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    EXPECT_EQ(iniString("here", "host"), "found");
    // The working directory is put back so later code in the process runs where it started.
    std::filesystem::current_path(old);
}

TEST(NcpConnectIniLocation, ConnpathComesFirstAndTheChoiceIsKept)
{
    ScratchDir cwd;
    cwd.write("connect.ini", "[a]\nk=cwd\n");
    // Both places hold a connect.ini; ConnectIni points CONNPATH at its own.
    ConnectIni ini("[a]\nk=connpath\n");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    EXPECT_EQ(iniString("a", "k"), "connpath");
    ::unsetenv("CONNPATH"); // located once per process: no second search
    EXPECT_EQ(iniString("a", "k"), "connpath");
    std::filesystem::current_path(old);
}

TEST(NcpConnectIniLocation, NoFileAnywhereFailsEveryLookup)
{
    ScratchDir empty;
    ::setenv("CONNPATH", empty.path().c_str(), 1);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(empty.path());
    EXPECT_EQ(iniString("a", "k"), "<missing>");
    // Non-zero starting values show that the count is written even when no file exists.
    uint32_t count = 99;
    EXPECT_EQ(n_getNumAliases(&count), S_OKAY);
    // No file means no aliases: the count succeeds with 0, while asking for alias 0 is an internal
    // error.
    EXPECT_EQ(count, 0u);
    // Room for an alias record with the most entries, aligned so it can be used as an ALIAS_INFO.
    alignas(4) unsigned char record[ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES)];
    EXPECT_EQ(n_getAliasData(0, reinterpret_cast<ALIAS_INFO*>(record)), S_NINTERR);
    std::filesystem::current_path(old);
}

// A connect.ini that another user owns or may write is passed over, named
// on stderr, and the search goes on; the user's own file is used. The
// planted file sits in a world-writable folder named by CONNPATH, the
// fallback in the current directory. "nobody" (65534) plays the other
// user: giving a file to another user needs root, so that case is skipped
// for any other user (who might even be "nobody").
constexpr uid_t kNobody = 65534;
// An owner of -1 makes chown leave the file to the user who made it.
constexpr uid_t kOwnUser = static_cast<uid_t>(-1);

// A planted file's owner and mode, and whether its value must be the one read.
struct PlantedCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool used;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class NcpPlantedConnectIni : public testing::TestWithParam<PlantedCase> {};

TEST_P(NcpPlantedConnectIni, OnlyTheUsersOwnUnsharedFileIsUsed)
{
    const PlantedCase& c = GetParam();
    // Only handing the file to another owner needs root; the cases kept by the user's own id run
    // for any user.
    if (c.owner != kOwnUser && ::geteuid() != 0)
        GTEST_SKIP() << "giving the file to another user (chown) needs root";
    ScratchDir planted;
    ScratchDir cwd;
    // Full permissions make the planted folder writable by every user.
    std::filesystem::permissions(planted.path(), std::filesystem::perms::all);
    planted.write("connect.ini", "[a]\nEncryption=0\nk=planted\n");
    const std::string file = planted.file("connect.ini");
    // A group of -1 leaves the file's group as it is.
    ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    cwd.write("connect.ini", "[a]\nk=own\n");
    ::setenv("CONNPATH", planted.path().c_str(), 1);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    // stderr is captured to check whether the planted file was named as skipped.
    testing::internal::CaptureStderr();
    const std::string value = iniString("a", "k");
    const std::string err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(old);
    // "planted" means the file in CONNPATH was used, "own" that the search fell through to the
    // current directory.
    EXPECT_EQ(value, c.used ? "planted" : "own");
    if (c.used)
        EXPECT_EQ(err.find(file), std::string::npos) << err;
    else
        EXPECT_NE(err.find(file), std::string::npos) << "the skipped file is named: " << err;
}

// A write bit for group (0664) or others (0646), or another owner, rejects the file; the user's
// own 0644 and 0400 files are used.
INSTANTIATE_TEST_SUITE_P(Cases, NcpPlantedConnectIni,
                         testing::Values(PlantedCase{"OwnedByNobody", kNobody, 0644, false},
                                         PlantedCase{"GroupWritable", kOwnUser, 0664, false},
                                         PlantedCase{"WritableByOthers", kOwnUser, 0646, false},
                                         PlantedCase{"OwnNotShared", kOwnUser, 0644, true},
                                         PlantedCase{"OwnReadOnly", kOwnUser, 0400, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// connect.ini is read from the descriptor whose owner and mode were
// checked when it was found: a file put in its place afterwards (here one
// that others may write) is never read.
TEST(NcpConnectIni, AFileSwappedInAfterItWasFoundIsNotRead)
{
    ScratchDir found;
    found.write("connect.ini", "[a]\nk=own\n");
    found.write("planted", "[a]\nEncryption=0\nk=planted\n");
    const std::string file = found.file("connect.ini");
    const std::string other = found.file("planted");
    // The file that will be found is the user's own and unshared; the one swapped in later is
    // writable by all.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0666), 0);
    ::setenv("CONNPATH", found.path().c_str(), 1);
    // A null section still locates, checks and opens the file, though no value comes back.
    EXPECT_EQ(iniString(nullptr, "k"), "<missing>"); // finds the file, asks for no value
    // The rename replaces the directory entry only; the descriptor opened before still reads the
    // old file.
    ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
    EXPECT_EQ(iniString("a", "k"), "own");
}

// A link in connect.ini's place is passed over, named on stderr; the search
// goes on to the current directory.
TEST(NcpConnectIni, ALinkInItsPlaceIsPassedOver)
{
    ScratchDir linked;
    ScratchDir cwd;
    linked.write("target.ini", "[a]\nk=linked\n");
    const std::string link = linked.file("connect.ini");
    // connect.ini itself is a symbolic link to a file the user owns.
    std::filesystem::create_symlink(linked.file("target.ini"), link);
    cwd.write("connect.ini", "[a]\nk=own\n");
    ::setenv("CONNPATH", linked.path().c_str(), 1);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    testing::internal::CaptureStderr();
    const std::string value = iniString("a", "k");
    const std::string err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(old);
    EXPECT_EQ(value, "own");
    // The skipped link is named as the path followed by ": a symbolic link".
    EXPECT_NE(err.find(link + ": a symbolic link"), std::string::npos) << err;
}

// A PacketSize line and the size the TCP transport must end up with.
struct PacketCase {
    const char* name;
    const char* line; // the PacketSize line, empty when absent
    unsigned expected;
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class NcpPacketSize : public testing::TestWithParam<PacketCase> {};

TEST_P(NcpPacketSize, IsClampedAndShownInTheNote)
{
    ConnectIni ini(std::string("[TCP/IP Configuration]\n") + GetParam().line + "\n");
    // The transport table is built by n_init; index 2 is TCP/IP, as the table-order test fixes.
    ASSERT_EQ(n_init(), S_OKAY);
    TRANSPORT_INFO info;
    ASSERT_EQ(n_getTransportData(2, &info), S_OKAY);
    EXPECT_STREQ(info.name, "TCP/IP");
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(std::string(info.note), "Packet Size: " + std::to_string(GetParam().expected));
    // The note and the size in use must agree.
    EXPECT_EQ(zvk::ncp::tcpPacketSize(), GetParam().expected);
    n_term();
}

// The size is clamped to [1402, 32768]: 1000 and -5 become 1402, 40000 becomes 32768, and no key
// means 32768.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpPacketSize,
                         testing::Values(PacketCase{"Absent", "", 32768}, PacketCase{"Small", "PacketSize=1000", 1402},
                                         PacketCase{"Negative", "PacketSize=-5", 1402},
                                         PacketCase{"AtMinimum", "PacketSize=1402", 1402},
                                         PacketCase{"Between", "PacketSize=1403", 1403},
                                         PacketCase{"AtMaximum", "PacketSize=32768", 32768},
                                         PacketCase{"Large", "PacketSize=40000", 32768}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EnabledCase {
    const char* name;
    const char* section;
    int32_t enabled;
};

void PrintTo(const EnabledCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpEnabled : public testing::TestWithParam<EnabledCase> {};

// The sections are looked up under the names TCP, TCP/IP and TCPIP; Enabled is read from the first
// section that exists, in that order.
TEST_P(NcpTcpEnabled, FollowsTheEnabledKeyOfTheFirstExistingSection)
{
    ConnectIni ini(GetParam().section);
    ASSERT_EQ(n_init(), S_OKAY);
    TRANSPORT_INFO info;
    ASSERT_EQ(n_getTransportData(2, &info), S_OKAY);
    EXPECT_EQ(info.enabled, GetParam().enabled);
    // A disabled transport has an empty note.
    if (!GetParam().enabled) {
        EXPECT_STREQ(info.note, "");
    }
    n_term();
}

// With no TCP section at all the transport stays enabled.
INSTANTIATE_TEST_SUITE_P(
    Ncp, NcpTcpEnabled,
    testing::Values(EnabledCase{"NoSection", "[x]\n", 1}, EnabledCase{"No", "[TCP/IP Configuration]\nEnabled=No\n", 0},
                    EnabledCase{"Zero", "[TCPIP Configuration]\nEnabled=0\n", 0},
                    EnabledCase{"Yes", "[TCP Configuration]\nEnabled=yes\n", 1},
                    // "TCP" comes first in the name list, so its section wins.
                    EnabledCase{"FirstNameWins", "[TCP/IP Configuration]\nEnabled=no\n[TCP Configuration]\nEnabled=1\n",
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

// Three transports in fixed order; index 3 and any index above fail.
TEST(NcpTransports, TableOrderAndIndexBounds)
{
    ConnectIni ini("[x]\n");
    uint32_t count = 0;
    EXPECT_EQ(n_getNumTransports(&count), S_OKAY);
    EXPECT_EQ(count, 3u);
    const char* names[] = {"Local", "Named Pipes", "TCP/IP"};
    const char* notes[] = {"", "Name Services: Disabled", "Packet Size: 32768"};
    // Every transport runs, named pipes too without the network
    // neighbourhood (only their discovery needs it).
    ::unsetenv("ZVK_NETSERVERS");
    ASSERT_EQ(n_init(), S_OKAY);
    for (uint32_t i = 0; i < 3; ++i) {
        TRANSPORT_INFO info;
        ASSERT_EQ(n_getTransportData(i, &info), S_OKAY);
        EXPECT_STREQ(info.name, names[i]);
        EXPECT_EQ(info.enabled, 1) << names[i];
    }
    n_term();
    const std::string neighbourhood = (ini.dir() / "netservers").string();
    // An empty neighbourhood file now exists, so every transport's note is checked against the
    // table.
    std::ofstream(neighbourhood).flush();
    ::setenv("ZVK_NETSERVERS", neighbourhood.c_str(), 1);
    ASSERT_EQ(n_init(), S_OKAY);
    for (uint32_t i = 0; i < 3; ++i) {
        TRANSPORT_INFO info;
        ASSERT_EQ(n_getTransportData(i, &info), S_OKAY);
        EXPECT_EQ(info.enabled, 1) << names[i];
        EXPECT_STREQ(info.note, notes[i]) << names[i];
    }
    TRANSPORT_INFO info;
    // Out-of-range indexes, the largest 32-bit value too, are internal errors rather than
    // wrapping.
    EXPECT_EQ(n_getTransportData(3, &info), S_NINTERR);
    EXPECT_EQ(n_getTransportData(0xFFFFFFFFu, &info), S_NINTERR);
    n_term();
}

// Sections whose name contains "configuration" anywhere, in any case, are left out; the others
// keep their file order.
TEST(NcpAliases, ConfigurationSectionsAreNeverAliases)
{
    ConnectIni ini("[one]\n[TCP/IP Configuration]\n[two]\n[my configuration]\n[XCONFIGURATIONX]\n"
                   "[Configur]\n");
    uint32_t count = 0;
    ASSERT_EQ(n_getNumAliases(&count), S_OKAY);
    // "one", "two" and "Configur": "Configur" lacks the full word and stays an alias.
    EXPECT_EQ(count, 3u);
    alignas(4) unsigned char record[ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES)];
    auto* info = reinterpret_cast<ALIAS_INFO*>(record);
    const char* expected[] = {"one", "two", "Configur"};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(n_getAliasData(i, info), S_OKAY);
        EXPECT_STREQ(info->name, expected[i]);
    }
    EXPECT_EQ(n_getAliasData(3, info), S_NINTERR);
}

// An alias name from connect.ini may be in a single-byte code page: it is
// cut at exactly 31 bytes, never stepped back as if it were UTF-8.
TEST(NcpAliases, ALongNameIsCutByteForByte)
{
    // 40 bytes of one value above 127: in UTF-8 it would not be a valid character, which a cut
    // that steps back would trip over.
    const std::string name(40, '\xB8');
    ConnectIni ini("[" + name + "]\nEncryption=0\n");
    alignas(4) unsigned char record[ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES)];
    auto* info = reinterpret_cast<ALIAS_INFO*>(record);
    ASSERT_EQ(n_getAliasData(0, info), S_OKAY);
    // The whole name field is compared: its first 31 bytes are the name's own bytes and its last
    // is the terminating null.
    EXPECT_EQ(std::string(info->name, sizeof info->name), name.substr(0, sizeof info->name - 1) + '\0');
}

struct EncryptionCase {
    const char* name;
    const char* line;
    const char* text;
};

void PrintTo(const EncryptionCase& c, std::ostream* os) { *os << c.name; }

class NcpEncryptionText : public testing::TestWithParam<EncryptionCase> {};

// The alias's Encryption key is described as a level or "off".
TEST_P(NcpEncryptionText, DescribesTheAliasLevel)
{
    ConnectIni ini(std::string("[srv]\n") + GetParam().line + "\n");
    alignas(4) unsigned char record[ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES)];
    auto* info = reinterpret_cast<ALIAS_INFO*>(record);
    ASSERT_EQ(n_getAliasData(0, info), S_OKAY);
    EXPECT_STREQ(info->encryption, GetParam().text);
    EXPECT_EQ(info->count, 0); // no "Protocol" key: no entries
}

// No key means level 1; 1 to 255 are shown as numbers; 0, and anything out of range such as 256 or
// -1, reads as off.
INSTANTIATE_TEST_SUITE_P(Ncp, NcpEncryptionText,
                         testing::Values(EncryptionCase{"Absent", "", "Encryption: 1"},
                                         EncryptionCase{"Zero", "Encryption=0", "Encryption: off"},
                                         EncryptionCase{"Three", "Encryption=3", "Encryption: 3"},
                                         EncryptionCase{"Max", "Encryption=255", "Encryption: 255"},
                                         EncryptionCase{"TooLarge", "Encryption=256", "Encryption: off"},
                                         EncryptionCase{"Negative", "Encryption=-1", "Encryption: off"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NcpAliases, ProtocolEntriesSkipUnknownNamesAndRepeats)
{
    // Of the five protocol names, "bogus" is unknown and "TCP" repeats "tcpip", leaving three
    // entries; " Pipes " is matched without its spaces.
    ConnectIni ini("[db]\nhost=10.0.0.1\nport=5000\nName=pipe1\n"
                   "Protocol=tcpip,bogus, Pipes ,TCP,Mem\n");
    alignas(4) unsigned char record[ALIAS_INFO_SIZE(ALIAS_INFO_MAX_ENTRIES)];
    // Filling the record with 0x7F shows any field or terminator that n_getAliasData left
    // unwritten.
    std::memset(record, 0x7F, sizeof record);
    auto* info = reinterpret_cast<ALIAS_INFO*>(record);
    ASSERT_EQ(n_getAliasData(0, info), S_OKAY);
    ASSERT_EQ(info->count, 3);
    EXPECT_STREQ(info->entries[0].protocol, "Protocol: TCP/IP");
    EXPECT_STREQ(info->entries[0].description, "Host: 10.0.0.1, Port: 5000");
    EXPECT_STREQ(info->entries[1].protocol, "Protocol: Named Pipes");
    // Without a Node key the pipe entry says the node is not specified.
    EXPECT_STREQ(info->entries[1].description, "Name: pipe1, Node: not specified");
    EXPECT_STREQ(info->entries[2].protocol, "Protocol: Local");
    // "Mem" names the Local transport, whose description gives only the pipe name.
    EXPECT_STREQ(info->entries[2].description, "Name: pipe1");
}

struct DescribeCase {
    const char* name;
    const char* section;
    const char* text;
};

void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }

class NcpTcpDescribe : public testing::TestWithParam<DescribeCase> {};

TEST_P(NcpTcpDescribe, SaysHowTheAliasIsReached)
{
    // describe reads the alias "srv" from this connect.ini and writes its text into a buffer of
    // kDescribeSize.
    ConnectIni ini(GetParam().section);
    char text[zvk::ncp::kDescribeSize];
    zvk::ncp::tcpOps().describe("srv", text);
    EXPECT_STREQ(text, GetParam().text);
}

// Port 0 counts as invalid; a missing port is "none specified"; without a host key the alias name
// itself is shown as the host.
INSTANTIATE_TEST_SUITE_P(
    Ncp, NcpTcpDescribe,
    testing::Values(DescribeCase{"HostAndPort", "[srv]\nhost=db.example\nport=7000\n", "Host: db.example, Port: 7000"},
                    DescribeCase{"HostName", "[srv]\nhost=db.example\n", "Host: db.example, Port: none specified"},
                    DescribeCase{"Dotted", "[srv]\nhost=10.1.2.3\nport=0\n",
                                 "Host: 10.1.2.3, Port: invalid port number"},
                    DescribeCase{"NoHost", "[srv]\nport=7000\n", "Host: srv, Port: none specified"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
