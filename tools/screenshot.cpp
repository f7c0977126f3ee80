// Takes the README's screenshot: the window after Show on the demo database.
//   orvane-screenshot PORT OUTPUT.png
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "widgets/Application.h"
#include "ui/OrvaneUnit.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3) {
        qCritical("usage: orvane-screenshot PORT OUTPUT.png");
        return 2;
    }
    Application::initialize();
    TFormOrvane form;
    form.resize(1180, 640);
    form.show();
    form.findChild<QLineEdit *>(QStringLiteral("txtPort"))->setText(QString::fromLocal8Bit(argv[1]));

    QString shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&shown] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(20);
    QEventLoop untilDone;
    QObject::connect(&form, &TFormOrvane::commandFinished, &untilDone, &QEventLoop::quit);
    form.findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    if (form.commandRunning())
        untilDone.exec();
    poll.stop();
    if (shown != QLatin1String("Show Done")) {
        qCritical("Show did not succeed: %s", qPrintable(shown));
        return 1;
    }
    QApplication::processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
