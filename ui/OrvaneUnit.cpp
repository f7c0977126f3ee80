#include "ui/OrvaneUnit.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QShortcut>
#include <QSysInfo>
#include <QTimer>

#include "data/ClinicalQueries.h"
#include "data/ListLoader.h"
#include "db/ConnectionGroup.h"
#include "db/ConnectionSettings.h"
#include "db/ConnectionString.h"
#include "db/DatabaseError.h"
#include "db/MemoryBudget.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/Tls.h"
#include "exec/Executor.h"
#include "models/PictureDataSource.h"
#include "models/Roles.h"
#include "ui/CheckProgress.h"
#include "ui/ConnectionHistory.h"
#include "ui/FetchWithProgress.h"
#include "widgets/Anchors.h"
#include "widgets/Application.h"
#include "widgets/BusyCursor.h"
#include "widgets/Dialogs.h"
#include "widgets/KeysWindow.h"
#include "widgets/PictureListTools.h"
#include "widgets/PictureWindow.h"
#include "widgets/TDBImage.h"
#include "ui_OrvaneUnit.h"

TFormOrvane *FormOrvane = nullptr;

namespace {

void setPixelFont(QWidget *widget, int pixels, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    widget->setFont(font);
}

// Masks with '*', whatever the platform's own habit.
class StarMaskStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

PictureDataSource *picturesOf(const TDBGrid *grid)
{
    return qobject_cast<PictureDataSource *>(grid->dataSource().get());
}

// The window is a frame to a screen reader, as any application's main window.
QAccessibleInterface *accessibleFrame(const QString &className, QObject *object)
{
    if (className == QLatin1String("TFormOrvane") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

// Pauses the checks of the lists in the grids while Show makes new ones. When a new list fails
// and the old one stays in its grid, the old list's check resumes.
class ChecksPaused
{
public:
    explicit ChecksPaused(std::initializer_list<TDBGrid *> grids = {})
    {
        for (TDBGrid *grid : grids)
            hold(grid);
    }
    ~ChecksPaused() { resume(); }
    // Stops the check of the grid's list, running or about to start, until resume().
    void hold(TDBGrid *grid)
    {
        PictureDataSource *source = picturesOf(grid);
        if (source && source->checking()) {
            source->stopCheck();
            m_paused.push_back({grid, source});
        }
    }
    void resume()
    {
        for (const auto &[grid, source] : m_paused)
            if (source && picturesOf(grid) == source)
                source->startCheck();
        m_paused.clear();
    }

private:
    std::vector<std::pair<TDBGrid *, QPointer<PictureDataSource>>> m_paused;
};

TFormOrvane::TFormOrvane(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TFormOrvane>())
{
    ui->setupUi(this);
    applyFonts();
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    ui->txtServer->setText(QSysInfo::machineHostName());
    auto *mask = new StarMaskStyle;
    mask->setParent(ui->txtPassword);
    ui->txtPassword->setStyle(mask);
    ui->txtPassword->setText(QStringLiteral(ORVANE_DEFAULT_PASSWORD));
    m_history = new ConnectionHistory(ui->txtServer, ui->txtDatabase, ui->txtPort, ui->txtUsername, this);
    // The counts' captions are Thai, and the first text in Thai looks up and loads a font for
    // it: some milliseconds a first Show would pay on its way to the lists, paid here instead,
    // once the window is up.
    QTimer::singleShot(0, this, [this] {
        QLabel probe(QStringLiteral("จำนวนรูปภาพ Patient :0"));
        probe.setFont(ui->lblCount1->font());
        probe.adjustSize();
    });

    ui->ProgressBar1->setFocusPolicy(Qt::NoFocus);
    ui->DBImage1->follow(ui->DBGrid1);
    ui->DBImage2->follow(ui->DBGrid2);
    connect(ui->DBImage1, &TDBImage::openRequested, this, &TFormOrvane::openPicture);
    connect(ui->DBImage2, &TDBImage::openRequested, this, &TFormOrvane::openPicture);
    new PictureListTools(ui->DBGrid1, QStringLiteral("patient_image pictures.csv"));
    new PictureListTools(ui->DBGrid2, QStringLiteral("person_image pictures.csv"));
    m_checkProgress = new CheckProgress(ui->ProgressBar1, this);
    for (auto [grid, label] : {std::pair{ui->DBGrid1, ui->lblCount1}, std::pair{ui->DBGrid2, ui->lblCount2}}) {
        connect(grid, &TDBGrid::viewChanged, label, [grid, label] { updateCountTip(grid, label); });
        connect(grid->findChild<PictureListTools *>(), &PictureListTools::reportWritten, label,
                [grid, label] { updateCountTip(grid, label); });
    }

    m_command = new CommandRunner(this);
    connect(m_command, &CommandRunner::finished, this, &TFormOrvane::commandFinished);
    setUpKeyboard();

    auto *anchors = new Anchors(this);
    anchors->anchor(ui->DBGrid1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->anchor(ui->DBGrid2, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    anchors->anchor(ui->DBImage1, Qt::TopEdge | Qt::RightEdge);
    anchors->anchor(ui->DBImage2, Qt::TopEdge | Qt::RightEdge);
    anchors->anchor(ui->ProgressBar1, Qt::LeftEdge | Qt::BottomEdge);
}

TFormOrvane::~TFormOrvane()
{
    // A running command's steps use the controls, and the controls are destroyed before the
    // runner is, so the command is cancelled first.
    m_command->cancel();
    stopChecks();
}

void TFormOrvane::stopChecks()
{
    for (TDBGrid *grid : {ui->DBGrid1, ui->DBGrid2})
        if (PictureDataSource *source = picturesOf(grid))
            source->stopCheck();
}

void TFormOrvane::setUpKeyboard()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFrame);
        return true;
    }();
    Q_UNUSED(installed);

    // A screen reader names each field after its label, each grid after its caption.
    const std::pair<QLabel *, QWidget *> labelled[] = {
        {ui->Label1, ui->txtServer}, {ui->Label2, ui->txtDatabase}, {ui->Label3, ui->txtPort},
        {ui->Label4, ui->txtDBType}, {ui->Label5, ui->txtUsername}, {ui->Label6, ui->txtPassword},
        {ui->Label7, ui->DBGrid1},   {ui->Label8, ui->DBGrid2}};
    for (const auto &[label, control] : labelled)
        label->setBuddy(control);
    ui->DBGrid1->setAccessibleName(ui->Label7->text());
    ui->DBGrid2->setAccessibleName(ui->Label8->text());
    ui->DBImage1->setAccessibleName(QStringLiteral("Patient_image picture"));
    ui->DBImage2->setAccessibleName(QStringLiteral("person_image picture"));

    // Enter in a field presses Show; Alt+C and Alt+S press the buttons, whose texts stay as
    // they are, without a mnemonic's underline.
    for (QLineEdit *field : {ui->txtServer, ui->txtDatabase, ui->txtPort, ui->txtDBType, ui->txtUsername, ui->txtPassword})
        connect(field, &QLineEdit::returnPressed, ui->Button1, [this] { ui->Button1->animateClick(); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_C), this), &QShortcut::activated, ui->btConnect,
            [this] { ui->btConnect->animateClick(); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this), &QShortcut::activated, ui->Button1,
            [this] { ui->Button1->animateClick(); });
    // F1: the keys, in a window of their own that leaves this one usable.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, [this] {
        if (!m_keys)
            m_keys = new KeysWindow(this);
        m_keys->toggle();
    });
}

void TFormOrvane::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Tab moves on as Tab does, from controls that have no use of their own for it.
    const int key = event->key();
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (event->modifiers() & Qt::ControlModifier)) {
        focusNextPrevChild(key == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFormOrvane::closeEvent(QCloseEvent *event)
{
    // Closing ends the program: a command still running is cancelled, not waited for, and
    // nothing is left decoding for a window that is gone.
    m_command->cancel();
    stopChecks();
    QWidget::closeEvent(event);
}

void TFormOrvane::updateCountTip(TDBGrid *grid, QLabel *countLabel)
{
    PictureDataSource *source = picturesOf(grid);
    if (!source)
        return;
    QString tip = source->health().text();
    if (auto *tools = grid->findChild<PictureListTools *>()) {
        if (!tools->viewText().isEmpty())
            tip += QLatin1Char('\n') + tools->viewText();
        if (!tools->lastExportText().isEmpty())
            tip += QLatin1Char('\n') + tools->lastExportText();
    }
    countLabel->setToolTip(tip);
}

void TFormOrvane::applyFonts()
{
    setPixelFont(this, 11);
    setPixelFont(ui->RzGroupBox1, 13);
    for (QWidget *w : {static_cast<QWidget *>(ui->btConnect), static_cast<QWidget *>(ui->Button1),
                       static_cast<QWidget *>(ui->lblCount1), static_cast<QWidget *>(ui->lblCount2)})
        setPixelFont(w, 13);
    setPixelFont(ui->Label7, 13, true);
    setPixelFont(ui->Label8, 13, true);
    for (TDBGrid *grid : {ui->DBGrid1, ui->DBGrid2})
        setPixelFont(grid->horizontalHeader(), 11);
    // Labels size themselves to their text.
    for (QLabel *label : findChildren<QLabel *>())
        label->adjustSize();
}

CommandRunner::Wait TFormOrvane::openConnection()
{
    AdoConnec = std::make_shared<TADOConnection>();
    AdoConnec->setLoginPrompt(false);
    ConnectionSettings settings;
    settings.server = ui->txtServer->text();
    settings.database = ui->txtDatabase->text();
    settings.username = ui->txtUsername->text();
    settings.password = ui->txtPassword->text();
    settings.port = ui->txtPort->text();
    AdoConnec->setConnectionString(buildConnectionString(settings));
    if (const QString reason = unreachableReason(settings); !reason.isEmpty())
        throw EDatabaseError(reason);
    // Opening waits for the server, up to the connection time-out.
    return Wait::job([connection = AdoConnec] { connection->open(); });
}

void TFormOrvane::openPicture(const QModelIndex &row)
{
    auto *window = new PictureWindow(row.data(PictureBytesRole).toByteArray(), row.data(PictureIsNullRole).toBool(),
                                     row.data(PictureKeyRole).toString(), row.data(PictureNameRole).toString(), this);
    window->showOverParent();
}

CommandRunner::Wait TFormOrvane::failed(std::exception_ptr error, const QString &text, bool show)
{
    m_hourglass.reset();
    try {
        std::rethrow_exception(error);
    } catch (const ENotEnoughMemory &e) {
        // Told as what it is: the database is fine, but this machine has too little memory
        // for the list.
        const QString list = e.list();
        QString message = e.whileFetching()
            ? QStringLiteral("Not enough memory for %1 of \"%2\": the memory ran out while it was fetched")
                  .arg(list, ui->txtDatabase->text())
            : QStringLiteral("Not enough memory for %1 of \"%2\": it needs %3, and %4 is available")
                  .arg(list, ui->txtDatabase->text(), memory::sizeText(e.needed()), memory::sizeText(e.available()));
        if (e.whileFetching() && e.needed() >= 0 && e.available() >= 0)
            message += QStringLiteral(" (it needs about %1, and %2 was available)")
                           .arg(memory::sizeText(e.needed()), memory::sizeText(e.available()));
        message += e.whileFetching() ? QStringLiteral(".\r\nShow stopped.") : QStringLiteral(".\r\nShow stopped before fetching it.");
        return Wait::closed(openMessageDlg(message, TMsgDlgType::mtError, this));
    } catch (const std::bad_alloc &) {
        const QString message = show ? QStringLiteral("Not enough memory for the lists of \"%1\": the memory ran out.\r\nShow stopped.")
                                     : QStringLiteral("Not enough memory to connect to \"%1\": the memory ran out.");
        return Wait::closed(openMessageDlg(message.arg(ui->txtDatabase->text()), TMsgDlgType::mtError, this));
    } catch (const std::exception &e) {
        showSecurity(&e);
        return Wait::closed(openMessageDlg(text.arg(ui->txtDatabase->text()), TMsgDlgType::mtError, this));
    } catch (...) {
        return Wait::closed(Application::openException(std::current_exception(), this));
    }
}

void TFormOrvane::stopServerWork()
{
    m_hourglass.reset();
    // KILL QUERY goes through a connection of its own, which may take a while to open; the
    // lists' other connections are stopped the same way.
    if (!AdoConnec && !m_listConnections)
        return;
    try {
        exec::post(exec::Lane::Network, [connection = AdoConnec, others = m_listConnections] {
            try {
                if (connection)
                    connection->cancel();
            } catch (const std::exception &) {
                // Cancelled all the same: the command has ended and drops what the query brings.
            }
            if (others)
                others->cancel();
        });
    } catch (const std::bad_alloc &) {
        // No room left for the thread that would send it: the command has ended all the same.
    }
}

void TFormOrvane::showSecurity(const std::exception *error)
{
    // The boxes are the same for every cause; the tool tip says how the connection is secured,
    // or why it failed, never with the password, whatever the text it comes from says.
    QString tip = tls::stateText(AdoConnec.get(), error);
    if (AdoConnec)
        tip = connstr::redactSecrets(tip, AdoConnec->connectionString());
    ui->btConnect->setToolTip(tip);
}

void TFormOrvane::btConnectClick()
{
    CommandRunner::Command command;
    command.steps = {
        [this] { return openConnection(); },
        [this] {
            showSecurity();
            m_history->remember();
            return Wait::closed(openMessageDlg(QStringLiteral("Connected to databse \"%1\".").arg(ui->txtDatabase->text()),
                                               TMsgDlgType::mtInformation, this));
        }};
    command.failed = [this](std::exception_ptr error) {
        return failed(error, QStringLiteral("Cannot connect to databse ทดสอบ \"%1\"!.\r\nPlease report this problem (is MySql running?)"), false);
    };
    command.cancelled = [this] { stopServerWork(); };
    m_command->start(std::move(command));
}

void TFormOrvane::Button1Click()
{
    if (m_command->running())
        return;
    // The old lists' checks pause while Show makes new lists. A list that stays because its new
    // one failed resumes its check before the failure's box opens, or else once the command
    // has ended and released its steps, however it ended.
    m_listConnections = std::make_shared<ConnectionGroup>();
    auto paused = std::make_shared<ChecksPaused>(std::initializer_list<TDBGrid *>{ui->DBGrid1, ui->DBGrid2});
    // A new list's check waits while this thread binds, paints and starts the next list, since
    // its threads would fill Qt's thread pool, which the window's painting waits for. It runs
    // while the next list is fetched, and from "Show Done" on; after a failure, before its box;
    // and however the command ends, once it lets go of its steps.
    auto held = std::make_shared<ChecksPaused>();
    m_newChecks = held;
    CommandRunner::Command command;
    command.steps.push_back([this] { return openConnection(); });
    command.steps.push_back([this] {
        showSecurity();
        m_history->remember();
        return Wait();
    });
    for (Steps list : {setShowDataIMGPatient(), setShowDataIMGPerson()})
        command.steps.insert(command.steps.end(), list.begin(), list.end());
    command.steps.push_back([this, held] {
        held->resume();
        return Wait::closed(openShowMessage(QStringLiteral("Show Done"), this));
    });
    command.failed = [this, paused, held](std::exception_ptr error) {
        paused->resume();
        held->resume();
        return failed(error, QStringLiteral("Cannot connect to databse \"%1\"!.\r\nPlease report this problem (is MySql running?)"), true);
    };
    command.cancelled = [this] { stopServerWork(); };
    m_command->start(std::move(command));
}

TFormOrvane::Steps TFormOrvane::setShowDataIMGPatient()
{
    return fillList(clinical::kPatientQuery, ui->DBGrid1, ui->lblCount1, QStringLiteral("จำนวนรูปภาพ Patient :"),
                    clinical::openPatientList);
}

TFormOrvane::Steps TFormOrvane::setShowDataIMGPerson()
{
    return fillList(clinical::kPersonQuery, ui->DBGrid2, ui->lblCount2, QStringLiteral("จำนวนรูปภาพ Person :"),
                    clinical::openPersonList);
}

TFormOrvane::Steps TFormOrvane::fillList(const QString &query, TDBGrid *grid, QLabel *countLabel, const QString &caption,
                                         OpenList read)
{
    struct List
    {
        std::shared_ptr<TADODataSet> dataSet;
        std::shared_ptr<PictureDataSource> source;
    };
    auto list = std::make_shared<List>();
    return {
        // The hourglass first; the event loop runs what is pending once before the next step,
        // so that the cursor is drawn.
        [this] {
            m_hourglass.emplace();
            return Wait();
        },
        [this, list, query, read] {
            list->dataSet = std::make_shared<TADODataSet>();
            list->source = std::make_shared<PictureDataSource>();
            ADSset = list->dataSet;
            ADSource = list->source;
            list->dataSet->setConnection(AdoConnec);
            list->dataSet->setCommandText(query);
            // The list before this one is checked while this one is fetched.
            if (const auto held = m_newChecks.lock())
                held->resume();
            // While the list is fetched the progress bar shows the fetch; the check's progress
            // takes the bar over again once the fetch has ended.
            m_checkProgress->setFetching(true);
            return fetchWithProgress(list->dataSet, ui->ProgressBar1, [this] { m_checkProgress->setFetching(false); },
                                     [read, more = clinical::connectionsLike(*AdoConnec, m_listConnections)](
                                         TADODataSet &ds, const TADODataSet::FetchProgress &progress) { read(ds, more, progress); });
        },
        [this, list, grid, countLabel, caption] {
            // The list's pictures are checked in the background from here on.
            list->source->setDataSet(list->dataSet);
            grid->setDataSource(list->source);
            if (const auto held = m_newChecks.lock())
                held->hold(grid);
            countLabel->setText(caption + QString::number(list->dataSet->recordCount()));
            connect(list->source.get(), &PictureDataSource::healthChanged, countLabel,
                    [grid, countLabel] { updateCountTip(grid, countLabel); });
            updateCountTip(grid, countLabel);
            countLabel->adjustSize();
            m_checkProgress->track(grid == ui->DBGrid1 ? 0 : 1, list->source.get());
            m_hourglass.reset();
            return Wait();
        }};
}
