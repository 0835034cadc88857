// zvk-devserver: runs the development server until it is interrupted
// (SIGINT, SIGTERM or SIGHUP), then stops it and exits with 0. The options
// are described by --help (helpText below). Exit status 2 for a bad command
// line, 1 when the server cannot start.
// Data frames are served by the database server contract (module 0: login,
// logout, module look-up and release; ping packets are echoed), a container
// test module "x_Test" answered through the container library, the
// database-utility module "_qvuapi" with its task table, the classic
// administration functions of module 0 (server INI, log, version, file
// transfer), the newer administration functions of module 0 over in-memory
// tables, the newer container functions of "_qvrdm", and a one-record demo
// database of the data-manipulation module. With --pipe and --shm it also listens on the named-pipe and
// shared-memory transports.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devserver/accounts.h"
#include "devserver/admin_tables.h"
#include "devserver/classic_admin.h"
#include "devserver/container_module.h"
#include "devserver/contract.h"
#include "devserver/demo_data.h"
#include "devserver/devserver.h"
#include "devserver/file_transfer.h"
#include "devserver/xtrun_module.h"
#include "devserver/rdm_newer.h"
#include "devserver/utility.h"
#include "platform/system.h"
#include "platform/tcp_stream.h"

namespace {

// Prefix of every diagnostic line written to stderr.
constexpr const char* kProgram = "zvk-devserver";

// Printed unchanged by --help. The ranges it names (port 0-65535, system type 0-255, connections
// 1-1000000) are the bounds the option switch below checks.
constexpr const char* kHelp =
    "usage: zvk-devserver [OPTION]...\n"
    "Runs the development server of the ZVK client until SIGINT, SIGTERM or SIGHUP.\n"
    "Once it listens it prints one line on stdout, \"port N\": the TCP port in use.\n"
    "\n"
    "  --host ADDRESS           address to listen on (default 127.0.0.1)\n"
    "  --port N                 TCP port, 0-65535; 0 lets the system pick a free one (default 0)\n"
    "  --system-type N          system type announced in the handshake, 0-255: 148 selects\n"
    "                           the native wire form, any other value XDR (default 148)\n"
    "  --level client|0         encryption: \"client\" agrees to the level the client asks\n"
    "                           for, 0 refuses encryption (default client)\n"
    "  --account USER:PASSWORD  accept logins of USER with PASSWORD only; repeatable\n"
    "                           (default: every login is accepted)\n"
    "  --ini SECTION|KEY|VALUE  a value of the server INI file that s_iniGet reads;\n"
    "                           repeatable (default: none)\n"
    "  --pipe NAME              listen also on the named pipe NAME of this computer\n"
    "                           (aliases with Protocol=Named Pipes, Name=NAME; default: none)\n"
    "  --shm NAME               listen also on the shared-memory channel NAME\n"
    "                           (aliases with Protocol=Local, Name=NAME; default: none)\n"
    "  --files DIR              the directory of file uploads and downloads\n"
    "                           (default: none, transfers are refused)\n"
    "  --device NAME=DIR        a device of the launcher's file service \"x_tRun\", served\n"
    "                           from the folder DIR; repeatable (default: none)\n"
    "  --program NAME|DEVICE|FILE|NOTE\n"
    "                           a program the launcher's installer offers; repeatable\n"
    "  --xtrun-names A,B        the names of \"x_tRun\" (default x_tRun_17112717,x_tRun)\n"
    "  --max-connections N      connections served at once, 1-1000000; further peers\n"
    "                           are closed at once (default 1024)\n"
    "  --verbose                one line per login on stderr\n"
    "  --help                   show this text and exit\n"
    "\n"
    "It serves login, logout, module look-up and ping, the container test module\n"
    "\"x_Test\", the database-utility tasks of \"_qvuapi\", the server INI, log and version\n"
    "of module 0, a one-record demo database (d_open, d_recfrst, d_recread,\n"
    "d_iclose, d_close), and the launcher's file service \"x_tRun\".\n";

// Writes the message and a hint to run --help. It returns 2 so that each caller can simply `return
// badUsage(...)` from main and exit with the bad-command-line status.
int badUsage(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s: try '%s --help'\n", kProgram, message.c_str(), kProgram, kProgram);
    return 2;
}

// Builds the message text, e.g. `--port: "70000" is not a port number (0-65535)`.
std::string badValue(const char* flag, const char* value, const char* expected)
{
    return std::string(flag) + ": \"" + value + "\" is not " + expected;
}

// Decimal only. The leading-digit test refuses what strtoul would otherwise accept, such as
// leading blanks, '+' or '-' ("-1" would wrap to a huge value). `*end == '\0'` refuses trailing
// text like "12x". errno is cleared first so that an ERANGE overflow is caught. For example,
// "65536" with max 65535 gives false.
bool parseNumber(const char* text, unsigned long max, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return *text >= '0' && *text <= '9' && end && *end == '\0' && errno == 0 && value <= max;
}

// The login hook of --verbose: answers as `inner` (or accepts) and prints
// one line per login.
zvk::dev::LoginHook loggedLogins(zvk::dev::LoginHook inner)
{
    // `inner` is moved into the lambda. With no inner hook (no --account), the answer is a
    // default-constructed LoginAnswer.
    return [inner = std::move(inner)](const zvk::dev::LoginRequest& login,
                                      const zvk::dev::Call& call) -> zvk::dev::LoginAnswer {
        const zvk::dev::LoginAnswer answer = inner ? inner(login, call) : zvk::dev::LoginAnswer{};
        // A result of 0 is logged as accepted. The session shown is the one the answer assigns, or
        // the client's proposed one when the answer leaves it empty.
        if (answer.result == 0)
            std::fprintf(stderr, "login \"%s\" from \"%s\" (%s): accepted, session %u\n", login.user.c_str(),
                         login.computer.c_str(), login.program.c_str(),
                         static_cast<unsigned>(answer.session.value_or(login.proposed)));
        else
            std::fprintf(stderr, "login \"%s\" from \"%s\" (%s): refused, status %d\n", login.user.c_str(),
                         login.computer.c_str(), login.program.c_str(), answer.result);
        // The answer is passed through unchanged, so --verbose only adds output and never alters a
        // login's outcome.
        return answer;
    };
}

} // namespace

int main(int argc, char** argv)
{
    zvk::dev::ServerOptions options;
    options.keepRecords = false; // nobody reads them back, and a long run must not grow
    zvk::dev::Accounts accounts;
    std::vector<zvk::dev::IniSetting> iniSettings;
    std::optional<std::filesystem::path> files;
    bool verbose = false;
    std::vector<std::pair<std::string, std::string>> devices;
    std::vector<zvk::launcher::ShortcutInfo> programs;
    zvk::dev::XtRunModule::Options xtrun;

    // Values start at 1 and stay well below ':' and '?', so the error codes getopt_long returns
    // cannot be mistaken for an option.
    enum Option {
        kHost = 1,
        kPort,
        kSystemType,
        kLevel,
        kAccount,
        kIni,
        kPipe,
        kShm,
        kFiles,
        kVerbose,
        kHelpOption,
        kDevice,
        kProgramOption,
        kXtRunNames,
        kMaxConnections
    };
    // The all-null last entry is the terminator getopt_long requires to find the end of the table.
    static const option longOptions[] = {
        {"host", required_argument, nullptr, kHost},
        {"port", required_argument, nullptr, kPort},
        {"system-type", required_argument, nullptr, kSystemType},
        {"level", required_argument, nullptr, kLevel},
        {"account", required_argument, nullptr, kAccount},
        {"ini", required_argument, nullptr, kIni},
        {"pipe", required_argument, nullptr, kPipe},
        {"shm", required_argument, nullptr, kShm},
        {"files", required_argument, nullptr, kFiles},
        {"verbose", no_argument, nullptr, kVerbose},
        {"help", no_argument, nullptr, kHelpOption},
        {"device", required_argument, nullptr, kDevice},
        {"program", required_argument, nullptr, kProgramOption},
        {"xtrun-names", required_argument, nullptr, kXtRunNames},
        {"max-connections", required_argument, nullptr, kMaxConnections},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the messages below name the flag and the value
    for (;;) {
        // Remembers optind before the call, so the unknown-option branch can tell which argv word
        // was at fault.
        const int previous = optind;
        // The leading ':' makes a missing value return ':' instead of '?'. No short options are
        // accepted.
        const int opt = getopt_long(argc, argv, ":", longOptions, nullptr);
        if (opt == -1)
            break;
        const char* value = optarg;
        unsigned long n = 0;
        switch (opt) {
        case kHost:
            // Only emptiness is checked here; the address itself is resolved after all options are
            // read.
            if (!*value)
                return badUsage("--host: the address is empty");
            options.host = value;
            break;
        case kPort:
            if (!parseNumber(value, 65535, n))
                return badUsage(badValue("--port", value, "a port number (0-65535)"));
            options.port = static_cast<std::uint16_t>(n);
            break;
        case kSystemType:
            if (!parseNumber(value, 255, n))
                return badUsage(badValue("--system-type", value, "a system type (0-255)"));
            options.systemType = static_cast<std::uint8_t>(n);
            break;
        case kLevel:
            if (std::strcmp(value, "client") != 0 && std::strcmp(value, "0") != 0)
                return badUsage(badValue("--level", value, "\"client\" or \"0\""));
            // Only "client" and "0" get past the check above, so any value other than "0" means
            // agreeing to the client's level.
            options.refuseEncryption = std::strcmp(value, "0") == 0;
            break;
        case kAccount: {
            const char* colon = std::strchr(value, ':');
            // Splits at the first colon only, so a password may contain colons or be empty
            // ("bob:"). A user given twice keeps the last password; an empty user is refused.
            if (!colon || colon == value)
                return badUsage(badValue("--account", value, "USER:PASSWORD"));
            accounts[std::string(value, colon)] = colon + 1;
            break;
        }
        case kIni: {
            const auto setting = zvk::dev::parseIniSetting(value);
            if (!setting)
                return badUsage(badValue("--ini", value, "SECTION|KEY|VALUE"));
            iniSettings.push_back(*setting);
            break;
        }
        case kPipe:
            if (!*value)
                return badUsage("--pipe: the name is empty");
            options.pipeName = value;
            break;
        case kShm:
            if (!*value)
                return badUsage("--shm: the name is empty");
            options.shmName = value;
            break;
        case kFiles: {
            std::error_code ec;
            // The directory must exist when the options are read. Errors go to `ec` instead of
            // throwing, and the path is kept in absolute form.
            if (!std::filesystem::is_directory(value, ec))
                return badUsage(badValue("--files", value, "a directory"));
            files = std::filesystem::absolute(value, ec);
            break;
        }
        case kVerbose:
            verbose = true;
            break;
        case kDevice: {
            const char* eq = std::strchr(value, '=');
            // Splits at the first '='; both the device name and the folder must be non-empty.
            if (!eq || eq == value || !eq[1])
                return badUsage(badValue("--device", value, "NAME=DIR"));
            devices.emplace_back(std::string(value, eq), eq + 1);
            break;
        }
        case kProgramOption: {
            const auto program = zvk::dev::parseProgram(value);
            if (!program)
                return badUsage(badValue("--program", value, "NAME|DEVICE|FILE|NOTE"));
            programs.push_back(*program);
            break;
        }
        case kXtRunNames:
            // Clearing first makes the option replace the default names, and a repeated
            // --xtrun-names keeps only its last list.
            xtrun.names.clear();
            for (std::string rest = value; !rest.empty();) {
                const auto comma = rest.find(',');
                // Empty pieces are skipped: "a,,b," yields a and b, while "," yields nothing and
                // is refused below. When no comma is left, substr takes the whole rest and the
                // loop ends.
                if (comma != 0)
                    xtrun.names.push_back(rest.substr(0, comma));
                rest = comma == std::string::npos ? std::string{} : rest.substr(comma + 1);
            }
            if (xtrun.names.empty())
                return badUsage(badValue("--xtrun-names", value, "a list of module names"));
            break;
        case kMaxConnections:
            // parseNumber accepts 0, so zero is refused separately.
            if (!parseNumber(value, 1'000'000, n) || n == 0)
                return badUsage(badValue("--max-connections", value, "a number of connections (1-1000000)"));
            options.maxConnections = n;
            break;
        case kHelpOption:
            std::fputs(kHelp, stdout);
            // Exits with 1 when stdout cannot be flushed, so a failed write of the help is not
            // reported as success.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ':':
            // optind already points past the flag, so argv[optind - 1] is the flag that lacked a
            // value, e.g. a trailing "--port".
            return badUsage(std::string(argv[optind - 1]) + " needs a value");
        default: // '?': unknown, or a value given to a flag that takes none
            // If getopt_long moved past the bad word, it is at optind - 1; otherwise it is still
            // at the index saved before the call.
            return badUsage(std::string("unknown option \"") + argv[optind > previous ? optind - 1 : previous] + "\"");
        }
    }
    // Any non-option word left over is refused; the server takes no positional arguments.
    if (optind < argc)
        return badUsage(std::string("unexpected argument \"") + argv[optind] + "\"");
    // Resolving the host before anything starts makes a bad address a usage error (status 2)
    // rather than a start failure (status 1).
    if (const std::string error = zvk::platform::hostLookupError(options.host); !error.empty())
        return badUsage("--host: \"" + options.host + "\": " + error);

    // Before any thread starts, so that none of them takes the signal: the
    // main thread waits for it below and then stops the server.
    if (!zvk::platform::holdTerminationSignals()) {
        std::fprintf(stderr, "%s: cannot hold the termination signals\n", kProgram);
        return 1;
    }
    // Every module and login hook below is installed on `contract` before server.start, so the
    // first connection already finds them all.
    zvk::dev::DevServer server(options);
    zvk::dev::RpcServer contract(server);
    zvk::dev::addContainerModule(contract); // container calls answered through the container library
    zvk::dev::UtilityModule utility;
    utility.install(contract); // database-utility tasks of "_qvuapi"
    zvk::dev::ClassicAdmin admin(contract);
    for (const zvk::dev::IniSetting& setting : iniSettings)
        admin.setIni(setting.section, setting.key, setting.value);
    zvk::dev::addDemoData(contract);
    zvk::dev::LoginHook hook;
    // Without --account the hook stays empty, and the wrappers below receive an empty inner hook.
    if (!accounts.empty())
        hook = zvk::dev::accountCheck(accounts);
    if (verbose)
        hook = loggedLogins(std::move(hook));
    // Wrapping order, innermost first: the account check, then the --verbose logging, then
    // admin.trackLogins outermost.
    contract.setLoginHook(admin.trackLogins(std::move(hook)));
    // Built even without --files. With no directory, every upload and download is then answered
    // with a file-operation error.
    zvk::dev::FileTransfer transfer(contract, files);
    if (files)
        admin.setFileDirectory(files->string());
    zvk::dev::AdminTables adminTables;
    adminTables.install(contract); // newer administration functions of module 0
    zvk::dev::RdmNewerModule rdmNewer;
    rdmNewer.install(contract);                        // newer container functions of "_qvrdm"
    zvk::dev::XtRunModule xtrunFiles(contract, xtrun); // the launcher's file service
    for (const auto& [device, folder] : devices)
        xtrunFiles.addFolderDevice(device, folder);
    for (const auto& program : programs)
        xtrunFiles.addProgram(program);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    // Printed only after start succeeds, so with --port 0 it reports the port the system picked.
    // It is flushed at once because stdout may be a fully buffered pipe.
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    // Blocks until one of the termination signals held above arrives; the server is then stopped
    // and main exits with 0.
    zvk::platform::waitForTerminationSignal();
    server.stop();
    return 0;
}
