/*
 * Keeps one entry per row, filled in two stages: from the picture's header when a reader first
 * needs it, then from the check through setVerdict(). The counts cover the second stage only, so a
 * row known by its header alone is still unchecked. Const readers may fill the entry and the
 * problem text through mutable members, so a read can be a write.
 */
#include "pictures/VerdictStore.h"

namespace pictures {

void VerdictCounts::add(VerdictKind kind, bool trailingBytes)
{
    ++rows[size_t(kind)];
    if (trailingBytes && kind == VerdictKind::Damaged)
        ++trailing;
}

// Must be given the same kind and flag as the add() it undoes, or the two tallies drift apart.
void VerdictCounts::remove(VerdictKind kind, bool trailingBytes)
{
    --rows[size_t(kind)];
    if (trailingBytes && kind == VerdictKind::Damaged)
        --trailing;
}

void VerdictCounts::add(const ReportRow &row)
{
    add(verdictKind(row), row.info.trailing > 0);
}

void VerdictStore::reset(Rows rows)
{
    m_rows = std::move(rows);
    // The count comes from m_rows, as rows has been moved from by now; a negative count gives an
    // empty list.
    m_entries.assign(size_t(qMax(0, m_rows.count)), Entry());
    m_problems.clear();
    m_counts = {};
    m_checked = 0;
}

// Reads the header at most once per row until the next reset(). The index is not tested here:
// callers go through inRange() first.
const VerdictStore::Entry &VerdictStore::entry(int row) const
{
    Entry &e = m_entries[size_t(row)];
    if (!e.known) {
        const Picture p = m_rows.picture(row);
        const Info i = inspect(p.bytes, p.isNull);
        e.known = true;
        e.state = i.state;
        e.format = i.format;
        e.width = i.width;
        e.height = i.height;
        if (!i.problem.isEmpty())
            m_problems[row] = {i.problem, 0};
    }
    return e;
}

Info VerdictStore::info(int row) const
{
    if (!inRange(row))
        return {};
    // Has to come before the search in m_problems, because entry() may be what puts the header's
    // problem there.
    const Entry &e = entry(row);
    Info i;
    i.state = e.state;
    i.format = e.format;
    i.width = e.width;
    i.height = e.height;
    i.bytes = m_rows.picture(row).bytes.size();
    if (const auto found = m_problems.find(row); found != m_problems.end()) {
        i.problem = found->second.text;
        i.trailing = found->second.trailing;
    }
    return i;
}

bool VerdictStore::checked(int row) const
{
    return inRange(row) && m_entries[size_t(row)].final;
}

State VerdictStore::state(int row) const
{
    return inRange(row) ? entry(row).state : State::Null;
}

void VerdictStore::setVerdict(int row, const Info &info)
{
    if (!inRange(row))
        return;
    Entry &e = m_entries[size_t(row)];
    // A verdict that replaces an earlier one first takes the old one out of the counts, while the
    // entry still holds its fields. Fine replaced by Damaged moves one row between the two counts
    // and leaves m_checked alone.
    if (e.final) {
        m_counts.remove(verdictKind(e.state, true, e.differs), e.trailing);
    } else {
        ++m_checked;
    }
    const StoredSize stored = m_rows.storedSize ? m_rows.storedSize(row) : StoredSize();
    // Setting known as well keeps entry() from reading the header over the verdict later.
    e.known = e.final = true;
    e.state = info.state;
    e.format = info.format;
    e.width = info.width;
    e.height = info.height;
    e.trailing = info.trailing > 0;
    e.differs = pictures::sizeDiffers(info, stored.width, stored.height);
    // A fine verdict also drops whatever problem the header had suggested. A row whose stored size
    // differs therefore has no text here; sizeMismatch() makes it.
    if (info.state != State::Fine)
        m_problems[row] = {info.problem, info.trailing};
    else
        m_problems.erase(row);
    m_counts.add(verdictKind(e.state, true, e.differs), e.trailing);
}

// Looks at the entry directly and never triggers a header read, so a row whose header already
// looks damaged is NotCheckedYet until its check ends.
VerdictKind VerdictStore::kind(int row) const
{
    if (!inRange(row))
        return VerdictKind::Fine;
    const Entry &e = m_entries[size_t(row)];
    return e.final ? verdictKind(e.state, true, e.differs) : VerdictKind::NotCheckedYet;
}

bool VerdictStore::isProblem(int row) const
{
    const VerdictKind k = kind(row);
    return k != VerdictKind::Fine && k != VerdictKind::NotCheckedYet;
}

int VerdictStore::verdictRank(int row) const
{
    if (!inRange(row))
        return 7;
    switch (kind(row)) {
    case VerdictKind::Damaged:
        return 0;
    case VerdictKind::TooLarge:
    case VerdictKind::TooSlow:
    case VerdictKind::NotChecked:
        return 1;
    case VerdictKind::NotPicture:
        return 2;
    case VerdictKind::SizeDiffers:
        return 3;
    case VerdictKind::Empty:
        return 4;
    case VerdictKind::Null:
        return 5;
    case VerdictKind::NotCheckedYet:
        return 6;
    case VerdictKind::Fine:
        break;
    }
    return 7;
}

// Works before the check too, since entry() fetches the header's size on demand.
QString VerdictStore::sizeMismatch(int row) const
{
    if (!inRange(row) || !m_rows.storedSize)
        return {};
    const StoredSize stored = m_rows.storedSize(row);
    const Entry &e = entry(row);
    if (!sizesDisagree(e.width, e.height, stored.width, stored.height))
        return {};
    return sizeMismatchText(*stored.width, *stored.height, e.width, e.height);
}

ReportRow VerdictStore::reportRow(int row, QStringList keys) const
{
    if (!inRange(row))
        return {};
    const StoredSize stored = m_rows.storedSize ? m_rows.storedSize(row) : StoredSize();
    return reportRowOf(std::move(keys), info(row), checked(row), stored.width, stored.height);
}

// Rows whose stored size differs are counted as fine and again in sizeDiffers, so the fields don't
// add up to the rows. With 10 rows, of which 4 are fine, 1 differs and 1 is damaged: fine 5,
// sizeDiffers 1, damaged 1, unchecked 4.
Health VerdictStore::health() const
{
    const VerdictCounts &c = m_counts;
    Health h;
    h.fine = c[VerdictKind::Fine] + c[VerdictKind::SizeDiffers];
    h.null = c[VerdictKind::Null];
    h.empty = c[VerdictKind::Empty];
    h.notPicture = c[VerdictKind::NotPicture];
    h.damaged = c[VerdictKind::Damaged];
    h.overBound = c[VerdictKind::TooLarge] + c[VerdictKind::TooSlow];
    h.trailing = c.trailing;
    h.unverified = c[VerdictKind::NotChecked];
    h.sizeDiffers = c[VerdictKind::SizeDiffers];
    h.unchecked = qsizetype(m_entries.size()) - m_checked;
    return h;
}

} // namespace pictures
