/*
 * Searches the rows behind a grid for the words typed and moves the grid to a match. An edit of
 * the field leads to startSearch(), which hands the scan to a worker and returns; the result comes
 * back through finished() into go(), which picks the row and counts the matches shown. Matches are
 * kept as source rows, so they survive a change of filter or sort, and go() translates through the
 * filter. m_job is the stop flag of the running search and null when there is none; a result whose
 * flag is no longer m_job is dropped.
 */
#include "widgets/GridFind.h"

#include <algorithm>
#include <string_view>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QThread>

#include "db/RowSet.h"
#include "exec/Executor.h"
#include "models/ProblemFilter.h"
#include "models/TDataSource.h"
#include "widgets/TDBGrid.h"

namespace {

// A null flag means the search cannot be stopped. Relaxed order is enough, as the flag guards no
// other data: seeing it late costs only some wasted scanning.
bool stopped(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Whether the value holds the word, ASCII letters compared in any case. The word's ASCII is in
// lower case already and any other UTF-8 in it is compared as it is.
bool holds(QByteArrayView value, const QByteArray &word, bool hasLetter)
{
    if (word.size() > value.size())
        return false;
    // A word without letters, such as "2024", has no case to fold, so a plain byte search does.
    if (!hasLetter)
        return std::string_view(value.data(), size_t(value.size())).find(std::string_view(word.data(), size_t(word.size())))
               != std::string_view::npos;
    const auto *w = reinterpret_cast<const uchar *>(word.constData());
    // The word must have at least one byte here; wordsOf() drops empty words.
    const uchar first = w[0];
    const uchar firstUpper = first >= 'a' && first <= 'z' ? uchar(first - 32) : first;
    const auto *p = reinterpret_cast<const uchar *>(value.data());
    // One past the last start at which the word still fits: a value of 5 bytes and a word of 3
    // leave starts 0, 1 and 2.
    const uchar *end = p + (value.size() - word.size()) + 1;
    for (; p < end; ++p) {
        if (*p != first && *p != firstUpper)
            continue;
        qsizetype i = 1;
        for (; i < word.size(); ++i) {
            uchar c = p[i];
            // Bytes of a multi-byte UTF-8 character are 0x80 or above, so this range never alters
            // them.
            if (c >= 'A' && c <= 'Z')
                c = uchar(c + 32);
            if (c != w[i])
                break;
        }
        if (i == word.size())
            return true;
    }
    return false;
}

} // namespace

GridFind::GridFind(TDBGrid *grid)
    : QFrame(grid)
    , m_grid(grid)
{
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setSpacing(6);
    auto *label = new QLabel(QStringLiteral("Find:"), this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("findField"));
    m_field->setClearButtonEnabled(true);
    m_field->setPlaceholderText(QStringLiteral("key, name or file name"));
    m_field->setAccessibleName(QStringLiteral("Find in %1").arg(grid->accessibleName()));
    label->setBuddy(m_field);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("findStatus"));
    layout->addWidget(label);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_count);
    m_field->installEventFilter(this);
    grid->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &GridFind::textChanged);
    // A new list is searched afresh.
    connect(grid, &TDBGrid::viewChanged, this, [this] {
        const std::shared_ptr<TDataSource> source = m_grid->dataSource();
        // viewChanged also comes when the rows are still the same, as after an export, and then
        // the matches stay. A hidden bar only drops the old ones; step() or open() searches again
        // when next used.
        if (m_doneRows && (!source || source->dataSet() != m_doneRows)) {
            reset();
            if (isVisible())
                startSearch();
        }
    });
    hide();
}

GridFind::~GridFind()
{
    // The worker shares ownership of the flag, so it can still read it after this object is gone.
    if (m_job)
        m_job->store(true);
}

// Does not ask whether the bar is visible, which lets F3 step through the matches with the bar
// closed. With an empty field it is true from the start, since m_doneFor is empty too.
bool GridFind::ready() const
{
    return !m_job && m_doneFor == m_field->text();
}

QString GridFind::status() const
{
    return m_count->text();
}

void GridFind::place()
{
    const QRect area = m_grid->viewport()->geometry();
    const int height = sizeHint().height();
    const int width = std::min(area.width(), std::max(280, sizeHint().width()));
    // The bar is the grid's child, so the viewport's geometry is already in its coordinates.
    // QRect::bottom() is the last row inside: a viewport from 20 to 219 and a bar 28 high give a
    // top of 192, and the bar ends at 219.
    setGeometry(area.left(), area.bottom() + 1 - height, width, height);
}

void GridFind::open()
{
    m_anchor = std::max(0, m_grid->currentRow());
    place();
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    if (!ready())
        startSearch();
}

void GridFind::close()
{
    hide();
    m_grid->setFocus(Qt::OtherFocusReason);
}

void GridFind::step(int direction)
{
    if (wordsOf(m_field->text()).isEmpty()) {
        open();
        return;
    }
    if (!ready() && !m_job)
        startSearch(); // a new list since
    if (ready()) {
        go(direction, false);
    } else {
        // Replaces the step that typing left waiting: Enter pressed during the scan moves on from
        // the current row, not from the anchor.
        m_pendingStep = direction;
        m_pendingFromAnchor = false;
    }
}

bool GridFind::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grid && event->type() == QEvent::Resize && isVisible())
        place();
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            step(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void GridFind::textChanged(const QString &)
{
    // The anchor row itself is tried first, so a row that still matches the longer text stays
    // selected.
    m_pendingStep = 1;
    m_pendingFromAnchor = true;
    startSearch();
}

// Leaves m_pendingStep alone, so a step still waiting is taken by the next search. The data set is
// released here as well, so that an old list is not kept in memory by its matches.
void GridFind::reset()
{
    if (m_job)
        m_job->store(true);
    m_job.reset();
    m_doneFor.clear();
    m_doneWords.clear();
    m_doneRows.reset();
    m_matches.clear();
    m_isMatch.clear();
    m_count->clear();
}

void GridFind::startSearch()
{
    if (m_job)
        m_job->store(true);
    m_job.reset();
    const QString text = m_field->text();
    const QList<QByteArray> words = wordsOf(text);
    const std::shared_ptr<TDataSource> source = m_grid->dataSource();
    const std::shared_ptr<const RowSet> rows = source ? source->dataSet() : nullptr;
    if (words.isEmpty() || !rows) {
        reset();
        // Must follow reset(), which clears m_doneFor; otherwise ready() would stay false for text
        // of spaces only or a grid without rows.
        m_doneFor = text;
        m_pendingStep = 0;
        return;
    }
    // More text than before: only the rows that matched before can match now.
    std::shared_ptr<const std::vector<int>> within;
    // Each old word must lie inside some new one: going from "ann" to "anna sm" passes, going back
    // from "anna" to "ann" does not and scans every row. The data set must be the same, since
    // matches are row numbers in it. The worker gets a copy, as m_matches can change while it
    // runs.
    if (m_doneRows == rows && !m_doneWords.isEmpty()
        && std::all_of(m_doneWords.begin(), m_doneWords.end(), [&](const QByteArray &old) {
               return std::any_of(words.begin(), words.end(), [&](const QByteArray &w) { return w.contains(old); });
           }))
        within = std::make_shared<const std::vector<int>>(m_matches);
    auto stop = std::make_shared<std::atomic_bool>(false);
    m_job = stop;
    // The work holds the rows by shared pointer, so they outlive a change of list until the scan
    // ends.
    exec::run(
        exec::Lane::Work, this,
        [rows, words, within, stop] { return matchingRows(*rows, searchColumns(*rows), words, within.get(), stop.get()); },
        [this, rows, words, stop, text](QFuture<std::vector<int>> ended) {
            // This also keeps out the empty result of a stopped scan, which would otherwise be
            // shown as no match.
            if (m_job != stop || stop->load())
                return;
            const std::vector<int> found = ended.result();
            m_job.reset();
            m_doneFor = text;
            m_doneWords = words;
            m_doneRows = rows;
            finished(found);
        });
}

void GridFind::finished(const std::vector<int> &rows)
{
    m_matches = rows;
    // A flag for each source row lets go() test a grid row at once instead of searching m_matches.
    m_isMatch.assign(size_t(std::max<qsizetype>(0, m_doneRows->recordCount())), 0);
    for (int r : rows)
        m_isMatch[size_t(r)] = 1;
    if (m_pendingStep != 0) {
        const int direction = m_pendingStep;
        m_pendingStep = 0;
        go(direction, m_pendingFromAnchor);
    } else {
        emit searched();
    }
}

void GridFind::go(int direction, bool fromAnchor)
{
    ProblemFilter *filter = m_grid->filter();
    const int n = filter ? filter->rowCount() : 0;
    int found = -1;
    if (n > 0 && !m_matches.empty()) {
        const int current = std::max(0, m_grid->currentRow());
        const int start = fromAnchor ? std::min(m_anchor, n - 1) : current + direction;
        for (int k = 0; k < n && found < 0; ++k) {
            // The remainder is taken twice because % keeps the sign in C++: with 5 rows, current
            // row 0 and direction -1, the start is -1, and (-1 % 5 + 5) % 5 gives 4, the last row.
            // After n tries every row shown has been seen, the current one last when stepping.
            const int r = ((start + direction * k) % n + n) % n;
            const int s = filter->sourceRow(r);
            if (s >= 0 && size_t(s) < m_isMatch.size() && m_isMatch[size_t(s)])
                found = r;
        }
    }
    // Counted in the rows the grid shows: the filter may hide some of them.
    qsizetype shown = 0;
    // Equal counts mean that no row is hidden, which saves looking up each match.
    if (filter && filter->rowCount() == int(m_isMatch.size()))
        shown = qsizetype(m_matches.size());
    else
        for (int s : m_matches)
            shown += filter && filter->rowOf(s) >= 0 ? 1 : 0;
    if (found >= 0) {
        m_grid->setCurrentIndex(filter->index(found, std::max(0, m_grid->currentIndex().column())));
        m_grid->scrollTo(m_grid->currentIndex());
        m_anchor = found;
    }
    m_count->setText(shown == 0      ? QStringLiteral("No row matches")
                     : shown == 1    ? QStringLiteral("1 row matches")
                                     : QStringLiteral("%1 rows match").arg(QLocale::c().toString(shown)));
    // The new count can change the size the bar asks for, so it is laid out again.
    place();
    emit searched();
}

QList<QByteArray> GridFind::wordsOf(const QString &text)
{
    QList<QByteArray> words;
    for (const QString &w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Only spaces split, so tabs at a word's ends are trimmed here and a word of nothing else
        // is dropped. "Anna  SMITH" becomes "anna" and "smith".
        QByteArray bytes = w.trimmed().toUtf8();
        for (char &c : bytes)
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        if (!bytes.isEmpty())
            words << bytes;
    }
    return words;
}

std::vector<int> GridFind::searchColumns(const RowSet &rows)
{
    std::vector<int> columns;
    const int key = rows.fieldIndex(QStringLiteral("hn"));
    for (int c = 0; c < rows.fieldCount(); ++c) {
        const TField &f = rows.field(c);
        if (f.kind == TFieldKind::Binary)
            continue;
        // Without a field "hn" the first column stands in for the key. Binary columns are left out
        // before this test, whatever their name.
        if (c == key || (key < 0 && c == 0) || f.name.contains(QLatin1String("name"), Qt::CaseInsensitive))
            columns.push_back(c);
    }
    return columns;
}

std::vector<int> GridFind::matchingRows(const RowSet &rows, const std::vector<int> &columns, const QList<QByteArray> &words,
                                        const std::vector<int> *within, const std::atomic_bool *stop)
{
    const qsizetype count = within ? qsizetype(within->size()) : rows.recordCount();
    std::vector<char> hasLetter;
    for (const QByteArray &w : words)
        hasLetter.push_back(std::any_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
    // The words may be spread over columns: each needs one column that holds it, not the same one
    // for all.
    auto matches = [&](int r) {
        for (qsizetype i = 0; i < words.size(); ++i) {
            bool any = false;
            for (int c : columns)
                if (!rows.isNull(r, c) && holds(rows.raw(r, c), words[i], hasLetter[size_t(i)])) {
                    any = true;
                    break;
                }
            if (!any)
                return false;
        }
        return true;
    };
    // In pieces on every core, joined in order.
    const qsizetype pieces = count < 32768 ? 1 : std::min<qsizetype>(std::max(1, QThread::idealThreadCount()), 16);
    std::vector<std::vector<int>> found(static_cast<size_t>(pieces));
    exec::forEach(size_t(pieces), [&](size_t k) {
        // Bounds come from the products, so pieces meet without gap or overlap: 100000 rows in 3
        // pieces end at 33333, 66666 and 100000. Each piece writes to its own list, which needs no
        // lock.
        const qsizetype from = count * qsizetype(k) / pieces, to = count * qsizetype(k + 1) / pieces;
        for (qsizetype i = from; i < to; ++i) {
            // The flag is read only where i is a multiple of 16384, which keeps its cost out of
            // the inner loop.
            if ((i & 0x3FFF) == 0 && stopped(stop))
                return;
            const int r = within ? (*within)[size_t(i)] : int(i);
            if (matches(r))
                found[k].push_back(r);
        }
    });
    if (stopped(stop))
        return {};
    // Joining in piece order keeps the rows ascending, as long as those in `within` are.
    std::vector<int> all;
    for (const auto &piece : found)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}
