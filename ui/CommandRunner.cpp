#include "ui/CommandRunner.h"

#include <new>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include "exec/Executor.h"

CommandRunner::Wait CommandRunner::Wait::job(std::function<void()> work, std::function<void()> ended)
{
    Wait w;
    w.m_work = std::move(work);
    w.m_ended = std::move(ended);
    return w;
}

CommandRunner::Wait CommandRunner::Wait::closed(QDialog *box)
{
    Wait w;
    w.m_box = box;
    return w;
}

CommandRunner::CommandRunner(QWidget *window)
    : QObject(window)
    , m_window(window)
{
}

CommandRunner::~CommandRunner()
{
    cancel();
}

bool CommandRunner::start(Command command)
{
    if (running())
        return false;
    m_command = std::make_unique<Command>(std::move(command));
    m_next = 0;
    m_failing = false;
    ++m_generation;
    qApp->installEventFilter(this);
    next();
    return true;
}

void CommandRunner::next()
{
    if (!m_command)
        return;
    if (m_next >= m_command->steps.size()) {
        end();
        return;
    }
    const Step &step = m_command->steps[m_next++];
    Wait what;
    try {
        what = step();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    wait(std::move(what));
}

void CommandRunner::fail(std::exception_ptr error)
{
    m_next = m_command->steps.size();
    if (m_failing || !m_command->failed) {
        end();
        return;
    }
    m_failing = true;
    Wait what;
    try {
        what = m_command->failed(error);
    } catch (...) {
        end();
        return;
    }
    wait(std::move(what));
}

void CommandRunner::wait(Wait what)
{
    const quint64 generation = m_generation;
    auto resume = [this, generation] {
        if (generation == m_generation)
            next();
    };
    if (what.m_work) {
        try {
            startJob(what);
        } catch (...) {
            fail(std::current_exception());
        }
    } else if (what.m_box) {
        m_box = what.m_box;
        connect(what.m_box, &QDialog::finished, this, [this, resume] {
            m_box = nullptr;
            // Gives the keyboard back to the window: without a window manager, nothing else
            // would once the box has gone.
            if (m_window && !QApplication::activeWindow())
                m_window->activateWindow();
            resume();
        });
    } else {
        QMetaObject::invokeMethod(this, resume, Qt::QueuedConnection);
    }
}

void CommandRunner::startJob(Wait &what)
{
    // On the lane of jobs that wait on a server, so that the job never waits behind picture
    // decodes; a thread the system cannot give is the command's failure rather than a job that
    // never runs. A cancelled job goes on there after its command and its window have gone: the
    // application's end waits for it a short while (endApplication in app/Startup), a test's
    // end for as long as it takes.
    static const bool waitedForAtEnd = [] {
        qAddPostRoutine([] { exec::waitForAll(QDeadlineTimer(QDeadlineTimer::Forever)); });
        return true;
    }();
    Q_UNUSED(waitedForAtEnd);
    QFuture<void> future;
    try {
        future = exec::run(exec::Lane::Network, [work = std::move(what.m_work)]() mutable {
            // Let go of here, before the command hears that the job ended.
            const std::function<void()> job = std::move(work);
            job();
        });
    } catch (const std::bad_alloc &) {
        if (what.m_ended) {
            const auto ended = std::move(what.m_ended);
            ended();
        }
        throw;
    }
    m_ended = std::move(what.m_ended);
    m_busy.emplace(m_window.data());
    m_job = new QFutureWatcher<void>(this);
    connect(m_job, &QFutureWatcherBase::finished, this, &CommandRunner::jobEnded);
    m_job->setFuture(future);
}

void CommandRunner::jobEnded()
{
    QFutureWatcher<void> *watcher = m_job;
    m_job = nullptr;
    std::exception_ptr error;
    try {
        watcher->future().waitForFinished();
    } catch (...) {
        error = std::current_exception();
    }
    watcher->deleteLater();
    endWait();
    if (error)
        fail(error);
    else
        next();
}

void CommandRunner::endWait()
{
    if (m_job) {
        m_job->disconnect(this);
        m_job->deleteLater();
        m_job = nullptr;
    }
    if (m_ended) {
        const auto ended = std::move(m_ended);
        m_ended = nullptr;
        ended();
    }
    m_busy.reset();
}

void CommandRunner::cancel()
{
    if (!m_command)
        return;
    ++m_generation;
    endWait();
    if (m_box)
        m_box->reject();
    if (m_command->cancelled)
        m_command->cancelled();
    end();
}

void CommandRunner::end()
{
    ++m_generation;
    m_command.reset();
    m_next = 0;
    m_failing = false;
    m_box = nullptr;
    qApp->removeEventFilter(this);
    emit finished();
}

bool CommandRunner::eventFilter(QObject *watched, QEvent *event)
{
    if (!running() || !m_window)
        return false;
    // An event is caught first where the window system delivers it to the window, before a
    // mouse press could move the focus elsewhere, and again where the window passes it on to
    // a control. A QShortcut is not a widget, so it counts as part of its parent's window.
    bool ours = watched == m_window->windowHandle();
    if (!ours) {
        QObject *owner = watched->isWidgetType() || event->type() != QEvent::Shortcut ? watched : watched->parent();
        const auto *widget = qobject_cast<QWidget *>(owner);
        ours = widget && widget->window() == m_window;
    }
    if (!ours)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            cancel();
        return true;
    case QEvent::ShortcutOverride:
        // Accepted here, so that none of the window's shortcuts fires either.
        event->accept();
        return true;
    case QEvent::Shortcut:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::ToolTip:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::InputMethod:
    case QEvent::NativeGesture:
        return true;
    default:
        return false;
    }
}
