#pragma once

#include <optional>
#include <set>

#include <QByteArray>
#include <QString>

#include "check/Summary.h"

// A threshold range as the Monitoring Plugins take it: "10" (alert outside 0..10), "10:"
// (below 10), "~:10" (above 10), "10:20" (outside 10..20), "@10:20" (inside 10..20).
struct ThresholdRange
{
    double start = 0, end = 0;
    bool startInfinite = false, endInfinite = false;
    bool inside = false; // "@": alert when the value lies within
    QString text;        // as given, for the performance data

    bool alerts(double value) const;
    // The range, or nothing when the text is not one.
    static std::optional<ThresholdRange> parse(const QString &text);
};

struct MonitorOptions
{
    std::optional<ThresholdRange> warning, critical; // on the number of problem pictures
    std::set<Verdict> ignored;
};

// The state: UNKNOWN when the run could not check every row; otherwise CRITICAL when
// --critical's range alerts on the number of problem pictures (without it: when a picture is
// damaged, not a picture, too large or too slow to check), WARNING when --warning's range alerts
// (without it: when any picture is a problem), else OK. Ignored verdicts count for none of it. An
// extra count raises the state to the one it asks for.
MonitorState monitorState(const RunSummary &summary, const MonitorOptions &options);
QString stateName(MonitorState state);
// Problem pictures, ignored verdicts left out.
qint64 countedProblems(const RunSummary &summary, const MonitorOptions &options);

// "ORVANE-CHECK CRITICAL - 2 of 120 pictures are problems: 2 damaged | patient_fine=118;;;0 ...",
// one line without its line feed.
QString monitoringLine(const RunSummary &summary, const MonitorOptions &options);

// The Prometheus text exposition format, for the node exporter's textfile collector.
// lastSuccess: the time of the last run that checked everything (seconds since the epoch), 0
// for never.
QByteArray metricsText(const RunSummary &summary, qint64 lastSuccess);
// The time of the last successful run a metrics file holds, 0 when it holds none.
qint64 lastSuccessIn(const QByteArray &metrics);
