/* Writes every picture of the patient list to a file of its own, for the benchmarks' independent
 * checkers and decoders: DIR/NNNNNNN.jpg, .png or .bin by the picture's first bytes, in the
 * list's order, NULL and empty pictures left out.
 *   orvane-bench-extract --port P --database D --password PW --out DIR [--host H] [--user U] */
#include <errno.h>
#include <sys/stat.h>

#include "measure.h"
#include "mysqlconnect.h"

int main(int argc, char **argv)
{
    struct bench_server server;
    const char *out = bench_parse_server(argc, argv, &server, "--out");
    MYSQL *db;
    MYSQL_RES *result;
    MYSQL_ROW row;
    long long n = 0;

    if (!out) {
        fprintf(stderr, "usage: orvane-bench-extract --port P --database D --password PW --out DIR\n");
        return 2;
    }
    if (mkdir(out, 0755) != 0 && errno != EEXIST) {
        perror(out);
        return 1;
    }
    /* Only the pictures are read: the connection's character set does not matter. */
    db = bench_mysql_connect(&server, NULL);
    if (!db)
        return 1;
    /* One row at a time: the set may not fit in memory twice. */
    if (mysql_query(db, "SELECT image FROM patient_image ORDER BY hn") || !(result = mysql_use_result(db))) {
        fprintf(stderr, "query: %s\n", mysql_error(db));
        return 1;
    }
    while ((row = mysql_fetch_row(result))) {
        unsigned long *lengths = mysql_fetch_lengths(result);
        char path[4096];
        const char *kind;
        FILE *f;
        if (!row[0] || lengths[0] == 0)
            continue;
        /* Named by kind, so that each reference tool is given the pictures it reads. */
        if (lengths[0] >= 3 && memcmp(row[0], "\xFF\xD8\xFF", 3) == 0)
            kind = "jpg";
        else if (lengths[0] >= 8 && memcmp(row[0], "\x89PNG\r\n\x1A\n", 8) == 0)
            kind = "png";
        else
            kind = "bin";
        snprintf(path, sizeof path, "%s/%07lld.%s", out, n++, kind);
        f = fopen(path, "wb");
        if (!f || fwrite(row[0], 1, lengths[0], f) != lengths[0] || fclose(f) != 0) {
            perror(path);
            return 1;
        }
    }
    mysql_free_result(result);
    mysql_close(db);
    printf("pictures=%lld\n", n);
    return 0;
}
