// The data layer alone: the window's connection string and both lists read as Show reads them
// (key query, parts over several connections), no window, so that what the window adds to Show
// can be told from what the fetch costs. With --single each list is the one query instead.
//   orvane-bench-dataset --port P --database D --password PW [--host H]
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "bench/measure.h"
#include "data/ClinicalQueries.h"
#include "data/ListLoader.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/ConnectionSettings.h"
#include "ui/OrvaneUnit.h"

// Flags are read first, then both lists are opened one after the other under the clock, and the
// values are counted once the clock has stopped. Figures go to stdout as key=value lines, which
// the runner parses; an exception goes to stderr with exit status 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConnectionSettings settings;
    settings.server = QStringLiteral("127.0.0.1");
    settings.username = QStringLiteral("sa");
    settings.password = QStringLiteral(ORVANE_DEFAULT_PASSWORD);
    settings.port = QStringLiteral("3306");
    settings.database = QStringLiteral("marvo");
    const QStringList args = app.arguments();
    const bool single = args.contains(QStringLiteral("--single"));
    // `--single` takes no value, so the scan moves on by one word after it and by two after
    // others. In `--single --port 3307` it goes from word 1 to word 2 and finds the port there.
    for (qsizetype i = 1; i + 1 < args.size(); i += args[i].startsWith(QLatin1String("--single")) ? 1 : 2) {
        if (args[i] == QLatin1String("--host"))
            settings.server = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            settings.port = args[i + 1];
        else if (args[i] == QLatin1String("--database"))
            settings.database = args[i + 1];
        else if (args[i] == QLatin1String("--password"))
            settings.password = args[i + 1];
    }

    // Connecting is part of the measured time, as it is in the raw and ODBC readers.
    const double start = bench_now();
    // Declared outside the `try` so that both lists are still held when memory is read and the
    // values are counted.
    std::shared_ptr<TADODataSet> sets[2];
    double listSeconds[2] = {0, 0};
    clinical::ListReport reports[2];
    try {
        auto connection = std::make_shared<TADOConnection>();
        connection->setLoginPrompt(false);
        connection->setConnectionString(buildConnectionString(settings));
        connection->open();
        const QString queries[2] = {clinical::kPatientQuery, clinical::kPersonQuery};
        // Made from the connection just opened; both list readers get this same factory.
        const ConnectionFactory more = clinical::connectionsLike(*connection);
        for (int q = 0; q < 2; ++q) {
            const double listStart = bench_now();
            sets[q] = std::make_shared<TADODataSet>();
            sets[q]->setConnection(connection);
            sets[q]->setCommandText(queries[q]);
            // On this path `reports[q]` is never assigned and is printed with its initial values.
            if (single)
                sets[q]->open();
            else if (q == 0)
                reports[q] = clinical::openPatientList(*sets[q], more);
            else
                reports[q] = clinical::openPersonList(*sets[q], more);
            listSeconds[q] = bench_now() - listStart;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = bench_now() - start;
    // Read before the values are walked. The peak is asked for only in the `printf` below, so it
    // covers the walk too.
    const long rss = bench_status_kb("VmRSS");

    bench_totals totals{};
    for (const auto &ds : sets)
        bench_add_values(totals, *ds);
    bench_print_totals(&totals);
    std::printf("seconds=%.6f\nrss_kb=%ld\nhwm_kb=%ld\n", seconds, rss, bench_status_kb("VmHWM"));
    for (int q = 0; q < 2; ++q)
        std::printf("list%d_seconds=%.6f\nlist%d_ranges=%lld\nlist%d_connections=%d\n", q + 1, listSeconds[q], q + 1,
                    (long long)reports[q].ranges, q + 1, reports[q].connections);
    return 0;
}
