/* Example of the data-manipulation calls in C: log in, open a database,
 * make the first record of a type current, read it, and close everything.
 * Against zvk-devserver, which answers for a one-record demo database.
 *
 *   read_record ALIAS [USER [PASSWORD]]
 *
 * The calls (every one returns a status code, 0 on success):
 *   s_login / s_logout  (libzkadm32)  the session;
 *   d_open              (libzkrdm32)  opens database "demo" on the session and
 *                                     gives its number; the db handle of the
 *                                     other calls is (session << 16) | number;
 *   d_recfrst           (libzkrdm32)  makes the first record of a type current;
 *   d_recread           (libzkrdm32)  copies the current record into a buffer
 *                                     as large as the record type;
 *   d_iclose, d_close   (libzkrdm32)  close the database and the session's
 *                                     databases.
 * Built with:  cc read_record.c $(pkg-config --cflags --libs zkadm32 zkrdm32) */
#include <stdio.h>

#include "zkadm32.h"
#include "zkrdm32.h"
#include "zkrm32.h"

/* The record type read here, as the demo database lays it out. */
#define DEMO_RECORD_TYPE 10000
typedef struct DEMO_RECORD {
    int32_t number;
    char name[32];
} DEMO_RECORD;

static int check(const char *step, int16_t status)
{
    char text[256] = "";
    if (status != S_OKAY)
        rm_errinfo(status, text, (int16_t)sizeof text);
    printf("%-10s status %d%s%s\n", step, status, status ? ": " : "", text);
    return status == S_OKAY;
}

int main(int argc, char **argv)
{
    const char *alias, *user, *password;
    uint16_t session = 0;
    uint32_t database = 0;
    int32_t db;
    DEMO_RECORD record = {0, ""};
    int ok;

    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: read_record ALIAS [USER [PASSWORD]]\n");
        return 2;
    }
    alias = argv[1];
    user = argc > 2 ? argv[2] : "demo";
    password = argc > 3 ? argv[3] : "demo";

    if (!check("login", s_login(alias, user, password, "read_record example", &session)))
        return 1;
    ok = check("d_open", d_open("demo", "s", session, &database));
    if (ok) {
        db = (int32_t)(((uint32_t)session << 16) | (database & 0xFFFFu));
        ok = check("d_recfrst", d_recfrst(DEMO_RECORD_TYPE, db)) &&
             check("d_recread", d_recread(DEMO_RECORD_TYPE, &record, db));
        if (ok) {
            record.name[sizeof record.name - 1] = '\0';
            printf("  record %d: \"%s\"\n", (int)record.number, record.name);
        }
        ok = check("d_iclose", d_iclose(db)) && ok;
        ok = check("d_close", d_close(session)) && ok;
    }
    ok = check("logout", s_logout(session)) && ok;
    return ok ? 0 : 1;
}
