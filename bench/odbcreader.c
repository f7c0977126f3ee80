/* The plain ODBC reader: the window's connection string and two queries through unixODBC and
 * Connector/ODBC, one SQLFetch per row and SQLGetData for every column in 64 KB parts, every
 * byte touched. Binary columns come as SQL_C_BINARY, the rest as SQL_C_CHAR (UTF-8).
 *   orvane-bench-odbc --port P --database D --password PW [--host H] [--user U] [--option N] */
#include <stdlib.h>

#include <sql.h>
#include <sqlext.h>

#include "cliopts.h"
#include "measure.h"

/* Prints the first diagnostic record of the handle and ends the process with status 1, so callers
   need no return path. `state` has room for the five characters of an SQLSTATE and its terminator.
   The buffers start empty, so a handle without a record prints empty fields rather than stray
   bytes. */
static void fail(SQLSMALLINT type, SQLHANDLE handle, const char *what)
{
    SQLCHAR state[6] = "", text[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
    fprintf(stderr, "%s: [%s] %s\n", what, state, text);
    exit(1);
}

/* Static storage keeps these 65,536 bytes off the stack. Each part overwrites the one before, so
   its bytes have to be summed before the next `SQLGetData`. */
static char part[64 * 1024];

int main(int argc, char **argv)
{
    struct bench_server server;
    const char *option = bench_parse_server(argc, argv, &server, "--option");
    const char *queries[2] = {BENCH_PATIENT_QUERY, BENCH_PERSON_QUERY};
    struct bench_totals totals = {0, 0, 0, 0};
    char connection[2048];
    SQLHENV env;
    SQLHDBC dbc;
    double start, seconds;
    int q;

    /* The window's own string; --option changes the driver's option bits to see what they do. */
    if (!option)
        option = "3";
    snprintf(connection, sizeof connection,
             "Driver={MySQL ODBC 5.1 Driver};Server=%s;Database=%s;User=%s; Password=%s; port=%s;Option=%s;",
             server.host, server.database, server.user, server.password, server.port, option);

    /* From here the clock covers connecting, both queries, the fetches and the byte sums. */
    start = bench_now();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    /* The ODBC version has to be set before a connection handle is allocated from the environment,
       or the driver manager refuses the allocation. */
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, NULL, (SQLCHAR *)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT)))
        fail(SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    for (q = 0; q < 2; ++q) {
        SQLHSTMT stmt;
        SQLSMALLINT columns = 0, c;
        SQLSMALLINT types[256];
        SQLRETURN ret;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR *)queries[q], SQL_NTS)))
            fail(SQL_HANDLE_STMT, stmt, "SQLExecDirect");
        SQLNumResultCols(stmt, &columns);
        for (c = 0; c < columns && c < 256; ++c) {
            SQLSMALLINT type = 0;
            SQLDescribeCol(stmt, (SQLUSMALLINT)(c + 1), NULL, 0, NULL, &type, NULL, NULL, NULL);
            /* The three binary types keep their raw bytes, BIT gets a path of its own below, and
               the rest is converted to text by the driver, numbers and dates included. */
            types[c] = (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY) ? SQL_C_BINARY
                       : type == SQL_BIT                                                          ? SQL_C_BIT
                                                                                                  : SQL_C_CHAR;
        }
        while ((ret = SQLFetch(stmt)) != SQL_NO_DATA) {
            if (!SQL_SUCCEEDED(ret))
                fail(SQL_HANDLE_STMT, stmt, "SQLFetch");
            for (c = 0; c < columns; ++c) {
                /* For text the driver ends each part with a zero byte, so a full part carries
                   65,535 bytes of value against 65,536 for binary. */
                const SQLLEN room = (SQLLEN)sizeof part - (types[c] == SQL_C_CHAR ? 1 : 0);
                if (types[c] == SQL_C_BIT) {
                    /* 0 or 1, as the window shows it. */
                    SQLCHAR bit = 0;
                    SQLLEN indicator = 0;
                    if (!SQL_SUCCEEDED(SQLGetData(stmt, (SQLUSMALLINT)(c + 1), SQL_C_BIT, &bit, 1, &indicator)))
                        fail(SQL_HANDLE_STMT, stmt, "SQLGetData");
                    if (indicator == SQL_NULL_DATA) {
                        ++totals.nulls;
                    } else {
                        totals.bytes += 1;
                        /* Counted as the character shown, 49 for '1' and 48 for '0', as the raw
                           reader does; otherwise the two sums would differ. */
                        totals.sum += bit ? '1' : '0';
                    }
                    continue;
                }
                /* Each call returns the next part, and `indicator` tells what was left before it.
                   A binary value of 150,000 bytes reports 150,000, then 84,464, then 18,928; the
                   first two add `room`, the third fits, adds its own length and ends the loop. */
                for (;;) {
                    SQLLEN indicator = 0;
                    ret = SQLGetData(stmt, (SQLUSMALLINT)(c + 1), types[c], part, sizeof part, &indicator);
                    if (ret == SQL_NO_DATA)
                        break;
                    if (!SQL_SUCCEEDED(ret))
                        fail(SQL_HANDLE_STMT, stmt, "SQLGetData");
                    if (indicator == SQL_NULL_DATA) {
                        ++totals.nulls;
                        break;
                    }
                    /* `SQL_NO_TOTAL` is a negative number and would pass the `<= room` test as a
                       length, so it is ruled out first. It means more is left than fits, with the
                       total unknown. */
                    if (indicator != SQL_NO_TOTAL && indicator <= room) {
                        totals.bytes += indicator;
                        totals.sum += bench_byte_sum(part, (size_t)indicator);
                        break;
                    }
                    totals.bytes += room;
                    totals.sum += bench_byte_sum(part, (size_t)room);
                }
            }
            ++totals.rows;
        }
        /* Frees the cursor as well, so that the next query starts on the connection with a fresh
           statement. */
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    seconds = bench_now() - start;

    bench_print_totals(&totals);
    printf("seconds=%.6f\nrss_kb=%ld\nhwm_kb=%ld\n", seconds, bench_status_kb("VmRSS"), bench_status_kb("VmHWM"));
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
