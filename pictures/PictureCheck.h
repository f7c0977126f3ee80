#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArrayView>
#include <QtGlobal>

#include "pictures/Verify.h"

class QThreadPool;

namespace pictures {

// One row's verdict as the check hands it on; always final: a decode that could not get its
// memory in time is tried again later, and after its last try counts as too slow to check.
struct RowVerdict
{
    qsizetype row = 0;
    Verdict verdict;
};

struct CheckOptions
{
    QThreadPool *pool = nullptr; // the executor's Work pool when null
    int workers = 0;             // the pool's thread count when 0
    // A batch goes out once it holds this many verdicts or its first verdict is this old;
    // a worker then gives its thread back to the pool, so that other work queued there is
    // not held up behind a long list.
    int batchRows = 512;
    int batchMilliseconds = 20;
    // Each picture's bounds; the check sets the cancel flag itself.
    Limits limits;
};

// Checks the pictures of a list, one decode at a time on each thread of the pool, the rows
// asked for first and then the rest in order. Rows may be added while it runs (a list that
// streams in); it ends once every row added before endOfRows() has its verdict, or when
// cancelled. No widgets: the window and a headless checker drive it alike.
//
// Memory: each worker holds one decode within `limits` (and the budget all decodes share); the
// check keeps no pixels and no copy of the bytes.
class PictureCheck : public std::enable_shared_from_this<PictureCheck>
{
public:
    struct Picture
    {
        QByteArrayView bytes;
        bool isNull = true;
    };
    // Row r's picture. Called on the pool's threads, several at once; the bytes must stay
    // valid until the row's verdict has been delivered (or the check has been cancelled).
    using Reader = std::function<Picture(qsizetype row)>;
    // Verdicts in batches, on a pool thread, one call at a time; never again once cancel() has
    // returned.
    using Sink = std::function<void(std::vector<RowVerdict> &&batch)>;
    // Once, after the last batch, when every row has its verdict; not after cancel().
    using Finished = std::function<void()>;

    using Options = CheckOptions;

    static std::shared_ptr<PictureCheck> create(Reader reader, Sink sink, Finished finished = {}, Options options = {});
    ~PictureCheck();
    PictureCheck(const PictureCheck &) = delete;
    PictureCheck &operator=(const PictureCheck &) = delete;

    // Rows 0 .. count-1 exist from now on (count only grows); workers start on them.
    void addRows(qsizetype count);
    // No rows beyond those added: the check may finish.
    void endOfRows();
    // addRows(count) and endOfRows() for a list that is whole already.
    void start(qsizetype count);

    // These rows before any other not yet taken, in this order; replaces the last such call.
    void prefer(std::vector<qsizetype> rows);

    // Stops at once: no picture is started after this, decodes under way are told to stop,
    // workers still queued stop as soon as they run and the sink is not called again.
    void cancel();
    bool cancelled() const;

    qsizetype rowCount() const;
    qsizetype checkedCount() const; // rows whose verdict the sink has been given
    bool finished() const;          // every row checked after endOfRows()
    // Blocks until finished or cancelled with every worker gone, or until `milliseconds`
    // pass (-1: no limit). For a headless caller; the window never waits.
    bool wait(int milliseconds = -1);

private:
    struct Private;
    explicit PictureCheck(std::unique_ptr<Private> d);
    void spawn();
    void enqueue();
    void work();
    bool take(qsizetype &row);
    void finishIfDone();

    std::unique_ptr<Private> d;
};

} // namespace pictures
