/*
 * Finds a window's controls by object name to type into, click and inspect them. Window owns one
 * form between open and close, and its helper members reach it through widget(), which ends the
 * program when no form is open.
 */
#include "tests/support/Window.h"

#include <QPushButton>

#include "ui/OrvaneUnit.h"
#include "widgets/TDBGrid.h"

namespace testing {

void type(const QWidget *window, const char *field, const QString &text)
{
    child<QLineEdit>(window, field)->setText(text);
}

QList<SeenBox> press(const QWidget *window, const char *button)
{
    auto *b = child<QPushButton>(window, button);
    return closingBoxes([b] { b->click(); });
}

void pointAt(const QWidget *window, int port)
{
    type(window, "txtServer", QStringLiteral("127.0.0.1"));
    type(window, "txtPort", QString::number(port));
}

Window::Window() = default;
Window::~Window() = default;

void Window::open()
{
    // The old window is destroyed before the new one is built; the assignment alone would let both
    // exist together for a moment.
    m_form.reset();
    m_form = std::make_unique<TFormOrvane>();
    m_form->show();
}

void Window::close()
{
    m_form.reset();
}

TDBGrid *Window::grid1() const
{
    return child<TDBGrid>("DBGrid1");
}

TDBGrid *Window::grid2() const
{
    return child<TDBGrid>("DBGrid2");
}

void Window::pointAtFixture() const
{
    pointAt(TestDb::get().port);
}

const QWidget *Window::widget() const
{
    if (!m_form)
        qFatal("the test's window is not open");
    return m_form.get();
}

} // namespace testing
