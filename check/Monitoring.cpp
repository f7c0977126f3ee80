/*
 * Turns the summary of a run into what monitoring reads: a state, a plugin status line and a
 * metrics text. Threshold ranges are parsed once from text and later asked whether the number of
 * problems alerts. That number comes from countedProblems both for the state and for the line, so
 * the two agree on which verdicts are ignored. The functions keep no state between calls; the time
 * of the last success survives only in the metrics text, which lastSuccessIn reads back.
 */
#include "check/Monitoring.h"

#include <cmath>

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

// The verdicts that make a run CRITICAL when no critical range is given; other problems then give
// only WARNING. Callers must leave out ignored verdicts themselves.
bool critical(Verdict v)
{
    return v == Verdict::Damaged || v == Verdict::NotPicture || v == Verdict::TooLarge || v == Verdict::TooSlow;
}

// The status line is one line, and "|" starts its performance data.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('|'), QLatin1Char('/'));
    for (QChar &c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    return text.simplified();
}

QString seconds(double s)
{
    // The C locale keeps the decimal point a "." whatever the system's language: 1.5 becomes
    // "1.500".
    return QLocale::c().toString(s, 'f', 3);
}

QString metricLabel(const QString &value)
{
    QString v = value;
    // Backslashes must be doubled first; done later, the replacement would also double those just
    // added before quotes and line feeds.
    v.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\"")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

} // namespace

// Both ends belong to the range: "10" stays quiet at 0 and 10 and alerts at 11, while "@10:20"
// alerts at 10 and 20 too.
bool ThresholdRange::alerts(double value) const
{
    const bool within = (startInfinite || value >= start) && (endInfinite || value <= end);
    return inside ? within : !within;
}

std::optional<ThresholdRange> ThresholdRange::parse(const QString &text)
{
    ThresholdRange r;
    r.text = text.trimmed();
    QString t = r.text;
    if (t.startsWith(QLatin1Char('@'))) {
        r.inside = true;
        t.remove(0, 1);
    }
    // Refuses an empty text and a lone "@".
    if (t.isEmpty())
        return std::nullopt;
    // A NaN end would make every comparison false and the range alert on any value, so only finite
    // numbers pass; an open end is written with "~" or by leaving the end out.
    auto number = [](const QString &s, double &out) {
        bool ok = false;
        out = QLocale::c().toDouble(s, &ok);
        return ok && std::isfinite(out);
    };
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        if (!number(t, r.end))
            return std::nullopt;
        r.start = 0;
    } else {
        const QString start = t.left(colon);
        // Everything after the first colon, so "10:20:30" leaves "20:30", which is no number, and
        // is refused.
        const QString end = t.mid(colon + 1);
        if (start == QLatin1String("~"))
            r.startInfinite = true;
        else if (start.isEmpty())
            r.start = 0;
        else if (!number(start, r.start))
            return std::nullopt;
        if (end.isEmpty())
            r.endInfinite = true;
        else if (!number(end, r.end))
            return std::nullopt;
    }
    // Refuses "20:10", and also "-5", which reads as 0 to -5; "10:10" is a range of one value.
    if (!r.startInfinite && !r.endInfinite && r.start > r.end)
        return std::nullopt;
    return r;
}

QString stateName(MonitorState state)
{
    switch (state) {
    case MonitorState::Ok:
        return QStringLiteral("OK");
    case MonitorState::Warning:
        return QStringLiteral("WARNING");
    case MonitorState::Critical:
        return QStringLiteral("CRITICAL");
    case MonitorState::Unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

qint64 countedProblems(const RunSummary &summary, const MonitorOptions &options)
{
    qint64 n = 0;
    // Only verdicts in the table of names are counted, so a new verdict has to be listed there to
    // raise the state.
    for (const VerdictName &v : verdictNames())
        if (v.verdict != Verdict::Fine && !options.ignored.count(v.verdict))
            n += summary.count(v.verdict);
    return n;
}

MonitorState monitorState(const RunSummary &summary, const MonitorOptions &options)
{
    // Returns ahead of the thresholds and the extra counts, so neither can turn an incomplete run
    // into another state.
    if (!summary.complete)
        return MonitorState::Unknown;
    const qint64 problems = countedProblems(summary, options);
    MonitorState state = MonitorState::Ok;
    bool isCritical = false;
    // A given range replaces the default rule entirely: with --critical 10 and no --warning, three
    // damaged pictures are within 0 to 10 and give only WARNING.
    if (options.critical) {
        isCritical = options.critical->alerts(double(problems));
    } else {
        for (const VerdictName &v : verdictNames())
            if (critical(v.verdict) && !options.ignored.count(v.verdict) && summary.count(v.verdict) > 0)
                isCritical = true;
    }
    if (isCritical)
        state = MonitorState::Critical;
    else if (options.warning ? options.warning->alerts(double(problems)) : problems > 0)
        state = MonitorState::Warning;
    // Extra counts can raise the state but not lower it. The comparison needs Ok, Warning and
    // Critical to have rising values; Unknown is passed over.
    for (const ExtraCount &e : summary.extra)
        if (e.state != MonitorState::Unknown && int(e.state) > int(state))
            state = e.state;
    return state;
}

QString monitoringLine(const RunSummary &summary, const MonitorOptions &options)
{
    const MonitorState state = monitorState(summary, options);
    const qint64 problems = countedProblems(summary, options);
    QString text;
    // Without a connection there are no counts to tell, so the reason stands alone; the
    // performance data still follows.
    if (!summary.connected) {
        text = summary.failure.isEmpty() ? QStringLiteral("could not check") : summary.failure;
    } else {
        QStringList found, ignored;
        for (const VerdictName &v : verdictNames()) {
            if (v.verdict == Verdict::Fine || summary.count(v.verdict) == 0)
                continue;
            const QString item = QStringLiteral("%1 %2").arg(summary.count(v.verdict)).arg(verdictWord(v.verdict));
            (options.ignored.count(v.verdict) ? ignored : found) << item;
        }
        if (!summary.complete)
            text = QStringLiteral("partial: %1; ").arg(summary.failure.isEmpty() ? QStringLiteral("stopped") : summary.failure);
        // Ignored verdicts are not in this number: with two NULL pictures ignored and nothing else
        // wrong, the line says "no problem" and names them after "ignored:".
        text += problems == 0 ? QStringLiteral("%1 pictures, no problem").arg(summary.rows())
                              : QStringLiteral("%1 of %2 pictures are problems: %3").arg(problems).arg(summary.rows()).arg(found.join(QStringLiteral(", ")));
        if (!ignored.isEmpty())
            text += QStringLiteral("; ignored: ") + ignored.join(QStringLiteral(", "));
        for (const ExtraCount &e : summary.extra)
            if (e.state != MonitorState::Ok && !e.summary.isEmpty())
                text += QStringLiteral("; ") + e.summary;
    }
    // Each item is label=value;warning;critical;minimum, and spaces part the items. Labels are
    // written unquoted, so list names and verdict labels must hold no space. Verdicts with a count
    // of 0 are written too, which keeps the set of items the same from run to run.
    QStringList perf;
    for (const ListCounts &l : summary.lists) {
        perf << QStringLiteral("%1_rows=%2;;;0").arg(l.list).arg(l.rows());
        for (const VerdictName &v : verdictNames())
            perf << QStringLiteral("%1_%2=%3;;;0").arg(l.list, QString::fromUtf8(v.label)).arg(l[v.verdict]);
    }
    perf << QStringLiteral("problems=%1;%2;%3;0")
                .arg(problems)
                .arg(options.warning ? options.warning->text : QString(), options.critical ? options.critical->text : QString());
    perf << QStringLiteral("bytes=%1B;;;0").arg(summary.bytes());
    perf << QStringLiteral("time=%1s;;;0").arg(seconds(summary.seconds));
    for (const ExtraCount &e : summary.extra)
        perf << QStringLiteral("%1=%2").arg(e.name).arg(e.value);
    // Only the text is cleaned, as the "|" between it and the data must stay. One arg call with
    // all three strings fills the places in a single pass, so a "%1" inside a failure message is
    // left as it is.
    return QStringLiteral("ORVANE-CHECK %1 - %2 | %3").arg(stateName(state), oneLine(text), perf.join(QLatin1Char(' ')));
}

QByteArray metricsText(const RunSummary &summary, qint64 lastSuccess)
{
    QString out;
    // Starts a metric family; its samples must follow before the next family starts. Help text
    // needs only backslash and line feed escaped, not quotes.
    auto family = [&out](const QString &name, const QString &help) {
        QString h = help;
        h.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(name, h);
    };
    family(QStringLiteral("orvane_check_pictures"), QStringLiteral("Pictures the last run checked, by list and verdict."));
    for (const ListCounts &l : summary.lists)
        for (const VerdictName &v : verdictNames())
            out += QStringLiteral("orvane_check_pictures{list=%1,verdict=%2} %3\n")
                       .arg(metricLabel(l.list), metricLabel(verdictWord(v.verdict)))
                       .arg(l[v.verdict]);
    family(QStringLiteral("orvane_check_checked_bytes"), QStringLiteral("Bytes of the pictures the last run checked."));
    out += QStringLiteral("orvane_check_checked_bytes %1\n").arg(summary.bytes());
    family(QStringLiteral("orvane_check_duration_seconds"), QStringLiteral("How long the last run took."));
    out += QStringLiteral("orvane_check_duration_seconds %1\n").arg(seconds(summary.seconds));
    // Tells whether the run was complete, not whether the pictures are fine: a complete run that
    // found damaged ones still writes 1.
    family(QStringLiteral("orvane_check_success"),
           QStringLiteral("1 when the last run checked every row and wrote its report, 0 when it could not."));
    out += QStringLiteral("orvane_check_success %1\n").arg(summary.complete ? 1 : 0);
    family(QStringLiteral("orvane_check_last_success_timestamp_seconds"),
           QStringLiteral("When the last successful run ended, in seconds since the epoch (0: never)."));
    // Written as the caller gives it, whatever this run's outcome. lastSuccessIn looks for this
    // exact name, so the two must change together.
    out += QStringLiteral("orvane_check_last_success_timestamp_seconds %1\n").arg(lastSuccess);
    for (const ExtraCount &e : summary.extra) {
        const QString name = QStringLiteral("orvane_check_") + e.name;
        family(name, e.help.isEmpty() ? e.name : e.help);
        out += QStringLiteral("%1 %2\n").arg(name).arg(e.value);
    }
    return out.toUtf8();
}

// The HELP and TYPE lines start with "#" and so do not match. Exponents are read too: "1.7e+09"
// gives 1700000000.
qint64 lastSuccessIn(const QByteArray &metrics)
{
    static const QRegularExpression line(QStringLiteral("^orvane_check_last_success_timestamp_seconds ([0-9.e+]+)$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(metrics));
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double t = QLocale::c().toDouble(m.captured(1), &ok);
    return ok && t > 0 ? qint64(t) : 0;
}
