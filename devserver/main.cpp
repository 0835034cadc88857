// zvk-devserver: runs the development server until it is interrupted
// (SIGINT, SIGTERM or SIGHUP), then stops it and exits with 0.
//   zvk-devserver [--host ADDRESS] [--port N] [--system-type N] [--level client|0]
//                 [--account USER:PASSWORD]... [--ini SECTION|KEY|VALUE]...
//                 [--pipe NAME] [--shm NAME] [--files DIR]
// --host defaults to 127.0.0.1 and --port to 0 (the OS picks one); the port
// in use is printed as "port N". --system-type 148 selects the native wire
// form, any other value the XDR form. --level 0 refuses encryption;
// "client" (the default) agrees to the level the client asks for.
// Data frames are served by the database server contract (module 0: login,
// logout, module look-up and release; ping packets are echoed), a
// container test module "x_Test" answered through the container library,
// the database-utility module "_qvuapi" with its task table, the newer
// administration functions of module 0 over in-memory tables and the newer
// container functions of "_qvrdm".
// --account USER:PASSWORD (repeatable) makes logins check user and password
// (-1001 unknown user, -1002 wrong password); without it every login is
// accepted.
// --ini SECTION|KEY|VALUE (repeatable) sets a value of the server INI file
// that s_iniGet reads (the classic administration functions of module 0).
// --pipe NAME listens also on the named pipe NAME of this computer, --shm
// NAME on the shared-memory channel of base name NAME (aliases reach them
// with Protocol=Named Pipes or Local and Name=NAME).
// --files DIR is the directory that file uploads and downloads use; without
// it they are refused.
// The launcher's file service "x_tRun" (under "x_tRun_17112717" and
// "x_tRun", or the comma-separated names of --xtrun-names) serves each
// --device NAME=DIR from that folder and lists each --program
// 'NAME|DEVICE|FILE|NOTE'.
#include <cerrno>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devserver/contract.h"
#include "devserver/accounts.h"
#include "devserver/admin_tables.h"
#include "devserver/classic_admin.h"
#include "devserver/container_module.h"
#include "devserver/devserver.h"
#include "devserver/rdm_newer.h"
#include "devserver/utility.h"
#include "devserver/file_transfer.h"
#include "devserver/xtrun_module.h"
#include "platform/system.h"

namespace {

bool parseNumber(const char* text, unsigned long max, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return *text && end && *end == '\0' && errno == 0 && value <= max;
}

int usage()
{
    std::fprintf(stderr, "usage: zvk-devserver [--host ADDRESS] [--port N] [--system-type N] [--level client|0] [--account USER:PASSWORD] [--ini SECTION|KEY|VALUE] [--pipe NAME] [--shm NAME] [--files DIR] [--device NAME=DIR] [--program NAME|DEVICE|FILE|NOTE] [--xtrun-names A,B]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    zvk::dev::ServerOptions options;
    options.keepRecords = false; // nobody reads them back, and a long run must not grow
    zvk::dev::Accounts accounts;
    std::vector<zvk::dev::IniSetting> iniSettings;
    std::optional<std::filesystem::path> files;
    std::vector<std::pair<std::string, std::string>> devices;
    std::vector<zvk::launcher::ShortcutInfo> programs;
    zvk::dev::XtRunModule::Options xtrun;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        unsigned long n = 0;
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port" && parseNumber(value, 65535, n)) {
            options.port = static_cast<std::uint16_t>(n);
        } else if (arg == "--system-type" && parseNumber(value, 255, n)) {
            options.systemType = static_cast<std::uint8_t>(n);
        } else if (arg == "--level" && (std::strcmp(value, "client") == 0 || std::strcmp(value, "0") == 0)) {
            options.refuseEncryption = std::strcmp(value, "0") == 0;
        } else if (arg == "--pipe" && *value) {
            options.pipeName = value;
        } else if (arg == "--shm" && *value) {
            options.shmName = value;
        } else if (arg == "--account" && std::strchr(value, ':')) {
            const char* colon = std::strchr(value, ':');
            accounts[std::string(value, colon)] = colon + 1;
        } else if (arg == "--ini" && zvk::dev::parseIniSetting(value)) {
            iniSettings.push_back(*zvk::dev::parseIniSetting(value));
        } else if (arg == "--files" && std::filesystem::is_directory(value)) {
            files = std::filesystem::absolute(value);
        } else if (arg == "--device" && std::strchr(value, '=') && std::strchr(value, '=') != value) {
            const char* eq = std::strchr(value, '=');
            devices.emplace_back(std::string(value, eq), eq + 1);
        } else if (arg == "--program" && zvk::dev::parseProgram(value)) {
            programs.push_back(*zvk::dev::parseProgram(value));
        } else if (arg == "--xtrun-names" && *value) {
            xtrun.names.clear();
            for (std::string rest = value; !rest.empty();) {
                const auto comma = rest.find(',');
                xtrun.names.push_back(rest.substr(0, comma));
                rest = comma == std::string::npos ? std::string{} : rest.substr(comma + 1);
            }
        } else {
            return usage();
        }
    }

    // Before any thread starts, so that none of them takes the signal: the
    // main thread waits for it below and then stops the server.
    if (!zvk::platform::holdTerminationSignals()) {
        std::fprintf(stderr, "zvk-devserver: cannot hold the termination signals\n");
        return 1;
    }
    zvk::dev::DevServer server(options);
    zvk::dev::RpcServer contract(server);
    zvk::dev::addContainerModule(contract); // container calls answered through the container library
    zvk::dev::UtilityModule utility;
    utility.install(contract); // database-utility tasks of "_qvuapi"
    zvk::dev::ClassicAdmin admin(contract);
    for (const zvk::dev::IniSetting& setting : iniSettings)
        admin.setIni(setting.section, setting.key, setting.value);
    contract.setLoginHook(admin.trackLogins(accounts.empty() ? zvk::dev::LoginHook{} : zvk::dev::accountCheck(accounts)));
    zvk::dev::FileTransfer transfer(contract, files);
    if (files)
        admin.setFileDirectory(files->string());
    zvk::dev::AdminTables adminTables;
    adminTables.install(contract); // newer administration functions of module 0
    zvk::dev::RdmNewerModule rdmNewer;
    rdmNewer.install(contract); // newer container functions of "_qvrdm"
    zvk::dev::XtRunModule xtrunFiles(contract, xtrun);
    for (const auto& [device, folder] : devices)
        xtrunFiles.addFolderDevice(device, folder);
    for (const auto& program : programs)
        xtrunFiles.addProgram(program);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "zvk-devserver: %s\n", error.c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    zvk::platform::waitForTerminationSignal();
    server.stop();
    return 0;
}
