/*
 * Ties verdicts to their fixed labels and adds up a run's counts. Labels are looked up and parsed
 * through one table, and the row totals walk the same table, so a verdict absent from it would
 * drop out of the totals. Run figures are summed anew from the lists on each call.
 */
#include "check/Summary.h"

#include "pictures/Report.h"

const std::array<VerdictName, kVerdictCount> &verdictNames()
{
    // verdictLabel indexes this by the verdict's numeric value, so the entries must stand in the
    // enum's order.
    static const std::array<VerdictName, kVerdictCount> names = {{
        {Verdict::Fine, "fine"},
        {Verdict::Null, "null"},
        {Verdict::Empty, "empty"},
        {Verdict::NotPicture, "not_a_picture"},
        {Verdict::Damaged, "damaged"},
        {Verdict::TooLarge, "too_large_to_check"},
        {Verdict::TooSlow, "too_slow_to_check"},
        {Verdict::NotChecked, "format_not_checked"},
        {Verdict::SizeDiffers, "stored_size_differs"},
    }};
    return names;
}

QString verdictWord(Verdict verdict)
{
    return pictures::verdictName(verdict);
}

QString verdictLabel(Verdict verdict)
{
    return QString::fromUtf8(verdictNames()[size_t(verdict)].label);
}

std::optional<Verdict> verdictFromName(const QString &name)
{
    QString n = name.trimmed().toLower();
    n.replace(QLatin1Char('-'), QLatin1Char('_')).replace(QLatin1Char(' '), QLatin1Char('_'));
    // The first match in table order wins. The four-character minimum keeps a bare "not" from
    // matching "not_a_picture".
    for (const VerdictName &v : verdictNames()) {
        const QString label = QString::fromUtf8(v.label);
        // "too_large" for "too_large_to_check", "size_differs" for "stored_size_differs".
        if (n == label || (n.size() >= 4 && (label.startsWith(n + QLatin1Char('_')) || label.endsWith(QLatin1Char('_') + n))))
            return v.verdict;
    }
    return std::nullopt;
}

qint64 ListCounts::rows() const
{
    qint64 n = 0;
    // The trailing count is left out, as those rows are already among the damaged.
    for (const VerdictName &v : verdictNames())
        n += (*this)[v.verdict];
    return n;
}

qint64 RunSummary::count(Verdict v) const
{
    qint64 n = 0;
    for (const ListCounts &l : lists)
        n += l[v];
    return n;
}

qint64 RunSummary::rows() const
{
    qint64 n = 0;
    for (const ListCounts &l : lists)
        n += l.rows();
    return n;
}

qint64 RunSummary::bytes() const
{
    qint64 n = 0;
    for (const ListCounts &l : lists)
        n += l.bytes;
    return n;
}
