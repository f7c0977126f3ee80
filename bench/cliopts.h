/* The plain readers' shared command line: which server, which database and who logs in. */
#ifndef ORVANE_BENCH_CLIOPTS_H
#define ORVANE_BENCH_CLIOPTS_H

struct bench_server
{
    const char *host;
    const char *port;
    const char *user;
    const char *password;
    const char *database;
};

/* Reads --host, --port, --user, --password and --database into `server`, which starts as
 * 127.0.0.1, 3306, sa, no password, marvo. Every flag takes the word after it as its value, so
 * that one a program does not know is passed over with its value. `extra` names the one more
 * flag the program takes (or NULL); its last value is returned, NULL when it is not given. */
const char *bench_parse_server(int argc, char **argv, struct bench_server *server, const char *extra);

#endif
