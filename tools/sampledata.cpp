// Prints SQL that creates the marvo demo tables and fills them with generated sample rows:
// real PNG and JPEG pictures drawn here, Thai names, a picture whose hn has no patient, a
// patient with a NULL name part, a NULL picture, an empty one and a damaged one.
//   orvane-sampledata [--password PW] [--patients N]
#include <cstdio>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

namespace {

QByteArray picture(const QColor &color, int width, int height, const char *format, int n)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color.darker(140));
    p.drawEllipse(QPointF(width / 2.0, height * 0.4), width * 0.18, height * 0.22);
    p.drawRoundedRect(QRectF(width * 0.22, height * 0.68, width * 0.56, height * 0.4), width * 0.1, width * 0.1);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(qMax(10, height / 10));
    p.setFont(font);
    p.drawText(QRectF(0, 0, width, height * 0.15), Qt::AlignCenter, QStringLiteral("#%1").arg(n));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

QString hex(const QByteArray &bytes)
{
    return bytes.isNull() ? QStringLiteral("NULL") : QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

QString quoted(const QString &text)
{
    if (text.isNull())
        return QStringLiteral("NULL");
    QString t = text;
    t.replace(QLatin1String("\\"), QLatin1String("\\\\")).replace(QLatin1String("'"), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

void out(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString password = QStringLiteral(ORVANE_DEFAULT_PASSWORD);
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--password"))
            password = args[i + 1];

    out(QStringLiteral("SET NAMES utf8mb4;"));
    out(QStringLiteral("DROP DATABASE IF EXISTS marvo;"));
    out(QStringLiteral("CREATE DATABASE marvo CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;"));
    out(QStringLiteral("USE marvo;"));
    out(QStringLiteral(
        "CREATE TABLE patient (hn VARCHAR(9) NOT NULL PRIMARY KEY, pname VARCHAR(25), fname VARCHAR(100), "
        "lname VARCHAR(100), birthday DATE, sex CHAR(1)) ENGINE=InnoDB;"));
    out(QStringLiteral(
        "CREATE TABLE patient_image (hn VARCHAR(9) NOT NULL, image_name VARCHAR(150) NOT NULL, image LONGBLOB, "
        "width INT, height INT, capture_date DATE, PRIMARY KEY (hn, image_name)) ENGINE=InnoDB;"));
    out(QStringLiteral(
        "CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, cid VARCHAR(13), image LONGBLOB, "
        "image_name VARCHAR(150), capture_datetime DATETIME, note TEXT) ENGINE=InnoDB;"));
    out(QStringLiteral(
        "CREATE TABLE pttype (pttype CHAR(2) NOT NULL PRIMARY KEY, name VARCHAR(150), isuse CHAR(1), "
        "pcode CHAR(2)) ENGINE=InnoDB;"));

    struct Patient { const char *hn; const char *pname; const char *fname; const char *lname; };
    const Patient patients[] = {
        {"000000001", "นาย", "สมชาย", "ใจดี"},
        {"000000002", "นาง", "สมศรี", "รักไทย"},
        {"000000003", "นางสาว", "มาลี", "สุขสันต์"},
        {"000000004", "ด.ช.", "ธนา", "ศรีสุข"},
        {"000000005", "นาย", "ประเสริฐ", nullptr},
        {"000000006", "Mr.", "John", "Smith"},
        {"000000007", "นาง", "บุญมี", "มีสุข"},
        {"000000008", "นาย", "วิชัย", "พงษ์ไทย"},
    };
    for (const Patient &p : patients)
        out(QStringLiteral("INSERT INTO patient VALUES ('%1', %2, %3, %4, '1980-01-01', '1');")
                .arg(QLatin1String(p.hn), quoted(QString::fromUtf8(p.pname)), quoted(QString::fromUtf8(p.fname)),
                     p.lname ? quoted(QString::fromUtf8(p.lname)) : QStringLiteral("NULL")));

    const QColor colors[] = {QColor(200, 60, 60), QColor(60, 160, 70), QColor(50, 90, 200), QColor(220, 170, 40),
                             QColor(140, 70, 170), QColor(30, 150, 160), QColor(120, 120, 120)};
    int n = 0;
    auto patientImage = [&](const QString &hn, const QString &name, const QByteArray &bytes, int w, int h,
                            const char *date) {
        out(QStringLiteral("INSERT INTO patient_image VALUES ('%1', %2, %3, %4, %5, '%6');")
                .arg(hn, quoted(name), hex(bytes), w ? QString::number(w) : QStringLiteral("NULL"),
                     h ? QString::number(h) : QStringLiteral("NULL"), QLatin1String(date)));
    };
    // Listed out of order on purpose: the list sorts them by hn.
    for (int i : {3, 1, 7, 2, 6, 4, 8}) {
        const bool jpeg = i % 2 == 1;
        const int w = 320 + 40 * (i % 3), h = 240 + 30 * (i % 2);
        patientImage(QStringLiteral("00000000%1").arg(i), QStringLiteral("photo%1.%2").arg(i).arg(jpeg ? "jpg" : "png"),
                     picture(colors[i % 7], w, h, jpeg ? "JPEG" : "PNG", ++n), w, h, "2024-01-02");
    }
    // A second picture for patient 1, a picture of a patient who is not in the patient table,
    // the patient with a NULL last name, a NULL picture, an empty one and a damaged one.
    patientImage(QStringLiteral("000000001"), QStringLiteral("photo1-side.png"),
                 picture(colors[0], 240, 320, "PNG", ++n), 240, 320, "2024-03-04");
    patientImage(QStringLiteral("000000099"), QStringLiteral("unknown.jpg"),
                 picture(colors[5], 300, 300, "JPEG", ++n), 300, 300, "2023-12-31");
    patientImage(QStringLiteral("000000005"), QStringLiteral("photo5.jpg"),
                 picture(colors[3], 320, 240, "JPEG", ++n), 320, 240, "2024-05-06");
    patientImage(QStringLiteral("000000002"), QStringLiteral("missing.jpg"), QByteArray(), 0, 0, "2024-06-07");
    patientImage(QStringLiteral("000000003"), QStringLiteral("empty.png"), QByteArray(""), 0, 0, "2024-06-08");
    patientImage(QStringLiteral("000000004"), QStringLiteral("damaged.jpg"),
                 picture(colors[4], 320, 240, "JPEG", ++n).left(1500), 320, 240, "2024-06-09");

    for (int i = 1; i <= 6; ++i) {
        const bool jpeg = i % 2 == 0;
        out(QStringLiteral("INSERT INTO person_image VALUES (%1, '%2', %3, %4, '2024-02-%5 08:30:00', %6);")
                .arg(i)
                .arg(QStringLiteral("31001000%1").arg(10000 + i))
                .arg(hex(picture(colors[(i + 2) % 7], 200, 260, jpeg ? "JPEG" : "PNG", ++n)),
                     quoted(QStringLiteral("person%1.%2").arg(i).arg(jpeg ? "jpg" : "png")))
                .arg(10 + i, 2, 10, QLatin1Char('0'))
                .arg(i == 3 ? QStringLiteral("NULL") : quoted(QStringLiteral("บันทึก %1").arg(i))));
    }

    const char *types[][2] = {{"10", "ชำระเงินเอง"}, {"20", "ข้าราชการ"}, {"30", "ประกันสังคม"},
                              {"40", "บัตรทอง (UC)"}, {"99", "อื่น ๆ"}};
    for (const auto &t : types)
        out(QStringLiteral("INSERT INTO pttype VALUES ('%1', %2, 'Y', 'A1');")
                .arg(QLatin1String(t[0]), quoted(QString::fromUtf8(t[1]))));

    // The window's user: reads marvo, nothing else.
    out(QStringLiteral("CREATE OR REPLACE USER 'sa'@'127.0.0.1' IDENTIFIED BY %1;").arg(quoted(password)));
    out(QStringLiteral("CREATE OR REPLACE USER 'sa'@'localhost' IDENTIFIED BY %1;").arg(quoted(password)));
    out(QStringLiteral("GRANT SELECT ON marvo.* TO 'sa'@'127.0.0.1', 'sa'@'localhost';"));
    out(QStringLiteral("FLUSH PRIVILEGES;"));
    return 0;
}
