/* What every measured program of the benchmark shares: the window's two queries, a clock,
 * the process's resident memory and the byte sum that proves every byte was read. */
#ifndef ORVANE_BENCH_MEASURE_H
#define ORVANE_BENCH_MEASURE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* The same texts as the window's queries; the window benchmark checks that they still are. */
#define BENCH_PATIENT_QUERY                                                                              \
    "SELECT pimg.hn,CONCAT(pname,fname,\"  \",lname) AS fullname  ,pimg.image,pimg.image_name,pimg.width," \
    "pimg.height,pimg.capture_date  FROM patient_image   pimg  LEFT OUTER JOIN patient p ON pimg.hn=p.hn   " \
    "ORDER BY pimg.hn "
#define BENCH_PERSON_QUERY "SELECT * FROM person_image"

static inline double bench_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* A field of /proc/self/status in kB ("VmHWM", "VmRSS"), or -1. */
static inline long bench_status_kb(const char *key)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long value = -1;
    size_t n = strlen(key);
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, n) == 0 && line[n] == ':') {
            sscanf(line + n + 1, "%ld", &value);
            break;
        }
    fclose(f);
    return value;
}

/* Sum of the bytes, eight at a time in 16-bit lanes: cheap enough that touching the data costs
 * about what reading it costs, and enough to tell two readers' results apart. */
static inline uint64_t bench_byte_sum(const void *data, size_t length)
{
    const unsigned char *p = (const unsigned char *)data;
    const uint64_t mask = 0x00ff00ff00ff00ffull;
    uint64_t sum = 0;
    size_t i = 0;
    while (length - i >= 8) {
        /* 128 words at most per round: a lane grows by 510 at most per word. */
        size_t words = (length - i) / 8, k;
        uint64_t lanes = 0;
        if (words > 128)
            words = 128;
        for (k = 0; k < words; ++k, i += 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            lanes += (w & mask) + ((w >> 8) & mask);
        }
        sum += (lanes & 0xffff) + ((lanes >> 16) & 0xffff) + ((lanes >> 32) & 0xffff) + (lanes >> 48);
    }
    for (; i < length; ++i)
        sum += p[i];
    return sum;
}

struct bench_totals
{
    long long rows;
    long long nulls;
    long long bytes;
    uint64_t sum;
};

static inline void bench_print_totals(const struct bench_totals *t)
{
    printf("rows=%lld\nnulls=%lld\nbytes=%lld\nsum=%llu\n", t->rows, t->nulls, t->bytes, (unsigned long long)t->sum);
}

#ifdef __cplusplus
// Adds every value of a data set to the totals, as the plain readers count theirs.
template<typename DataSet>
inline void bench_add_values(bench_totals &totals, const DataSet &ds)
{
    for (decltype(ds.recordCount()) r = 0; r < ds.recordCount(); ++r) {
        for (int c = 0; c < ds.fieldCount(); ++c) {
            if (ds.isNull(r, c)) {
                ++totals.nulls;
                continue;
            }
            const auto v = ds.raw(r, c);
            totals.bytes += v.size();
            totals.sum += bench_byte_sum(v.data(), size_t(v.size()));
        }
        ++totals.rows;
    }
}
#endif

#endif
