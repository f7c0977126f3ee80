#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QFrame>
#include <QList>
#include <QPointer>

class QLabel;
class QLineEdit;
class RowSet;
class TDBGrid;

// Finding a row of a grid as the user types: the key, the names and the file name of each row
// (its key column and every column whose name has "name" in it) hold every word typed, in any
// case. The search runs off the UI thread over the rows in memory; a search made stale by the
// next key stops. The bar lies over the grid's lower edge while it is open:
//   Ctrl+F             opens it (again), its text selected
//   typing             the first matching row from where the search began
//   F3, Enter          the next matching row; Shift+F3, Shift+Enter the previous one
//   Escape             closes it, the grid keeps the row found
class GridFind : public QFrame
{
    Q_OBJECT
public:
    explicit GridFind(TDBGrid *grid);
    ~GridFind() override;

    QLineEdit *field() const { return m_field; }
    // "12 rows match", "No row matches", or empty while there is nothing to find.
    QString status() const;
    // True when the bar is open and the matches for its text are known.
    bool ready() const;

    void open();
    void close();
    // The next (1) or previous (-1) matching row, going round at the ends, open or closed; opens
    // the bar when there is nothing to find yet.
    void step(int direction);

    // The words of a search, as the search compares them: split at spaces, ASCII in lower case.
    static QList<QByteArray> wordsOf(const QString &text);
    // The rows (in the rows' own order) whose columns hold every word; among `within` alone when
    // given (a search for more text than before). Empty when `stop` became true.
    static std::vector<int> matchingRows(const RowSet &rows, const std::vector<int> &columns, const QList<QByteArray> &words,
                                         const std::vector<int> *within, const std::atomic_bool *stop);
    // The columns a search looks in.
    static std::vector<int> searchColumns(const RowSet &rows);

signals:
    // Emitted once the bar has moved the grid to a match, or has found that there is none.
    void searched();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void textChanged(const QString &text);
    void startSearch();
    void finished(const std::vector<int> &rows);
    void go(int direction, bool fromAnchor);
    void reset();

    TDBGrid *m_grid;
    QLineEdit *m_field;
    QLabel *m_count;
    // The grid row the search began at: typing finds the first match from there.
    int m_anchor = 0;
    // A step asked for while the search was still running, taken once the search ends.
    int m_pendingStep = 0;
    bool m_pendingFromAnchor = false;

    // The matches for m_doneFor: source rows, ascending, and a flag for each source row.
    QString m_doneFor;
    QList<QByteArray> m_doneWords;
    std::shared_ptr<const RowSet> m_doneRows;
    std::vector<int> m_matches;
    std::vector<char> m_isMatch;
    std::shared_ptr<std::atomic_bool> m_job;
    bool m_searchAgain = false;
};
