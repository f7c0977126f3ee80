// The data layer alone: the window's connection string and both queries through TADODataSet,
// no window, so that what the window adds to Show can be told from what the fetch costs.
//   orvane-bench-dataset --port P --database D --password PW [--host H]
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>

#include "bench/measure.h"
#include "data/ClinicalQueries.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/ConnectionSettings.h"
#include "ui/OrvaneUnit.h"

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
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--host"))
            settings.server = args[i + 1];
        else if (args[i] == QLatin1String("--port"))
            settings.port = args[i + 1];
        else if (args[i] == QLatin1String("--database"))
            settings.database = args[i + 1];
        else if (args[i] == QLatin1String("--password"))
            settings.password = args[i + 1];
    }

    const double start = bench_now();
    std::shared_ptr<TADODataSet> sets[2];
    try {
        auto connection = std::make_shared<TADOConnection>();
        connection->setLoginPrompt(false);
        connection->setConnectionString(buildConnectionString(settings));
        connection->open();
        const QString queries[2] = {clinical::kPatientQuery, clinical::kPersonQuery};
        for (int q = 0; q < 2; ++q) {
            sets[q] = std::make_shared<TADODataSet>();
            sets[q]->setConnection(connection);
            sets[q]->setCommandText(queries[q]);
            sets[q]->open();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double seconds = bench_now() - start;
    const long rss = bench_status_kb("VmRSS");

    bench_totals totals{};
    for (const auto &ds : sets)
        bench_add_values(totals, *ds);
    bench_print_totals(&totals);
    std::printf("seconds=%.6f\nrss_kb=%ld\nhwm_kb=%ld\n", seconds, rss, bench_status_kb("VmHWM"));
    return 0;
}
