#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QCompleter;
class QLineEdit;
class QMenu;
class QSettings;
class QStringListModel;

// The servers connected to before, offered again: the server field completes their names, and
// choosing one fills the database, port and user as last used with it. Kept with QSettings in
// the user's configuration (~/.config/Orvane/orvane.ini); the password never. The field's
// context menu forgets them all. The fields' initial texts are not touched.
class ConnectionHistory : public QObject
{
    Q_OBJECT
public:
    ConnectionHistory(QLineEdit *server, QLineEdit *database, QLineEdit *port, QLineEdit *user, QObject *parent);

    // Records the settings now in the fields as the ones last used with their server, which
    // becomes the most recent one. Called once a connection with them has opened.
    void remember();
    void forget();
    // The servers kept, the most recent first.
    QStringList servers() const;
    QCompleter *completer() const { return m_completer; }
    // The server field's context menu, with "Forget the servers used before" below Qt's own.
    QMenu *showMenu(const QPoint &pos);

    static constexpr int kKept = 20;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry
    {
        QString server, database, port, user;
        bool operator==(const Entry &) const = default;
    };
    QList<Entry> load() const;
    void save(const QList<Entry> &entries);
    void fill(const QString &server);
    void refresh();

    QLineEdit *m_server;
    QLineEdit *m_database;
    QLineEdit *m_port;
    QLineEdit *m_user;
    QStringListModel *m_model;
    QCompleter *m_completer;
};
