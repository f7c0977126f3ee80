#include "widgets/TDBImage.h"

#include <atomic>
#include <mutex>

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "exec/Executor.h"
#include "models/Contrast.h"
#include "models/PictureDataSource.h"
#include "models/ProblemFilter.h"
#include "models/Roles.h"
#include "widgets/TDBGrid.h"

using pictures::State;

namespace {

// How many decoded pictures a view keeps, and how far ahead it decodes.
constexpr size_t kKeptPictures = 24;
constexpr int kAhead = 3;

// A screen reader hears a picture view as an image, named as the window names it, described by
// its tool tip (what the picture is).
QAccessibleInterface *accessibleImage(const QString &className, QObject *object)
{
    if (className == QLatin1String("TDBImage") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

// One row's picture, decoded on a worker; when done the view hears of it on its own thread.
struct TDBImage::Job
{
    std::atomic<bool> abandoned{false}; // no longer wanted: not started if still waiting
    std::mutex mutex;
    bool done = false;
    pictures::Decoded result;
    QByteArray bytes;
    bool isNull = true;

    void run(QSize bounds)
    {
        pictures::Decoded d = pictures::decode(bytes, isNull, bounds);
        std::lock_guard lock(mutex);
        result = std::move(d);
        done = true;
    }
    bool isDone()
    {
        std::lock_guard lock(mutex);
        return done;
    }
    pictures::Decoded take()
    {
        std::lock_guard lock(mutex);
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
    static const bool installed = [] {
        QAccessible::installFactory(accessibleImage);
        return true;
    }();
    Q_UNUSED(installed);
}

void TDBImage::follow(TDBGrid *grid)
{
    if (m_grid)
        disconnect(m_grid, nullptr, this, nullptr);
    m_grid = grid;
    if (!grid)
        return;
    connect(grid, &TDBGrid::currentRowChanged, this, &TDBImage::showRow);
    connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { openRow(index.row()); });
    connect(grid, &TDBGrid::openRequested, this, [this](const QModelIndex &index) { openRow(index.row()); });
    // The row under the pointer is decoded while the hand moves to click it.
    grid->setMouseTracking(true);
    connect(grid, &QAbstractItemView::entered, this, [this](const QModelIndex &index) {
        if (m_grid && m_grid->model() && m_jobsFor == m_grid->model())
            startJob(index.row());
    });
    showRow(grid->currentRow());
}

void TDBImage::showRow(int row)
{
    const int previous = m_row;
    m_row = row;
    QAbstractItemModel *model = m_grid ? m_grid->model() : nullptr;
    watch(model);
    if (!hasPicture(model, row)) {
        forgetJobs();
        clear();
        return;
    }
    // A guarded pointer: a new model may take the place of a freed one at the same address.
    if (m_jobsFor != model || decodeBounds() != m_jobsBounds) {
        forgetJobs();
        m_jobsFor = model;
        m_jobsBounds = decodeBounds();
    }
    const QModelIndex cell = model->index(row, 0);
    const QByteArray bytes = cell.data(PictureBytesRole).toByteArray();
    const bool isNull = cell.data(PictureIsNullRole).toBool();
    const bool shownAlready = m_has && isShown(bytes, isNull);
    // The same record at another row, or the same picture: nothing to decode again.
    if (shownAlready && !m_pending && m_decodedFor == m_jobsBounds)
        return;
    m_bytes = bytes;
    m_null = isNull;
    m_decodedFor = m_jobsBounds;
    m_pending = true;
    showDecoded(row);
    if (m_pending && m_has && !shownAlready) {
        // Another record's picture never stands beside this one while this one's is decoded.
        m_has = false;
        m_decoded = {};
        m_shownBytes = QByteArray();
        m_shownNull = false;
        setToolTip(QString());
        update();
    }

    // Decodes ahead in the direction the user is moving through the list, and one row back.
    const int step = row < previous ? -1 : 1;
    for (int i = 1; i <= kAhead; ++i)
        startJob(row + i * step);
    startJob(row - step);
}

bool TDBImage::isShown(const QByteArray &bytes, bool isNull) const
{
    if (isNull || m_shownNull)
        return isNull == m_shownNull;
    // The same record hands over the very bytes its list holds, so comparing where they lie
    // spares comparing a large picture byte by byte.
    if (bytes.constData() == m_shownBytes.constData() && bytes.size() == m_shownBytes.size())
        return true;
    return bytes == m_shownBytes;
}

// Whatever moves the rows of the followed grid's model, or replaces it, may put another record
// at the current row, or the current record at another row.
void TDBImage::watch(QAbstractItemModel *model)
{
    if (m_watched == model)
        return;
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    m_watched = model;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelReset, this, &TDBImage::rowsMoved);
    connect(model, &QAbstractItemModel::layoutChanged, this, &TDBImage::rowsMoved);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TDBImage::rowsMoved);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TDBImage::rowsMoved);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TDBImage::rowsMoved);
}

// Shows the row's picture if it is decoded by now; otherwise its job is on its way and says
// when it is done.
void TDBImage::showDecoded(int row)
{
    const std::shared_ptr<Job> job = startJob(row);
    if (!job || !job->isDone())
        return;
    m_pending = false;
    m_has = true;
    m_shownBytes = job->bytes;
    m_shownNull = job->isNull;
    display(job->take());
    // The header looked right but the full decode did not pass: the grid should say so as well.
    QAbstractItemModel *model = m_jobsFor;
    const State decoded = m_decoded.info.state;
    if (decoded == State::Damaged || decoded == State::TooLarge || decoded == State::TooSlow) {
        if (auto *filter = qobject_cast<ProblemFilter *>(model))
            filter->reportDecoded(row, decoded, m_decoded.info.problem);
        else if (auto *source = qobject_cast<PictureDataSource *>(model))
            source->reportDecoded(row, decoded, m_decoded.info.problem);
    }
    emit pictureShown(row);
}

void TDBImage::jobDone(int row)
{
    if (m_pending && row == m_row && m_jobs.count(row))
        showDecoded(row);
}

std::shared_ptr<TDBImage::Job> TDBImage::startJob(int row)
{
    QAbstractItemModel *model = m_jobsFor;
    if (!hasPicture(model, row))
        return nullptr;
    const auto found = m_jobs.find(row);
    if (found != m_jobs.end())
        return found->second;

    auto job = std::make_shared<Job>();
    m_jobs.emplace(row, job);
    m_jobOrder.push_back(row);
    // Keep the newest, but never drop what lies around the current row.
    for (size_t n = m_jobOrder.size(); n > kKeptPictures && !m_jobOrder.empty(); --n) {
        const int old = m_jobOrder.front();
        m_jobOrder.pop_front();
        if (qAbs(old - m_row) <= kAhead + 1) {
            m_jobOrder.push_back(old);
        } else {
            m_jobs[old]->abandoned = true;
            m_jobs.erase(old);
        }
    }
    // The worker gets its own reference to the bytes; the data set may go meanwhile.
    const QModelIndex cell = model->index(row, 0);
    job->bytes = cell.data(PictureBytesRole).toByteArray();
    job->isNull = cell.data(PictureIsNullRole).toBool();
    const QSize bounds = m_jobsBounds;
    exec::run(
        exec::Lane::Work, this,
        [job, bounds] {
            if (job->abandoned)
                return false;
            job->run(bounds);
            return true;
        },
        [this, row](QFuture<bool> ran) {
            if (ran.result())
                jobDone(row);
        });
    return job;
}

void TDBImage::forgetJobs()
{
    for (const auto &[row, job] : m_jobs)
        job->abandoned = true;
    m_jobs.clear();
    m_jobOrder.clear();
    m_jobsFor = nullptr;
    m_jobsBounds = QSize();
}

void TDBImage::rowsMoved()
{
    // The pictures kept by row are other rows' now.
    forgetJobs();
    if (m_grid)
        showRow(m_grid->currentRow());
}

void TDBImage::showPicture(const QByteArray &bytes, bool isNull)
{
    m_pending = false;
    m_has = true;
    m_bytes = bytes;
    m_null = isNull;
    m_decodedFor = decodeBounds();
    m_shownBytes = bytes;
    m_shownNull = isNull;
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
    // Drawn now, not on the next pass of the event loop, so that a picture decoded ahead is on
    // the screen together with its row.
    repaint();
}

void TDBImage::clear()
{
    m_row = -1;
    m_pending = false;
    m_has = false;
    m_bytes = QByteArray();
    m_null = true;
    m_decodedFor = QSize();
    m_decoded = {};
    m_shownBytes = QByteArray();
    m_shownNull = false;
    setToolTip(QString());
    update();
}

QSize TDBImage::decodeBounds() const
{
    return (QSizeF(contentsRect().size()) * devicePixelRatioF()).toSize().expandedTo(QSize(1, 1));
}

void TDBImage::decodeForSize()
{
    if ((!m_has && !m_pending) || decodeBounds() == m_decodedFor)
        return;
    forgetJobs();
    if (m_grid && m_grid->model() && m_row >= 0) {
        // The picture shown is drawn scaled until the one decoded for the new size is ready.
        showRow(m_row);
        return;
    }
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
    const QSize size = (QSizeF(m_decoded.image.size()) / m_decoded.image.devicePixelRatio() / devicePixelRatioF())
                           .toSize()
                           .scaled(area.size(), Qt::KeepAspectRatio)
                           .expandedTo(QSize(1, 1));
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

QColor TDBImage::messageColour() const
{
    const QColor background = palette().color(QPalette::Base);
    const State s = m_decoded.info.state;
    if (s == State::Damaged || s == State::NotPicture)
        return contrast::warning(background);
    return contrast::quiet(palette().color(QPalette::Text), background);
}

void TDBImage::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    if (m_has && !m_decoded.image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(), m_decoded.image);
    } else if (m_has) {
        p.setPen(messageColour());
        p.drawText(contentsRect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, message());
    }
    if (hasFocus()) {
        const QColor edge = contrast::readable(palette().color(QPalette::Active, QPalette::Highlight),
                                               palette().color(QPalette::Base), 3.0);
        p.setPen(QPen(edge, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(contentsRect()).adjusted(1, 1, -1, -1));
    }
}

void TDBImage::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    update();
}

void TDBImage::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void TDBImage::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    decodeForSize();
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !isBlank() && m_grid) {
        openRow(m_row);
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void TDBImage::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isBlank() && m_grid) {
        openRow(m_row);
        return;
    }
    QFrame::keyPressEvent(event);
}

void TDBImage::openRow(int row)
{
    QAbstractItemModel *model = m_grid ? m_grid->model() : nullptr;
    if (hasPicture(model, row))
        emit openRequested(model->index(row, 0));
}

bool TDBImage::hasPicture(const QAbstractItemModel *model, int row)
{
    return model && row >= 0 && row < model->rowCount() && model->index(row, 0).data(PictureIsNullRole).isValid();
}
