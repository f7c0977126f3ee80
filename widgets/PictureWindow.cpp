/*
 * Shows one picture from its stored bytes in two stages: the header is read at once to size the
 * window and fill the details line, then a worker decodes the whole and showDecoded() takes over
 * the fuller verdict and the image. Zoom buttons, zoom shortcuts, the wheel and, while fitting,
 * window resizes all end in applyZoom(); m_fit tells whether the zoom follows the window or was
 * set by hand. Mouse input is caught in an event filter, because it reaches the canvas or the
 * scroll area's viewport rather than the window. Saving writes the stored bytes, not the decoded
 * image, so it need not wait for the decode.
 */
#include "widgets/PictureWindow.h"

#include "pictures/FileNames.h"

#include <cmath>

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "exec/Executor.h"
#include "models/Contrast.h"
#include "widgets/Dialogs.h"

using pictures::State;

namespace {

// Both fitZoom() and applyZoom() clamp to these. 1/64 is about 1.6 %, which the label rounds to 2
// %; 32 is 3200 %, still within the four digits the label keeps room for.
constexpr double kMinZoom = 1.0 / 64;
constexpr double kMaxZoom = 32.0;
// A factor, not an amount, so that within the bounds zooming in and then out comes back to the
// start: 100 % to 125 % and back to 100 %.
constexpr double kStep = 1.25;

// A window of its own: a frame to a screen reader.
QAccessibleInterface *accessibleFrame(const QString &className, QObject *object)
{
    // The factory is asked about objects of other classes too; null leaves those to the remaining
    // factories and Qt's own handling.
    if (className == QLatin1String("PictureWindow") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

// The picture at the window's zoom; a smooth copy is kept for each size below 100 %, where
// scaling at every paint would be slow for a large picture.
class PictureCanvas : public QWidget
{
public:
    explicit PictureCanvas(QWidget *parent)
        : QWidget(parent)
    {
        // paintEvent() fills the exposed rectangle itself, so Qt need not erase it first. A paint
        // path that left part of it undrawn would show leftover pixels there.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QImage image;
    QString message;
    // Changes the colour of the message alone; a decoded image is drawn the same either way.
    bool warn = false;

    QColor background() const { return palette().color(QPalette::Dark); }
    QColor textColour() const
    {
        return warn ? contrast::warning(background()) : contrast::readable(palette().color(QPalette::WindowText), background());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        p.fillRect(event->rect(), background());
        if (image.isNull()) {
            p.setPen(textColour());
            p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, message);
            return;
        }
        // One side smaller than the picture is enough to use the smooth copy. The copy is remade
        // only when its size differs from the canvas, so repaints while scrolling reuse it.
        // Nothing ties it to the image itself: this relies on `image` being set once, by
        // showDecoded().
        if (size().width() < image.width() || size().height() < image.height()) {
            if (m_scaled.size() != size())
                m_scaled = image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            p.drawImage(QPoint(0, 0), m_scaled);
        } else {
            // Enlarged less than three times the picture is smoothed; enlarged more, the pixels
            // themselves show, as a user zooming in wants to see them.
            p.setRenderHint(QPainter::SmoothPixmapTransform, size().width() < 3 * image.width());
            p.drawImage(rect(), image);
        }
    }

private:
    QImage m_scaled;
};

// Qt::Window makes this a top-level window even with a parent; the parent then serves as its
// owner, over which showOverParent() centres it and to which closeEvent() returns the keyboard.
PictureWindow::PictureWindow(const QByteArray &bytes, bool isNull, const QString &key, const QString &name,
                             QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_bytes(bytes)
    , m_null(isNull)
    , m_key(key)
    , m_name(name)
{
    setObjectName(QStringLiteral("PictureWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A static local runs its initialiser once per process, so opening many windows installs the
    // factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFrame);
        return true;
    }();
    Q_UNUSED(installed);
    QStringList title{QStringLiteral("Picture")};
    if (!key.isEmpty())
        title << key;
    if (!name.isEmpty())
        title << name;
    setWindowTitle(title.join(QStringLiteral(" – ")));

    // The header, read at once, sizes the window; the decode may take a while.
    m_info = pictures::inspect(bytes, isNull);

    m_scroll = new QScrollArea(this);
    m_scroll->setAlignment(Qt::AlignCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_canvas = new PictureCanvas(m_scroll);
    m_scroll->setWidget(m_canvas);
    // The filter watches both widgets: the canvas for dragging and the wheel, the viewport for a
    // wheel event that lands beside the canvas.
    m_scroll->viewport()->installEventFilter(this);
    m_canvas->installEventFilter(this);

    auto *fit = new QPushButton(QStringLiteral("Fit to window"), this);
    auto *actual = new QPushButton(QStringLiteral("100 %"), this);
    auto *in = new QPushButton(QStringLiteral("Zoom in"), this);
    auto *out = new QPushButton(QStringLiteral("Zoom out"), this);
    m_save = new QPushButton(QStringLiteral("Save picture as…"), this);
    fit->setObjectName(QStringLiteral("btFit"));
    actual->setObjectName(QStringLiteral("btActualSize"));
    in->setObjectName(QStringLiteral("btZoomIn"));
    out->setObjectName(QStringLiteral("btZoomOut"));
    m_save->setObjectName(QStringLiteral("btSave"));
    m_zoomButtons = {fit, actual, in, out};
    for (QPushButton *b : m_zoomButtons)
        b->setEnabled(false);
    // Depends on the stored bytes alone, so a picture that cannot be decoded can still be saved,
    // and so can one whose decode is still running.
    m_save->setEnabled(!isNull && !bytes.isEmpty());
    connect(fit, &QPushButton::clicked, this, &PictureWindow::fitToWindow);
    connect(actual, &QPushButton::clicked, this, [this] { setZoom(1.0); });
    connect(in, &QPushButton::clicked, this, &PictureWindow::zoomIn);
    connect(out, &QPushButton::clicked, this, &PictureWindow::zoomOut);
    connect(m_save, &QPushButton::clicked, this, &PictureWindow::saveAs);

    m_zoomText = new QLabel(this);
    m_zoomText->setObjectName(QStringLiteral("zoomText"));
    // Room for the longest text, so the bar does not shift as the percentage changes.
    m_zoomText->setMinimumWidth(m_zoomText->fontMetrics().horizontalAdvance(QStringLiteral("0000 %")));
    // details() reads m_info, so the header has to be inspected before this label is made.
    m_details = new QLabel(details(), this);
    m_details->setObjectName(QStringLiteral("details"));
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *bar = new QHBoxLayout;
    for (QPushButton *b : {fit, actual, in, out})
        bar->addWidget(b);
    bar->addWidget(m_zoomText);
    bar->addStretch();
    bar->addWidget(m_save);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_details);

    // Each shortcut is a child of the window and works whichever of its widgets has the focus.
    auto key2 = [this](const QKeySequence &seq, auto slot) {
        connect(new QShortcut(seq, this), &QShortcut::activated, this, slot);
    };
    // The plain = key is included because on many keyboards + shares that key and needs Shift.
    for (const QKeySequence &seq : {QKeySequence(QKeySequence::ZoomIn), QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)})
        key2(seq, [this] { zoomIn(); });
    for (const QKeySequence &seq : {QKeySequence(QKeySequence::ZoomOut), QKeySequence(Qt::Key_Minus)})
        key2(seq, [this] { zoomOut(); });
    for (const QKeySequence &seq : {QKeySequence(Qt::Key_0), QKeySequence(Qt::CTRL | Qt::Key_0)})
        key2(seq, [this] { setZoom(1.0); });
    for (const QKeySequence &seq : {QKeySequence(Qt::Key_F), QKeySequence(Qt::Key_Asterisk)})
        key2(seq, [this] { fitToWindow(); });
    key2(QKeySequence(QKeySequence::Save), [this] { saveAs(); });
    key2(QKeySequence(Qt::Key_Escape), [this] { close(); });

    if (m_info.state == State::Fine && m_info.width > 0 && m_info.height > 0) {
        // Roomy enough for the picture, within the screen.
        const QSize want = m_info.size() + QSize(12, 80);
        const QSize room = screen() ? screen()->availableSize() * 0.85 : QSize(1024, 768);
        // The minimum is applied last and wins. An 800 × 600 picture asks for 812 × 680; one of
        // 100 × 50 asks for 112 × 130 and gets 480 × 360. On a screen with 1920 × 1040 available,
        // no picture asks for more than 1632 × 884.
        resize(want.boundedTo(room).expandedTo(QSize(480, 360)));
    } else {
        resize(480, 360);
    }
    fitToWindow();

    // On the pool, as the picture views decode; the worker holds its own reference to the bytes,
    // and what it brings back is dropped when the window has gone meanwhile.
    exec::run(
        exec::Lane::Work, this, [bytes, isNull] { return pictures::decode(bytes, isNull); },
        [this](QFuture<pictures::Decoded> decoded) { showDecoded(decoded.result()); });
}

// Replaces the header's verdict with the decoder's, then brings buttons, details line and zoom in
// step with it. m_image has to be set first, since details(), fitZoom() and applyZoom() all depend
// on it. The signal comes last, when the window's state is complete.
void PictureWindow::showDecoded(const pictures::Decoded &decoded)
{
    m_decoding = false;
    m_info = decoded.info;
    m_image = decoded.image;
    // Multiplied as 64-bit numbers: 50000 × 50000 is 2.5 billion, more than an int holds.
    m_reduced = !m_image.isNull() && qint64(m_image.width()) * m_image.height() < qint64(m_info.width) * m_info.height;
    m_canvas->image = m_image;
    m_canvas->warn = m_info.state == State::Damaged || m_info.state == State::NotPicture;
    if (m_image.isNull())
        m_canvas->message = decoded.tooLarge ? QStringLiteral("Too large to show: %1").arg(m_info.problem)
                                             : pictures::detailText(m_info);
    for (QPushButton *b : m_zoomButtons)
        b->setEnabled(!m_image.isNull());
    m_details->setText(details());
    // A shortcut such as 0 may have cleared m_fit during the decode. applyZoom() stored nothing
    // then, so m_zoom is still 1.0 here.
    if (m_fit)
        fitToWindow();
    else
        applyZoom(m_zoom);
    m_canvas->update();
    emit pictureShown();
}

PictureWindow::~PictureWindow() = default;

void PictureWindow::showOverParent()
{
    if (QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr) {
        // As large as the buttons need, which the layout makes it once shown.
        QRect place(QPoint(), size().expandedTo(minimumSizeHint()));
        place.moveCenter(owner->geometry().center());
        if (const QScreen *s = owner->screen()) {
            const QRect room = s->availableGeometry();
            // QRect::right() is the last column inside, hence the + 1: on a screen 1920 wide
            // starting at 0, a window 600 wide starts at 1320 at most. The outer qMax wins when
            // the window is larger than the screen, which keeps its left and top edges in view.
            place.moveLeft(qMax(room.left(), qMin(place.left(), room.right() + 1 - place.width())));
            place.moveTop(qMax(room.top(), qMin(place.top(), room.bottom() + 1 - place.height())));
        }
        setGeometry(place);
    }
    show();
    raise();
    activateWindow();
}

QString PictureWindow::details() const
{
    const QLocale c = QLocale::c();
    QStringList parts;
    switch (m_info.state) {
    case State::Fine:
        parts << QStringLiteral("%1, %2 × %3 pixels, %4 bytes")
                     .arg(pictures::formatName(m_info.format))
                     .arg(m_info.width)
                     .arg(m_info.height)
                     .arg(c.toString(m_info.bytes));
        break;
    default:
        // Any state but Fine has no dependable format and size to list, so the summary stands in
        // their place.
        parts << pictures::summaryText(m_info);
        break;
    }
    if (!m_key.isEmpty())
        parts << m_key;
    if (!m_name.isEmpty())
        parts << m_name;
    if (m_reduced)
        parts << QStringLiteral("shown from a smaller copy to save memory");
    return parts.join(QStringLiteral(" · "));
}

// The smaller of the two ratios, so that both sides fit: 1600 × 900 in an area of 800 × 600 gives
// min(0.5, 0.67) = 0.5. A small picture gets a value above 1.
double PictureWindow::fitZoom() const
{
    if (m_image.isNull())
        return 1.0;
    // The viewport's size without scroll bars. Its current size would make the result depend on
    // whether bars happen to show.
    const QSize area = m_scroll->maximumViewportSize();
    return qBound(kMinZoom, qMin(double(area.width()) / m_image.width(), double(area.height()) / m_image.height()), kMaxZoom);
}

double PictureWindow::zoom() const
{
    return m_zoom;
}

void PictureWindow::fitToWindow()
{
    m_fit = true;
    applyZoom(fitZoom());
}

// Leaves fitting mode: later window resizes keep this zoom until fitToWindow() is called again.
void PictureWindow::setZoom(double zoom)
{
    m_fit = false;
    applyZoom(zoom);
}

void PictureWindow::zoomIn()
{
    setZoom(m_zoom * kStep);
}

void PictureWindow::zoomOut()
{
    setZoom(m_zoom / kStep);
}

// `anchor` is in viewport coordinates; a negative x, the default, stands for the viewport's
// centre.
void PictureWindow::applyZoom(double zoom, QPointF anchor)
{
    // Without an image m_zoom keeps its value and the percentage is left blank.
    if (m_image.isNull()) {
        m_scroll->setWidgetResizable(true);
        updateZoomText();
        return;
    }
    zoom = qBound(kMinZoom, zoom, kMaxZoom);
    QScrollBar *h = m_scroll->horizontalScrollBar(), *v = m_scroll->verticalScrollBar();
    const QSize viewport = m_scroll->viewport()->size();
    if (anchor.x() < 0)
        anchor = QPointF(viewport.width() / 2.0, viewport.height() / 2.0);
    // Keep the picture's point under the anchor where it is.
    const QPointF at = (anchor - QPointF(m_canvas->pos())) / m_zoom;
    // Set only now, because the line above divides by the old zoom.
    m_zoom = zoom;
    // At least one pixel a side: a height of 20 at 1/64 would round to 0.
    const QSize size(qMax(1, int(std::lround(m_image.width() * zoom))), qMax(1, int(std::lround(m_image.height() * zoom))));
    m_canvas->resize(size);
    // The point's place at the new zoom less the anchor. Point 400 going from 1.0 to 1.25 lies at
    // 500; with the anchor at 300 the value is 200.
    h->setValue(int(at.x() * zoom - anchor.x()));
    v->setValue(int(at.y() * zoom - anchor.y()));
    updateZoomText();
}

void PictureWindow::updateZoomText()
{
    m_zoomText->setText(m_image.isNull() ? QString() : QStringLiteral("%1 %").arg(qRound(m_zoom * 100)));
}

// Only an active window hands the keyboard on, so closing one in the background does not pull its
// owner forward.
void PictureWindow::closeEvent(QCloseEvent *event)
{
    // Gives the keyboard back to the window this one was opened from: without a window
    // manager, nothing else would.
    if (isActiveWindow() && parentWidget())
        parentWidget()->window()->activateWindow();
    QWidget::closeEvent(event);
}

void PictureWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_fit)
        applyZoom(fitZoom());
}

// Returning true keeps an event from the watched widget. That happens for a left press, a move
// with the left button held and the wheel; a release resets the cursor and passes on.
bool PictureWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Dragging the picture moves it in the window.
    const QEvent::Type type = event->type();
    const bool mouseEvent = type == QEvent::MouseButtonPress || type == QEvent::MouseMove
        || type == QEvent::MouseButtonRelease;
    if (watched == m_canvas && !m_image.isNull() && mouseEvent) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                // Global coordinates, since the canvas itself moves while it is dragged and
                // positions relative to it would shift along.
                m_dragFrom = mouse->globalPosition().toPoint();
                m_canvas->setCursor(Qt::ClosedHandCursor);
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (mouse->buttons() & Qt::LeftButton) {
                const QPoint now = mouse->globalPosition().toPoint(), moved = now - m_dragFrom;
                m_dragFrom = now;
                // Subtracted, so the picture follows the hand: moving 10 pixels right lowers the
                // scroll value by 10.
                m_scroll->horizontalScrollBar()->setValue(m_scroll->horizontalScrollBar()->value() - moved.x());
                m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->value() - moved.y());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            m_canvas->unsetCursor();
            break;
        default:
            break;
        }
    }
    if (event->type() == QEvent::Wheel && !m_image.isNull()) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        const int delta = wheel->angleDelta().y();
        if (delta != 0) {
            // applyZoom() wants viewport coordinates, so a position on the canvas is mapped below;
            // one on the viewport already fits.
            QPointF at = wheel->position();
            if (watched == m_canvas)
                at = m_canvas->mapTo(m_scroll->viewport(), at.toPoint());
            m_fit = false;
            // A usual wheel notch is 120 and gives one full step; a finer wheel sending 60 gives
            // 1.25 to the power 0.5, about 1.12, and -120 gives 0.8.
            applyZoom(m_zoom * std::pow(kStep, delta / 120.0), at);
        }
        // Taken even without vertical movement, so the scroll area does not scroll by the wheel as
        // well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QString PictureWindow::suggestedFileName() const
{
    return pictures::suggestedFileName(m_name, m_key, m_info.format);
}

bool PictureWindow::saveTo(const QString &path)
{
    // Returns false itself, so each failure can be reported and returned in one statement.
    auto fail = [&](const QString &why) {
        openMessageDlg(QStringLiteral("Cannot save the picture to \"%1\": %2").arg(QDir::toNativeSeparators(path), why),
                       TMsgDlgType::mtError, this);
        return false;
    };
    if (m_null)
        return fail(QStringLiteral("no picture is stored"));
    // QSaveFile writes to a temporary file and puts it in place on commit(). Leaving early on an
    // error drops it, and a file already at `path` stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(m_bytes) != m_bytes.size())
        return fail(file.errorString());
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

void PictureWindow::saveAs()
{
    // The Save shortcut arrives here without the button, so the button's state is checked again.
    if (!m_save->isEnabled())
        return;
    const QString real = pictures::fileSuffix(m_info.format);
    const QString filter = m_info.format == pictures::Format::Unknown
                               ? QStringLiteral("Stored bytes (*.bin)")
                               : QStringLiteral("%1 picture (*.%2)").arg(pictures::formatName(m_info.format), real);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    auto *dialog = new QFileDialog(this, QStringLiteral("Save picture as"), QDir(dir).filePath(suggestedFileName()), filter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("saveDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The chosen name goes through withRealSuffix() here, because saveTo() writes to exactly the
    // path it is given.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &chosen) {
        if (!chosen.isEmpty())
            saveTo(pictures::withRealSuffix(chosen, m_info.format));
    });
    // Not exec(): the dialog runs in the window's own event loop.
    dialog->open();
}
