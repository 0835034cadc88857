// A client program that the launcher starts after an update: it takes the
// login from its "-Lserver;user;password" argument, logs in, and writes
// what happened to ../client.log beside its folder (and to stdout).
//   orvik_client "-Lsrv;usr;pw" [more arguments]
#include <cstdio>
#include <cstring>
#include <string>

#include "zkadm32.h"

int main(int argc, char** argv)
{
    std::string login;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-L", 2) == 0)
            login = argv[i] + 2;
    const auto first = login.find(';');
    const auto second = first == std::string::npos ? std::string::npos : login.find(';', first + 1);
    std::string line;
    int code = 1;
    if (second == std::string::npos) {
        line = "orvik_client: no login given";
    } else {
        const std::string server = login.substr(0, first), user = login.substr(first + 1, second - first - 1),
                          password = login.substr(second + 1);
        std::uint16_t session = 0;
        const std::int16_t status = s_login(server.c_str(), user.c_str(), password.c_str(), "orvik_client", &session);
        if (status == 0) {
            line = "orvik_client: logged in to " + server + " as " + user + ", session " + std::to_string(session);
            s_logout(session);
            code = 0;
        } else {
            line = "orvik_client: login to " + server + " failed with " + std::to_string(status);
        }
    }
    std::printf("%s\n", line.c_str());
    // The log lies beside the program's folder, so that the mirrored folder
    // stays an exact copy of the served one.
    std::string self = argv[0];
    const auto slash = self.find_last_of('/');
    const std::string log = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../client.log";
    if (std::FILE* f = std::fopen(log.c_str(), "w")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    return code;
}
