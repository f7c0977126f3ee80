#include "ui/OrvaneUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QPointer>
#include <QProxyStyle>
#include <QSysInfo>

#include "data/ClinicalQueries.h"
#include "db/ConnectionSettings.h"
#include "db/DatabaseError.h"
#include "db/TADOConnection.h"
#include "db/TADODataSet.h"
#include "db/Tls.h"
#include "models/PictureDataSource.h"
#include "models/Roles.h"
#include "ui/CheckProgress.h"
#include "ui/FetchWithProgress.h"
#include "widgets/Anchors.h"
#include "widgets/Application.h"
#include "widgets/BusyCursor.h"
#include "widgets/Dialogs.h"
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

// While Show makes new lists the checks of the old ones stand still; a list that stays, its
// new one having failed, goes on with its check afterwards.
class ChecksPaused
{
public:
    explicit ChecksPaused(std::initializer_list<TDBGrid *> grids)
    {
        for (TDBGrid *grid : grids) {
            PictureDataSource *source = picturesOf(grid);
            if (source && source->checking()) {
                source->stopCheck();
                m_paused.push_back({grid, source});
            }
        }
    }
    ~ChecksPaused() { resume(); }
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

} // namespace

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

    ui->ProgressBar1->setFocusPolicy(Qt::NoFocus);
    ui->DBImage1->follow(ui->DBGrid1);
    ui->DBImage2->follow(ui->DBGrid2);
    connect(ui->DBImage1, &TDBImage::openRequested, this, &TFormOrvane::openPicture);
    connect(ui->DBImage2, &TDBImage::openRequested, this, &TFormOrvane::openPicture);
    new PictureListTools(ui->DBGrid1, QStringLiteral("patient_image pictures.csv"));
    new PictureListTools(ui->DBGrid2, QStringLiteral("person_image pictures.csv"));
    m_checkProgress = new CheckProgress(ui->ProgressBar1, this);
    for (auto [grid, label] : {std::pair{ui->DBGrid1, ui->lblCount1}, std::pair{ui->DBGrid2, ui->lblCount2}})
        connect(grid, &TDBGrid::viewChanged, label, [grid, label] { updateCountTip(grid, label); });

    auto *anchors = new Anchors(this);
    anchors->anchor(ui->DBGrid1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    anchors->anchor(ui->DBGrid2, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    anchors->anchor(ui->DBImage1, Qt::TopEdge | Qt::RightEdge);
    anchors->anchor(ui->DBImage2, Qt::TopEdge | Qt::RightEdge);
    anchors->anchor(ui->ProgressBar1, Qt::LeftEdge | Qt::BottomEdge);
}

TFormOrvane::~TFormOrvane()
{
    stopChecks();
}

void TFormOrvane::stopChecks()
{
    for (TDBGrid *grid : {ui->DBGrid1, ui->DBGrid2})
        if (PictureDataSource *source = picturesOf(grid))
            source->stopCheck();
}

void TFormOrvane::closeEvent(QCloseEvent *event)
{
    // Nothing left decoding for a window that is gone.
    stopChecks();
    QWidget::closeEvent(event);
}

void TFormOrvane::updateCountTip(TDBGrid *grid, QLabel *countLabel)
{
    PictureDataSource *source = picturesOf(grid);
    if (!source)
        return;
    QString tip = source->health().text();
    if (auto *tools = grid->findChild<PictureListTools *>(); tools && !tools->viewText().isEmpty())
        tip += QLatin1Char('\n') + tools->viewText();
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

void TFormOrvane::openConnection()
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
    AdoConnec->open();
    ui->btConnect->setToolTip(tls::stateText(AdoConnec.get()));
}

void TFormOrvane::openPicture(const QModelIndex &row)
{
    auto *window = new PictureWindow(row.data(PictureBytesRole).toByteArray(), row.data(PictureIsNullRole).toBool(),
                                     row.data(PictureKeyRole).toString(), row.data(PictureNameRole).toString(), this);
    window->show();
    window->raise();
    window->activateWindow();
}

void TFormOrvane::btConnectClick()
{
    try {
        openConnection();
        MessageDlg(QStringLiteral("Connected to databse \"%1\".").arg(ui->txtDatabase->text()),
                   TMsgDlgType::mtInformation);
    } catch (const std::exception &error) {
        // The box is the same for every cause; a refusal over TLS says why in the tool tip.
        ui->btConnect->setToolTip(tls::stateText(AdoConnec.get(), &error));
        MessageDlg(QStringLiteral("Cannot connect to databse ทดสอบ \"%1\"!.\r\nPlease report this problem (is MySql running?)")
                       .arg(ui->txtDatabase->text()),
                   TMsgDlgType::mtError);
    } catch (...) {
        Application::handleException();
    }
}

void TFormOrvane::Button1Click()
{
    ChecksPaused paused{ui->DBGrid1, ui->DBGrid2};
    try {
        openConnection();
        setShowDataIMGPatient();
        setShowDataIMGPerson();
        ShowMessage(QStringLiteral("Show Done"));
    } catch (const std::exception &error) {
        paused.resume();
        ui->btConnect->setToolTip(tls::stateText(AdoConnec.get(), &error));
        MessageDlg(QStringLiteral("Cannot connect to databse \"%1\"!.\r\nPlease report this problem (is MySql running?)")
                       .arg(ui->txtDatabase->text()),
                   TMsgDlgType::mtError);
    } catch (...) {
        paused.resume();
        Application::handleException();
    }
}

void TFormOrvane::setShowDataIMGPatient()
{
    fillList(clinical::kPatientQuery, ui->DBGrid1, ui->lblCount1, QStringLiteral("จำนวนรูปภาพ Patient :"));
}

void TFormOrvane::setShowDataIMGPerson()
{
    fillList(clinical::kPersonQuery, ui->DBGrid2, ui->lblCount2, QStringLiteral("จำนวนรูปภาพ Person :"));
}

void TFormOrvane::fillList(const QString &query, TDBGrid *grid, QLabel *countLabel, const QString &caption)
{
    BusyCursor busy;
    // Let the hourglass show, and whatever input is queued run, before the query starts.
    QApplication::processEvents();
    // Held here too: an event that runs during the fetch may start another command, which
    // replaces ADSset and ADSource while this data set is still being filled.
    auto dataSet = std::make_shared<TADODataSet>();
    auto source = std::make_shared<PictureDataSource>();
    ADSset = dataSet;
    ADSource = source;
    dataSet->setConnection(AdoConnec);
    dataSet->setCommandText(query);
    // The window keeps painting while the rows come in, and takes no input meanwhile.
    {
        struct Fetching
        {
            CheckProgress *progress;
            ~Fetching() { progress->setFetching(false); }
        } fetching{m_checkProgress};
        m_checkProgress->setFetching(true);
        openWithProgress(*dataSet, ui->ProgressBar1);
    }
    // The list's pictures are checked in the background from here on.
    source->setDataSet(dataSet);
    grid->setDataSource(source);
    countLabel->setText(caption + QString::number(dataSet->recordCount()));
    connect(source.get(), &PictureDataSource::healthChanged, countLabel, [grid, countLabel] { updateCountTip(grid, countLabel); });
    updateCountTip(grid, countLabel);
    countLabel->adjustSize();
    m_checkProgress->track(grid == ui->DBGrid1 ? 0 : 1, source.get());
}
