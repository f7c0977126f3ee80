#pragma once

#include <array>
#include <optional>
#include <vector>

#include <QString>

#include "pictures/VerdictStore.h"

// What a run found, in one place: the summary lines, the monitoring line (--nagios) and the
// metrics file (--metrics) all take their figures from here.

// The verdicts of the report, in its words, the order they are told in; every row of a run has
// been checked, so "not checked yet" is none of them.
using Verdict = pictures::VerdictKind;
inline constexpr int kVerdictCount = 9;

struct VerdictName
{
    Verdict verdict;
    const char *label; // for performance data and option values: "null", "not_a_picture"
};
const std::array<VerdictName, kVerdictCount> &verdictNames();
// The report's word: "NULL", "not a picture".
QString verdictWord(Verdict verdict);
QString verdictLabel(Verdict verdict);
// "NULL", "null", "not a picture", "not-a-picture", "not_a_picture", "too large" (any case):
// the verdict, or nothing.
std::optional<Verdict> verdictFromName(const QString &name);

// The state of a run as monitoring systems know it; the number is the plugin's exit status.
enum class MonitorState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct ListCounts
{
    QString list; // "patient", "person"
    pictures::VerdictCounts verdicts{}; // counted as the window's verdict store counts them
    qint64 bytes = 0; // of the pictures checked
    bool complete = false; // read to its end

    // Counts the row under its verdict in the report: a fine picture whose stored size differs
    // under "stored size differs", not among the fine ones.
    void add(const pictures::ReportRow &row) { verdicts.add(row); }
    qint64 operator[](Verdict v) const { return verdicts[v]; }
    // Of the damaged, those with bytes after the picture's end.
    qint64 trailing() const { return verdicts.trailing; }
    qint64 rows() const;
    qint64 problems() const { return rows() - (*this)[Verdict::Fine]; }
};

// A figure beside the verdicts' that another part of a run adds (a history of the pictures,
// say): it goes into the monitoring line's performance data and into the metrics file, and it
// may raise the monitoring state.
struct ExtraCount
{
    QString name;    // a label and metric name part: [a-z_][a-z0-9_]*, such as "new_problems"
    QString help;    // the metric's help text
    qint64 value = 0;
    MonitorState state = MonitorState::Ok; // the least state it asks for
    QString summary; // words for the status line when it raises the state ("3 new problems")
};

struct RunSummary
{
    std::vector<ListCounts> lists; // in the order they were checked
    bool connected = false;        // the server was reached and the check begun
    bool complete = false;         // every row of every list was checked and reported
    QString failure;               // why not, when not
    double seconds = 0;            // the run's duration
    std::vector<ExtraCount> extra;

    qint64 count(Verdict v) const;
    qint64 rows() const;
    qint64 problems() const { return rows() - count(Verdict::Fine); }
    qint64 bytes() const;
};
