/*
 * Fills a `bench_server` with defaults and then overrides them from the command line; no string is
 * copied, so the fields point at literals or into `argv`.
 */
#include "cliopts.h"

#include <stddef.h>
#include <string.h>

const char *bench_parse_server(int argc, char **argv, struct bench_server *server, const char *extra)
{
    const char *value = NULL;
    int i;
    server->host = "127.0.0.1";
    server->port = "3306";
    server->user = "sa";
    server->password = "";
    server->database = "marvo";
    /* A last flag without a value is ignored: `--host h --port` reads `--host` and stops. */
    for (i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--host"))
            server->host = argv[i + 1];
        else if (!strcmp(argv[i], "--port"))
            server->port = argv[i + 1];
        else if (!strcmp(argv[i], "--user"))
            server->user = argv[i + 1];
        else if (!strcmp(argv[i], "--password"))
            server->password = argv[i + 1];
        else if (!strcmp(argv[i], "--database"))
            server->database = argv[i + 1];
        else if (extra && !strcmp(argv[i], extra))
            value = argv[i + 1];
    }
    return value;
}
