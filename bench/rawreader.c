/* The reference: the window's two queries read with libmariadb's mysql_store_result over the
 * same TCP connection settings, every byte of every value touched, both results held (as the
 * window holds them) until the figures are taken.
 *   orvane-bench-raw --port P --database D --password PW [--host H] [--user U] */
#include "measure.h"
#include "mysqlconnect.h"

int main(int argc, char **argv)
{
    struct bench_server server;
    const char *queries[2] = {BENCH_PATIENT_QUERY, BENCH_PERSON_QUERY};
    MYSQL_RES *results[2] = {NULL, NULL};
    struct bench_totals totals = {0, 0, 0, 0};
    MYSQL *db;
    double start, seconds;
    int q;

    bench_parse_server(argc, argv, &server, NULL);
    start = bench_now();
    db = bench_mysql_connect(&server, "utf8mb4");
    if (!db)
        return 1;
    for (q = 0; q < 2; ++q) {
        MYSQL_ROW row;
        unsigned int fields, c;
        if (mysql_query(db, queries[q]) || !(results[q] = mysql_store_result(db))) {
            fprintf(stderr, "query: %s\n", mysql_error(db));
            return 1;
        }
        MYSQL_FIELD *info;
        fields = mysql_num_fields(results[q]);
        info = mysql_fetch_fields(results[q]);
        while ((row = mysql_fetch_row(results[q]))) {
            unsigned long *lengths = mysql_fetch_lengths(results[q]);
            for (c = 0; c < fields; ++c) {
                if (!row[c]) {
                    ++totals.nulls;
                    continue;
                }
                /* The window shows BIT(1) as 0 or 1, not as the raw byte: so count it here. */
                if (info[c].type == MYSQL_TYPE_BIT && info[c].length == 1) {
                    totals.bytes += 1;
                    totals.sum += row[c][0] ? '1' : '0';
                    continue;
                }
                totals.bytes += (long long)lengths[c];
                totals.sum += bench_byte_sum(row[c], lengths[c]);
            }
            ++totals.rows;
        }
    }
    seconds = bench_now() - start;

    bench_print_totals(&totals);
    printf("seconds=%.6f\nrss_kb=%ld\nhwm_kb=%ld\n", seconds, bench_status_kb("VmRSS"), bench_status_kb("VmHWM"));
    for (q = 0; q < 2; ++q)
        mysql_free_result(results[q]);
    mysql_close(db);
    return 0;
}
