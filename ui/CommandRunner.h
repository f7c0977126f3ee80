#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "widgets/BusyCursor.h"

class QDialog;
template<typename T> class QFutureWatcher;

// Runs a window's commands one at a time without holding up the event loop. A command is a list
// of steps that run on this thread; a step may hand back something to wait for (a job off this
// thread, or a box until it is closed), and the next step runs once that has ended. While a
// command runs, the window takes no input except Escape, which cancels the command; it paints
// on, and shows the busy cursor while a job runs.
class CommandRunner : public QObject
{
    Q_OBJECT
public:
    // What the command waits for before its next step.
    class Wait
    {
    public:
        // Nothing: the next step runs once the event loop has run what is pending.
        Wait() = default;
        // A job for the executor's lane of jobs that wait on a server. The next step runs when
        // it has returned, the command's failure when it has thrown. Whatever it holds is let
        // go of on the job's thread before the command hears that it ended. `ended` runs on this thread however the wait ends,
        // a cancel included.
        static Wait job(std::function<void()> work, std::function<void()> ended = {});
        // A box already open: the next step runs once it is closed.
        static Wait closed(QDialog *box);

    private:
        friend class CommandRunner;
        std::function<void()> m_work;
        std::function<void()> m_ended;
        QPointer<QDialog> m_box;
    };
    using Step = std::function<Wait()>;

    struct Command
    {
        std::vector<Step> steps;
        // An error from a step or a job skips the steps left; the command then waits for what
        // this hands back (its error box) and ends.
        std::function<Wait(std::exception_ptr error)> failed;
        // Called on Escape or when the window closes, to ask the work running off this thread
        // to stop. The running job is not waited for: it ends by itself, and no further step
        // of the command runs.
        std::function<void()> cancelled;
    };

    explicit CommandRunner(QWidget *window);
    ~CommandRunner() override;

    bool running() const { return m_command != nullptr; }
    // Starts the command; while another runs it does nothing and returns false.
    bool start(Command command);
    // Ends the running command at once, showing nothing.
    void cancel();

signals:
    // Emitted once the command is over: after its last step, after the box that told its
    // failure has been closed, or after a cancel.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void next();
    void fail(std::exception_ptr error);
    void wait(Wait what);
    void startJob(Wait &what);
    void jobEnded();
    void endWait();
    void end();

    QPointer<QWidget> m_window;
    std::unique_ptr<Command> m_command;
    size_t m_next = 0;
    bool m_failing = false;
    // Goes up whenever a command starts, ends or is cancelled, so that a resumption still
    // queued for an earlier command is recognised and ignored.
    quint64 m_generation = 0;
    std::function<void()> m_ended;
    QFutureWatcher<void> *m_job = nullptr;
    QPointer<QDialog> m_box;
    std::optional<BusyCursor> m_busy;
};
