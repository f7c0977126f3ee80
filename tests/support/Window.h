#pragma once

#include <memory>

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include "tests/support/TestSupport.h"

class TDBGrid;
class TFormOrvane;

namespace testing {

// A control of the window by its name; a missing one ends the program, since no check after it
// could mean anything.
template<typename T = QWidget>
T *child(const QWidget *window, const char *name)
{
    T *c = window->findChild<T *>(QLatin1String(name));
    if (!c)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return c;
}

void type(const QWidget *window, const char *field, const QString &text);
// Clicks the button; returns the boxes it brought up, each closed by its OK.
QList<SeenBox> press(const QWidget *window, const char *button);
// The fixture's server over TCP, as a user types it (the host's own address: "localhost" would
// be the system's socket to the driver), on the port given.
void pointAt(const QWidget *window, int port);

// A window of the test's own, with the helpers above as members.
class Window
{
public:
    Window();
    ~Window();

    // A new window, shown, in place of the one before.
    void open();
    void close();

    TFormOrvane *get() const { return m_form.get(); }
    TFormOrvane *operator->() const { return m_form.get(); }

    template<typename T = QWidget>
    T *child(const char *name) const
    {
        return testing::child<T>(widget(), name);
    }
    QLineEdit *field(const char *name) const { return child<QLineEdit>(name); }
    TDBGrid *grid1() const;
    TDBGrid *grid2() const;
    void type(const char *field, const QString &text) const { testing::type(widget(), field, text); }
    QList<SeenBox> press(const char *button) const { return testing::press(widget(), button); }
    void pointAt(int port) const { testing::pointAt(widget(), port); }
    // The fixture's own port.
    void pointAtFixture() const;

private:
    const QWidget *widget() const;
    std::unique_ptr<TFormOrvane> m_form;
};

} // namespace testing
