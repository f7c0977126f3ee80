/* The check's reference: the same pictures decoded by libjpeg-turbo's own djpeg at 1/8 scale
 * (every coefficient decoded, next to no pixels made, as the window's check does), one
 * process per picture, as many at a time as there are cores. The pictures are read with
 * libmariadb and written to files in a temporary folder first, which is not timed.
 *   orvane-bench-djpeg --port P --database D --password PW [--host H] [--user U] [--jobs N]
 * Prints ref_seconds, ref_files, ref_bytes, ref_failed (djpeg exited with an error or warning)
 * and ref_jobs. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measure.h"
#include "mysqlconnect.h"

extern char **environ;

static int picture_column(MYSQL_RES *res)
{
    unsigned int n = mysql_num_fields(res), c;
    MYSQL_FIELD *f = mysql_fetch_fields(res);
    for (c = 0; c < n; ++c)
        if (!strcmp(f[c].name, "image"))
            return (int)c;
    for (c = 0; c < n; ++c)
        if (f[c].type == MYSQL_TYPE_BLOB && (f[c].flags & BINARY_FLAG))
            return (int)c;
    return -1;
}

int main(int argc, char **argv)
{
    const char *queries[2] = {BENCH_PATIENT_QUERY, BENCH_PERSON_QUERY};
    struct bench_server server;
    const char *jobs_arg = bench_parse_server(argc, argv, &server, "--jobs");
    long jobs = jobs_arg ? atol(jobs_arg) : sysconf(_SC_NPROCESSORS_ONLN);
    char dir[] = "/dev/shm/orvane-djpeg-XXXXXX", tmpdir[] = "/tmp/orvane-djpeg-XXXXXX";
    char *folder;
    long long files = 0, bytes = 0, failed = 0, started = 0, running = 0, i;
    double start, seconds;
    MYSQL *db;
    int q;

    if (jobs < 1)
        jobs = 1;
    /* In memory where there is a tmpfs, so that the disk is not what is measured. */
    folder = mkdtemp(dir);
    if (!folder)
        folder = mkdtemp(tmpdir);
    if (!folder) {
        fprintf(stderr, "no temporary folder: %s\n", strerror(errno));
        return 1;
    }

    db = bench_mysql_connect(&server, "utf8mb4");
    if (!db)
        return 1;
    for (q = 0; q < 2; ++q) {
        MYSQL_RES *res;
        MYSQL_ROW row;
        int column;
        if (mysql_query(db, queries[q]) || !(res = mysql_use_result(db))) {
            fprintf(stderr, "query: %s\n", mysql_error(db));
            return 1;
        }
        column = picture_column(res);
        while ((row = mysql_fetch_row(res))) {
            unsigned long *lengths = mysql_fetch_lengths(res);
            char path[256];
            int fd;
            if (column < 0 || !row[column] || lengths[column] < 3 || memcmp(row[column], "\xFF\xD8\xFF", 3) != 0)
                continue;
            snprintf(path, sizeof path, "%s/%08lld.jpg", folder, files);
            fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || write(fd, row[column], lengths[column]) != (ssize_t)lengths[column]) {
                fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
                return 1;
            }
            close(fd);
            ++files;
            bytes += (long long)lengths[column];
        }
        mysql_free_result(res);
    }
    mysql_close(db);

    /* djpeg's warnings go nowhere; its exit status says there was one. */
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    start = bench_now();
    while (started < files || running > 0) {
        if (started < files && running < jobs) {
            char path[256];
            char *args[] = {"djpeg", "-scale", "1/8", "-outfile", "/dev/null", path, NULL};
            pid_t pid;
            snprintf(path, sizeof path, "%s/%08lld.jpg", folder, started);
            if (posix_spawnp(&pid, "djpeg", &quiet, NULL, args, environ) != 0) {
                fprintf(stderr, "cannot run djpeg (libjpeg-turbo-progs)\n");
                return 1;
            }
            ++started;
            ++running;
            continue;
        }
        {
            int status = 0;
            if (wait(&status) < 0)
                break;
            --running;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++failed;
        }
    }
    seconds = bench_now() - start;
    posix_spawn_file_actions_destroy(&quiet);

    for (i = 0; i < files; ++i) {
        char path[256];
        snprintf(path, sizeof path, "%s/%08lld.jpg", folder, i);
        unlink(path);
    }
    rmdir(folder);
    printf("seconds=%.6f\nref_seconds=%.6f\nref_files=%lld\nref_bytes=%lld\nref_failed=%lld\nref_jobs=%ld\n", seconds,
           seconds, files, bytes, failed, jobs);
    return 0;
}
