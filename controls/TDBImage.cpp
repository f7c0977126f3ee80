/*
 * Shows the picture of a grid's current row, decoding it and its neighbours in the background. A
 * row change reaches showRow, which takes a Job from startJob, waits for it and passes the result
 * to display, whose repaint leads to paintEvent. The job cache belongs to the GUI thread and holds
 * for one data source and one decode size; workers touch only the Job they were given. showPicture
 * and a resize bypass the cache and decode on the spot.
 */
#include "controls/TDBImage.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>

#include "controls/PictureDataSource.h"
#include "controls/PictureWindow.h"
#include "controls/TDBGrid.h"
#include "db/TADODataSet.h"

using pictures::State;

namespace {

// How many decoded pictures a view keeps, and how far ahead it decodes.
constexpr size_t kKeptPictures = 24;
constexpr int kAhead = 3;

QThreadPool *decodePool()
{
    // Leaves one core to the GUI thread: 8 cores give 3 workers, 2 give 1, and a single core still
    // gives 1. The application owns the pool.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(qBound(1, QThread::idealThreadCount() - 1, kAhead));
        return p;
    }();
    return pool;
}

} // namespace

// One row's picture, decoded on a worker or on the spot; whoever needs it first waits for it.
struct TDBImage::Job
{
    std::atomic<bool> abandoned{false}; // no longer wanted: not started if still waiting
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    pictures::Decoded result;

    // Decodes outside the lock, which covers only the handover of the result.
    void run(const QByteArray &bytes, bool isNull, QSize bounds)
    {
        pictures::Decoded d = pictures::decode(bytes, isNull, bounds);
        std::lock_guard lock(mutex);
        result = std::move(d);
        done = true;
        ready.notify_all();
    }
    // Returns at once when the result is already in. An abandoned job that never started would
    // block here forever, so wait only on jobs still held in m_jobs.
    pictures::Decoded wait()
    {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return done; });
        return result;
    }
};

TDBImage::TDBImage(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
}

// A null grid ends the following but leaves the picture on show.
void TDBImage::follow(TDBGrid *grid)
{
    if (m_grid)
        disconnect(m_grid, nullptr, this, nullptr);
    m_grid = grid;
    if (!grid)
        return;
    connect(grid, &TDBGrid::currentRowChanged, this, &TDBImage::showRow);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { openRow(index.row()); });
    // The row under the pointer is decoded while the hand moves to click it.
    grid->setMouseTracking(true);
    connect(grid, &QAbstractItemView::entered, this, [this](const QModelIndex &index) {
        // startJob files its work under the source and size that showRow set last, so hovering
        // decodes nothing until showRow has run for the grid's present source.
        if (m_grid && m_grid->dataSource() && m_jobsFor.lock() == m_grid->dataSource())
            startJob(index.row(), false);
    });
    // A row that is already current sends no signal, so it is shown here.
    showRow(grid->currentRow());
}

void TDBImage::showRow(int row)
{
    // Kept to tell the direction of the walk. m_row must be set before startJob runs, since
    // eviction spares the rows around it.
    const int previous = m_row;
    m_row = row;
    const auto source = m_grid ? std::dynamic_pointer_cast<PictureDataSource>(m_grid->dataSource()) : nullptr;
    if (!source || row < 0 || row >= source->rowCount() || source->pictureColumn() < 0) {
        forgetJobs();
        clear();
        return;
    }
    // Compared by ownership, not address: a new data source may take the place of a freed one.
    if (m_jobsFor.lock() != source || decodeBounds() != m_jobsBounds) {
        forgetJobs();
        // Set after forgetJobs, which resets both the source and the size.
        m_jobsFor = source;
        m_jobsBounds = decodeBounds();
        // A reset can give row numbers to other records, so jobs kept by row no longer hold. The
        // connection is unique because this branch runs again for the same source after a change
        // of size.
        connect(source.get(), &QAbstractItemModel::modelReset, this, &TDBImage::forgetJobs, Qt::UniqueConnection);
    }
    m_has = true;
    m_bytes = source->pictureBytes(row);
    m_null = source->pictureIsNull(row);
    m_decodedFor = m_jobsBounds;
    // Blocks the GUI thread until the picture is decoded, by a worker if one already has the row.
    display(startJob(row, true)->wait());
    // The header looked right but the pixels did not decode: the grid should say so as well.
    if (m_decoded.info.state == State::Damaged && source->info(row).state == State::Fine)
        source->noteDamaged(row, m_decoded.info.problem);

    // Ahead in the direction the user walks, and one back.
    const int step = row < previous ? -1 : 1;
    // From row 10 to row 9 the step is -1: rows 8, 7 and 6 are queued, then 10. startJob ignores
    // rows past either end.
    for (int i = 1; i <= kAhead; ++i)
        startJob(row + i * step, false);
    startJob(row - step, false);
}

// Needs a grid with a PictureDataSource, which callers check first. With `now` a new job is
// decoded on the calling thread; a job found in the cache is returned as it is, perhaps still
// queued.
std::shared_ptr<TDBImage::Job> TDBImage::startJob(int row, bool now)
{
    const auto source = std::dynamic_pointer_cast<PictureDataSource>(m_grid->dataSource());
    if (row < 0 || row >= source->rowCount())
        return nullptr;
    const auto found = m_jobs.find(row);
    if (found != m_jobs.end())
        return found->second;

    auto job = std::make_shared<Job>();
    m_jobs.emplace(row, job);
    m_jobOrder.push_back(row);
    // Keep the newest, but never drop what lies around the current row.
    for (size_t n = m_jobOrder.size(); n > kKeptPictures && !m_jobOrder.empty(); --n) {
        // Each pass examines one of the oldest entries, and n falls even when nothing is dropped,
        // so the loop ends if all are spared. With row 50 current, rows 46 to 54 go to the back of
        // the queue, and the cache may exceed its limit for a while.
        const int old = m_jobOrder.front();
        m_jobOrder.pop_front();
        if (qAbs(old - m_row) <= kAhead + 1) {
            m_jobOrder.push_back(old);
        } else {
            // Abandoning and erasing go together, so that no later call can find, and wait for, a
            // job that will not run.
            m_jobs[old]->abandoned = true;
            m_jobs.erase(old);
        }
    }
    // The worker gets its own reference to the bytes; the data set may go meanwhile.
    const QByteArray bytes = source->pictureBytes(row);
    const bool isNull = source->pictureIsNull(row);
    // Copied here because the worker must not read the view's members; the lambda holds no pointer
    // to the view, which may be gone by then.
    const QSize bounds = m_jobsBounds;
    if (now)
        job->run(bytes, isNull, bounds);
    else
        decodePool()->start([job, bytes, isNull, bounds] {
            // Checked only before the start: a decode under way runs to its end, and its result
            // goes with the last reference to the job.
            if (!job->abandoned)
                job->run(bytes, isNull, bounds);
        });
    return job;
}

// Also clears the source and size, so the next showRow starts a new cache.
void TDBImage::forgetJobs()
{
    for (const auto &[row, job] : m_jobs)
        job->abandoned = true;
    m_jobs.clear();
    m_jobOrder.clear();
    m_jobsFor.reset();
    m_jobsBounds = QSize();
}

void TDBImage::showPicture(const QByteArray &bytes, bool isNull)
{
    m_has = true;
    // Kept so that decodeForSize can decode again without asking the data source.
    m_bytes = bytes;
    m_null = isNull;
    m_decodedFor = decodeBounds();
    display(pictures::decode(m_bytes, m_null, m_decodedFor));
}

void TDBImage::display(const pictures::Decoded &decoded)
{
    m_decoded = decoded;
    QString tip = pictures::detailText(m_decoded.info);
    if (m_decoded.tooLarge)
        tip += QStringLiteral("; ") + m_decoded.info.problem;
    if (m_decoded.info.state != State::Null && m_decoded.info.state != State::Empty)
        tip += QStringLiteral("\nDouble-click to open it in a window of its own");
    setToolTip(tip);
    // Drawn now, not on the next pass of the event loop, so that walking the list with the
    // keys never shows the previous record's picture beside the new row.
    repaint();
}

void TDBImage::clear()
{
    // With no row to compare against, the next row shown counts as a walk forward.
    m_row = -1;
    m_has = false;
    m_bytes = QByteArray();
    m_null = true;
    m_decodedFor = QSize();
    m_decoded = {};
    setToolTip(QString());
    update();
}

// In device pixels: a 400 by 300 area at a ratio of 1.5 is decoded for 600 by 450. A collapsed
// view still asks for 1 by 1.
QSize TDBImage::decodeBounds() const
{
    return (QSizeF(contentsRect().size()) * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
}

void TDBImage::decodeForSize()
{
    if (!m_has || decodeBounds() == m_decodedFor)
        return;
    // The neighbours were decoded for the old size as well; they are queued again at the next
    // showRow.
    forgetJobs();
    m_decodedFor = decodeBounds();
    display(pictures::decode(m_bytes, m_null, m_decodedFor));
}

QString TDBImage::message() const
{
    if (!m_has)
        return {};
    if (m_decoded.info.state == State::Fine)
        return m_decoded.tooLarge ? QStringLiteral("Too large to show") : QString();
    return pictures::summaryText(m_decoded.info);
}

QRect TDBImage::pictureRect() const
{
    if (m_decoded.image.isNull())
        return {};
    const QRect area = contentsRect();
    // Small pictures are enlarged too: 300 by 150 in a 400 by 400 area becomes 400 by 200, placed
    // 100 down. A very flat picture whose height rounds to 0 still gets one pixel.
    const QSize size = (QSizeF(m_decoded.image.size()) / m_decoded.image.devicePixelRatio() / devicePixelRatioF())
                           .toSize()
                           .scaled(area.size(), Qt::KeepAspectRatio)
                           .expandedTo(QSize(1, 1));
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

void TDBImage::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    if (!m_has)
        return;
    QPainter p(this);
    if (!m_decoded.image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(), m_decoded.image);
        return;
    }
    const State s = m_decoded.info.state;
    // Red marks a value that should have been a picture; other texts, such as that for a missing
    // one, use the muted placeholder colour.
    p.setPen(s == State::Damaged || s == State::NotPicture ? QColor(0xb0, 0x00, 0x20) : palette().color(QPalette::PlaceholderText));
    p.drawText(contentsRect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, message());
}

void TDBImage::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    decodeForSize();
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Opening reads the row from the grid's source, so a picture set by showPicture without a grid
    // does not open.
    if (event->button() == Qt::LeftButton && m_has && m_grid) {
        openRow(m_row);
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void TDBImage::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_has && m_grid) {
        openRow(m_row);
        return;
    }
    QFrame::keyPressEvent(event);
}

void TDBImage::openRow(int row)
{
    const auto source = m_grid ? std::dynamic_pointer_cast<PictureDataSource>(m_grid->dataSource()) : nullptr;
    // Checked again, as the source may have lost rows since the row was noted.
    if (!source || row < 0 || row >= source->rowCount() || source->pictureColumn() < 0)
        return;
    emit openRequested();
    // Reads the given row, not m_bytes: the grid's double click passes its own row number.
    auto *window = new PictureWindow(source->pictureBytes(row), source->pictureIsNull(row), source->rowKey(row),
                                     source->pictureName(row), this->window());
    window->show();
    window->raise();
    window->activateWindow();
}
