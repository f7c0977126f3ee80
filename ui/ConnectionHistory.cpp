#include "ui/ConnectionHistory.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QStringListModel>

namespace {

QSettings store()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvane"), QStringLiteral("orvane"));
}

} // namespace

ConnectionHistory::ConnectionHistory(QLineEdit *server, QLineEdit *database, QLineEdit *port, QLineEdit *user, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_database(database)
    , m_port(port)
    , m_user(user)
    , m_model(new QStringListModel(this))
    , m_completer(new QCompleter(m_model, this))
{
    m_completer->setObjectName(QStringLiteral("serverCompleter"));
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setFilterMode(Qt::MatchContains);
    m_server->setCompleter(m_completer);
    connect(m_completer, qOverload<const QString &>(&QCompleter::activated), this, &ConnectionHistory::fill);
    m_server->installEventFilter(this);
    m_server->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_server, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) { showMenu(pos); });
    refresh();
}

QList<ConnectionHistory::Entry> ConnectionHistory::load() const
{
    QSettings s = store();
    QList<Entry> entries;
    const int n = s.beginReadArray(QStringLiteral("servers"));
    for (int i = 0; i < n && entries.size() < kKept; ++i) {
        s.setArrayIndex(i);
        Entry e{s.value(QStringLiteral("server")).toString(), s.value(QStringLiteral("database")).toString(),
                s.value(QStringLiteral("port")).toString(), s.value(QStringLiteral("user")).toString()};
        if (!e.server.isEmpty())
            entries << e;
    }
    s.endArray();
    return entries;
}

void ConnectionHistory::save(const QList<Entry> &entries)
{
    QSettings s = store();
    s.remove(QStringLiteral("servers"));
    s.beginWriteArray(QStringLiteral("servers"), int(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        s.setArrayIndex(i);
        s.setValue(QStringLiteral("server"), entries[i].server);
        s.setValue(QStringLiteral("database"), entries[i].database);
        s.setValue(QStringLiteral("port"), entries[i].port);
        s.setValue(QStringLiteral("user"), entries[i].user);
    }
    s.endArray();
    s.sync();
}

void ConnectionHistory::remember()
{
    const QString server = m_server->text().trimmed();
    if (server.isEmpty())
        return;
    const QList<Entry> before = load();
    QList<Entry> entries = before;
    entries.removeIf([&](const Entry &e) { return e.server.compare(server, Qt::CaseInsensitive) == 0; });
    entries.prepend({server, m_database->text(), m_port->text(), m_user->text()});
    while (entries.size() > kKept)
        entries.removeLast();
    // Show after Show with the same settings: the file is written, and synced to the disk, only
    // when something changed, as this runs on the way to the lists.
    if (entries != before)
        save(entries);
    refresh();
}

void ConnectionHistory::forget()
{
    QSettings s = store();
    s.remove(QStringLiteral("servers"));
    s.sync();
    refresh();
}

QStringList ConnectionHistory::servers() const
{
    QStringList names;
    for (const Entry &e : load())
        names << e.server;
    return names;
}

void ConnectionHistory::refresh()
{
    m_model->setStringList(servers());
}

void ConnectionHistory::fill(const QString &server)
{
    for (const Entry &e : load()) {
        if (e.server == server) {
            m_server->setText(e.server);
            m_database->setText(e.database);
            m_port->setText(e.port);
            m_user->setText(e.user);
            return;
        }
    }
}

QMenu *ConnectionHistory::showMenu(const QPoint &pos)
{
    QMenu *menu = m_server->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction *forgetAction = menu->addAction(QStringLiteral("Forget the servers used before"), this, &ConnectionHistory::forget);
    forgetAction->setObjectName(QStringLiteral("actForgetServers"));
    forgetAction->setEnabled(!m_model->stringList().isEmpty());
    // Not exec(): the menu runs in the window's own event loop.
    menu->popup(m_server->mapToGlobal(pos));
    return menu;
}

bool ConnectionHistory::eventFilter(QObject *watched, QEvent *event)
{
    // The Down key in the server field offers every server kept, whatever the field holds.
    if (watched == m_server && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Down && !m_completer->popup()->isVisible()
        && m_model->rowCount() > 0) {
        m_completer->setCompletionPrefix(QString());
        m_completer->complete();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
