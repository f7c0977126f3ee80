/* The libmariadb readers' connection, made from their command line. */
#ifndef ORVANE_BENCH_MYSQLCONNECT_H
#define ORVANE_BENCH_MYSQLCONNECT_H

#include <stdio.h>
#include <stdlib.h>

#include <mysql.h>

#include "cliopts.h"

/* Connected, or NULL after saying why on stderr. `charset` NULL keeps libmariadb's own. */
static inline MYSQL *bench_mysql_connect(const struct bench_server *server, const char *charset)
{
    MYSQL *db = mysql_init(NULL);
    if (charset)
        mysql_options(db, MYSQL_SET_CHARSET_NAME, charset);
    if (!mysql_real_connect(db, server->host, server->user, server->password, server->database,
                            (unsigned int)atoi(server->port), NULL, 0)) {
        fprintf(stderr, "connect: %s\n", mysql_error(db));
        mysql_close(db);
        return NULL;
    }
    return db;
}

#endif
