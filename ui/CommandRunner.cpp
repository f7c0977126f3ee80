#include "ui/CommandRunner.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPromise>
#include <QWidget>
#include <QWindow>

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

namespace {

// The jobs still running, the cancelled ones included: a job outlives its command and its
// window. A process that ends normally waits for them and joins their threads; one whose job
// is still blocked when the end's short wait is over ends without them. Never destroyed, as a
// job may still end while the process's statics go.
struct RunningJobs
{
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::thread::id, std::thread> running;
    std::vector<std::thread> returned; // to be joined
};

RunningJobs &runningJobs()
{
    static RunningJobs *const jobs = [] {
        qAddPostRoutine([] { CommandRunner::waitForJobs(); });
        return new RunningJobs;
    }();
    return *jobs;
}

void joinReturned(RunningJobs &jobs)
{
    std::vector<std::thread> returned;
    {
        std::lock_guard lock(jobs.mutex);
        returned.swap(jobs.returned);
    }
    for (std::thread &t : returned)
        t.join();
}

} // namespace

bool CommandRunner::waitForJobs(int msecs)
{
    RunningJobs &jobs = runningJobs();
    bool none = true;
    {
        std::unique_lock lock(jobs.mutex);
        const auto over = [&] { return jobs.running.empty(); };
        if (msecs < 0)
            jobs.ended.wait(lock, over);
        else
            none = jobs.ended.wait_for(lock, std::chrono::milliseconds(msecs), over);
    }
    joinReturned(jobs);
    return none;
}

void CommandRunner::startJob(Wait &what)
{
    struct Job
    {
        std::function<void()> work;
        QPromise<void> promise;
    };
    auto job = std::make_shared<Job>();
    job->work = std::move(what.m_work);
    const QFuture<void> future = job->promise.future();
    RunningJobs &jobs = runningJobs();
    joinReturned(jobs);
    // A thread of its own, so that the job never waits behind picture decodes, and so that a
    // thread the system cannot give is the command's failure rather than a job that never runs.
    try {
        std::lock_guard lock(jobs.mutex);
        std::thread thread([job, &jobs]() mutable {
            job->promise.start();
            try {
                job->work();
            } catch (...) {
                job->promise.setException(std::current_exception());
            }
            job->work = nullptr;
            job->promise.finish();
            job.reset();
            {
                std::lock_guard lock(jobs.mutex);
                const auto self = jobs.running.find(std::this_thread::get_id());
                jobs.returned.push_back(std::move(self->second));
                jobs.running.erase(self);
            }
            jobs.ended.notify_all();
        });
        const std::thread::id id = thread.get_id();
        jobs.running.emplace(id, std::move(thread));
    } catch (const std::system_error &) {
        job->work = nullptr;
        if (what.m_ended) {
            const auto ended = std::move(what.m_ended);
            ended();
        }
        throw std::bad_alloc();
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
