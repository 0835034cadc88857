/* Example of the client API in C: log in on a server, test the round trip,
 * log out, and say what happened at each step.
 *
 *   login_ping_c ALIAS [USER [PASSWORD]]
 *
 * ALIAS is a server alias of connect.ini (found through CONNPATH, the
 * program's directory, /etc or the current directory) or HOST:PORT. The
 * program uses three calls of the client libraries:
 *   s_login   (libzkadm32)  opens a session and gives its number;
 *   rpc_ping  (libzkrpc32)  sends test packets and checks the echoes;
 *   s_logout  (libzkadm32)  ends the session.
 * Every call returns a status code; rm_errinfo (libzkrm32) gives its text.
 * Built with:  cc login_ping.c $(pkg-config --cflags --libs zkadm32 zkrpc32) */
#include <stdio.h>

#include "zkadm32.h"
#include "zkrm32.h"
#include "zkrpc32.h"

static void report(const char *step, int16_t status)
{
    char text[256] = "";
    if (status != S_OKAY)
        rm_errinfo(status, text, (int16_t)sizeof text);
    printf("%-8s status %d%s%s\n", step, status, status ? ": " : "", text);
}

/* Called after every ping trip; returning 0 would end the trips early. */
static int16_t ZKAPI on_trip(int16_t error, uint32_t trip, uint32_t sent, uint32_t received, void *user)
{
    (void)user;
    printf("  trip %u: %u bytes sent, %u received, status %d\n", (unsigned)trip, (unsigned)sent, (unsigned)received,
           error);
    return 1;
}

int main(int argc, char **argv)
{
    const char *alias, *user, *password;
    uint16_t session = 0;
    int16_t status, ping;

    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: login_ping_c ALIAS [USER [PASSWORD]]\n");
        return 2;
    }
    alias = argv[1];
    user = argc > 2 ? argv[2] : "demo";
    password = argc > 3 ? argv[3] : "demo";

    status = s_login(alias, user, password, "login_ping example (C)", &session);
    report("login", status);
    if (status != S_OKAY)
        return 1;
    printf("  logged in on \"%s\" as \"%s\", session %u\n", alias, user, (unsigned)session);

    ping = rpc_ping(alias, 3, 64, on_trip, NULL);
    report("ping", ping);

    status = s_logout(session);
    report("logout", status);
    return ping == S_OKAY && status == S_OKAY ? 0 : 1;
}
