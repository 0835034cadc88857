// Example of the client API: log in on a server, test the round trip, log
// out, and say what happened at each step.
//
//   login_ping ALIAS [USER [PASSWORD]]
//
// ALIAS is a server alias of connect.ini (found through CONNPATH). The
// program uses three calls of the client libraries:
//   s_login   (libzkadm32)  opens a session and gives its number;
//   rpc_ping  (libzkrpc32)  sends test packets and checks the echoes;
//   s_logout  (libzkadm32)  ends the session.
// Every call returns a status code; rm_errinfo (libzkrm32) gives its text.
#include <cstdio>
#include <string>

#include "zkadm32.h"
#include "zkrm32.h"
#include "zkrpc32.h"

namespace {

std::string statusText(int16_t status)
{
    char text[256] = {};
    rm_errinfo(status, text, static_cast<int16_t>(sizeof text));
    return text;
}

void report(const char* step, int16_t status)
{
    std::printf("%-8s status %d%s%s\n", step, status, status ? ": " : "", status ? statusText(status).c_str() : "");
}

// Called after every ping trip; returning 0 would end the trips early.
int16_t ZKAPI onTrip(int16_t error, uint32_t trip, uint32_t sent, uint32_t received, void* /*user*/)
{
    std::printf("  trip %u: %u bytes sent, %u received, status %d\n", trip, sent, received, error);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: login_ping ALIAS [USER [PASSWORD]]\n");
        return 2;
    }
    const char* alias = argv[1];
    const char* user = argc > 2 ? argv[2] : "demo";
    const char* password = argc > 3 ? argv[3] : "demo";

    uint16_t session = 0;
    int16_t status = s_login(alias, user, password, "login_ping example", &session);
    report("login", status);
    if (status != S_OKAY)
        return 1;
    std::printf("  logged in on \"%s\" as \"%s\", session %u\n", alias, user, session);

    const int16_t ping = rpc_ping(alias, 3, 64, onTrip, nullptr);
    report("ping", ping);

    status = s_logout(session);
    report("logout", status);
    return ping == S_OKAY && status == S_OKAY ? 0 : 1;
}
