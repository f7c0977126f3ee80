// Loads one of the benchmark's data sets into its own database on a private server, through
// multi-row INSERTs in large transactions, and does nothing when the set is already there.
//   orvane-benchdata --socket PATH --set a|b|c|m|tiny [--password PW] [--force]
// a:    2,000 patient_image rows with 200 KiB pictures, and their patients
// a2:   4,000 such rows: twice A, for the checker's memory as the table doubles
// b:    100,000 patient_image rows with 2 KiB pictures, and their patients
// c:    100,000 person_image rows of mixed column types, no picture
// m:    1,000,000 patient_image rows with 2 KiB pictures, and their patients (for the slopes)
// tiny: a few rows of every kind, for the test that keeps the benchmark runnable
// d:    2,000 patient_image rows, each a PNG of 200 KiB whose header claims 2,000 x 1,500 pixels
//       and whose pixel data breaks off (cut short of its rows), and their patients
// slopeN, slopeN_id: N patient_image rows with 200 KiB pictures on either schema, for the
//       checker's cost as the table grows past its memory limit
// a_id, b_id, c_id, m_id, tiny_id: the same rows in tables keyed only by an auto-increment id
//       (patient_image without an index on hn, person_image whose first column is no key), the
//       pictures of each patient inserted far apart, as a clinic adds them over the years
// Pictures are real JPEGs (decodable) padded with random bytes, in comment segments, to their exact size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mysql.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "tests/support/SamplePictures.h"

namespace {

// Bump when the generated content changes, so that old sets are reloaded.
constexpr int kDataVersion = 4;

struct SetShape
{
    std::string name;
    int pictures;      // patient_image rows
    int pictureBytes;  // 0: sizes vary (tiny)
    int persons;       // person_image rows
    bool idKeyed = false;
    bool claimsLarge = false; // damaged PNGs whose headers claim 2,000 x 1,500 pixels
};

const SetShape kSets[] = {
    {"a", 2000, 200 * 1024, 0},
    {"a2", 4000, 200 * 1024, 0},
    {"b", 100000, 2 * 1024, 0},
    {"c", 0, 0, 100000},
    {"m", 1000000, 2 * 1024, 0},
    // One picture of 1,000 MiB: a JPEG followed by zeros, made by the server itself, since the
    // statement that carried it would pass the server's largest packet.
    {"e", 1, 1000 * 1024 * 1024, 0},
    {"tiny", 40, 0, 300},
    {"a_id", 2000, 200 * 1024, 0, true},
    {"b_id", 100000, 2 * 1024, 0, true},
    {"c_id", 0, 0, 100000, true},
    {"m_id", 1000000, 2 * 1024, 0, true},
    {"tiny_id", 40, 0, 300, true},
    {"d", 2000, 200 * 1024, 0, false, true},
};

// "slope1311" or "slope1311_id": that many pictures of 200 KiB, on the benchmark's schema or keyed by id.
std::optional<SetShape> slopeSet(const std::string &name)
{
    const std::string prefix = "slope";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string digits = name.substr(prefix.size());
    const bool idKeyed = digits.size() > 3 && digits.compare(digits.size() - 3, 3, "_id") == 0;
    if (idKeyed)
        digits.resize(digits.size() - 3);
    if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int pictures = std::atoi(digits.c_str());
    // One picture is set E's shape (made by the server); two at least make a table of patients.
    if (pictures < 2)
        return std::nullopt;
    return SetShape{name, pictures, 200 * 1024, 0, idKeyed};
}

struct Rng
{
    quint64 s;
    quint64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int below(int n) { return int(next() % quint64(n)); }
};

[[noreturn]] void die(MYSQL *db, const char *what)
{
    std::fprintf(stderr, "orvane-benchdata: %s: %s\n", what, db ? mysql_error(db) : "");
    std::exit(1);
}

void run(MYSQL *db, const std::string &sql)
{
    if (mysql_real_query(db, sql.data(), sql.size()))
        die(db, sql.substr(0, 120).c_str());
}

std::string queryOne(MYSQL *db, const std::string &sql)
{
    if (mysql_real_query(db, sql.data(), sql.size()))
        return {};
    MYSQL_RES *res = mysql_store_result(db);
    std::string value;
    if (res) {
        if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0])
            value = row[0];
        mysql_free_result(res);
    }
    return value;
}

// A JPEG of at most `limit` bytes, as large as a few tries get it.
QByteArray jpegUpTo(int limit, int seed)
{
    Rng rng{quint64(seed) * 0x9E3779B97F4A7C15ull + 1};
    int side = 16;
    QByteArray best;
    for (int attempt = 0; attempt < 24; ++attempt) {
        QImage image(side, side, QImage::Format_RGB32);
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = qRgb(int(rng.next() & 0xff), (x * 255) / side, (y * 255) / side);
        }
        QPainter p(&image);
        p.setPen(Qt::white);
        p.drawText(image.rect(), Qt::AlignCenter, QString::number(seed));
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", 90);
        if (bytes.size() > limit)
            break;
        best = bytes;
        if (bytes.size() > limit * 3 / 4)
            break;
        side = int(side * 1.3) + 1;
    }
    return best;
}

// A decodable JPEG grown by random bytes in comment segments, `size` bytes in all.
class Pictures
{
public:
    explicit Pictures(const std::vector<int> &sizes)
    {
        for (int size : sizes)
            for (int i = 0; i < 8; ++i)
                m_bases[size].push_back(jpegUpTo(size, i + 1));
    }
    const std::string &make(int size, Rng &rng)
    {
        const QByteArray &base = m_bases.at(size)[size_t(rng.below(8))];
        // The random bytes go into comment segments after the start marker, so that nothing
        // follows the end marker (bytes there make a picture damaged).
        const QByteArray picture = samples::paddedJpeg(base, size, quint32(rng.next()));
        m_buffer.assign(picture.constData(), size_t(qMin<qsizetype>(picture.size(), size)));
        // Too close to its size for a segment: zeros make up the rest.
        m_buffer.resize(size_t(size), '\0');
        return m_buffer;
    }

private:
    std::map<int, std::vector<QByteArray>> m_bases;
    std::string m_buffer;
};

// PNGs of 2,000 x 1,500 pixels cut to `size` bytes: a valid header and the first part of the
// pixel data, noise so that it does not compress into the size, then nothing: damaged.
class ClaimingPngs
{
public:
    explicit ClaimingPngs(int size)
    {
        for (int variant = 0; variant < 4; ++variant) {
            Rng rng{quint64(variant) * 0x9E3779B97F4A7C15ull + 7};
            QImage image(2000, 1500, QImage::Format_RGB888);
            image.fill(Qt::gray);
            for (int y = 0; y < 60; ++y) {
                uchar *line = image.scanLine(y);
                for (int x = 0; x < 2000 * 3; ++x)
                    line[x] = uchar(rng.next());
            }
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG", 0);
            if (bytes.size() > size)
                bytes.truncate(size);
            while (bytes.size() < size)
                bytes.append(char(rng.next()));
            m_pictures.push_back(std::string(bytes.constData(), size_t(bytes.size())));
        }
    }
    const std::string &make(int i) const { return m_pictures[size_t(i) % m_pictures.size()]; }

private:
    std::vector<std::string> m_pictures;
};

// Collects rows into multi-row INSERTs of about 8 MB and commits every few of them.
class Inserter
{
public:
    Inserter(MYSQL *db, std::string head)
        : m_db(db)
        , m_head(std::move(head))
    {
    }
    ~Inserter() { finish(); }

    void row(const std::string &values)
    {
        m_sql += m_sql.empty() ? m_head : std::string(",");
        m_sql += '(';
        m_sql += values;
        m_sql += ')';
        if (m_sql.size() > 8 * 1024 * 1024)
            flush();
    }
    void finish()
    {
        flush();
        run(m_db, "COMMIT");
    }

private:
    void flush()
    {
        if (m_sql.empty())
            return;
        run(m_db, m_sql);
        m_sql.clear();
        if (++m_statements % 8 == 0)
            run(m_db, "COMMIT");
    }
    MYSQL *m_db;
    std::string m_head;
    std::string m_sql;
    int m_statements = 0;
};

class Values
{
public:
    explicit Values(MYSQL *db)
        : m_db(db)
    {
    }
    Values &null()
    {
        sep();
        m_s += "NULL";
        return *this;
    }
    Values &num(long long v)
    {
        sep();
        m_s += std::to_string(v);
        return *this;
    }
    Values &raw(const std::string &v)
    {
        sep();
        m_s += v;
        return *this;
    }
    Values &str(const std::string &v)
    {
        sep();
        m_escaped.resize(v.size() * 2 + 1);
        const unsigned long n = mysql_real_escape_string(m_db, m_escaped.data(), v.data(), (unsigned long)v.size());
        m_s += '\'';
        m_s.append(m_escaped.data(), n);
        m_s += '\'';
        return *this;
    }
    const std::string &text() const { return m_s; }

private:
    void sep()
    {
        if (!m_s.empty())
            m_s += ',';
    }
    MYSQL *m_db;
    std::string m_s;
    std::vector<char> m_escaped;
};

const char *const kPnames[] = {"นาย", "นาง", "นางสาว", "ด.ช.", "Mr."};
const char *const kFnames[] = {"สมชาย", "สมศรี", "มาลี", "ธนา", "ประเสริฐ", "John", "บุญมี", "วิชัย"};
const char *const kLnames[] = {"ใจดี", "รักไทย", "สุขสันต์", "ศรีสุข", "Smith", "มีสุข", "พงษ์ไทย"};

std::string hn(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%09d", i);
    return buf;
}

std::string date(Rng &rng)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", 1990 + rng.below(35), 1 + rng.below(12), 1 + rng.below(28));
    return buf;
}

void loadHugePicture(MYSQL *db, const SetShape &set)
{
    const QByteArray base = jpegUpTo(200 * 1024, 1);
    std::string hex = base.toHex().toStdString();
    run(db, "INSERT INTO patient VALUES ('000000001', 'Mr.', 'Huge', 'Picture', '1980-01-01', 'M')");
    run(db, "INSERT INTO patient_image VALUES ('000000001', 'huge.jpg', CONCAT(X'" + hex + "', REPEAT(X'00', "
                + std::to_string(set.pictureBytes - base.size()) + ")), NULL, NULL, '2024-01-01')");
    run(db, "COMMIT");
}

void loadPatients(MYSQL *db, const SetShape &set, Rng &rng)
{
    if (set.pictures == 1) {
        loadHugePicture(db, set);
        return;
    }
    // Two pictures per patient; every 97th picture belongs to nobody in the patient table.
    const int patients = (set.pictures + 1) / 2;
    {
        Inserter ins(db, "INSERT INTO patient VALUES ");
        for (int p = 0; p < patients; ++p) {
            Values v(db);
            v.str(hn(p)).str(kPnames[p % 5]).str(kFnames[p % 8]);
            if (p % 13 == 5)
                v.null();
            else
                v.str(kLnames[p % 7]);
            v.raw(date(rng)).str(p % 2 ? "1" : "2");
            ins.row(v.text());
        }
    }
    std::vector<int> sizes;
    if (set.pictureBytes)
        sizes = {set.pictureBytes};
    else
        sizes = {2 * 1024, 9 * 1024, 40 * 1024};
    Pictures pictures(set.claimsLarge ? std::vector<int>{} : sizes);
    std::unique_ptr<ClaimingPngs> claiming;
    if (set.claimsLarge)
        claiming = std::make_unique<ClaimingPngs>(set.pictureBytes);
    Inserter ins(db, "INSERT INTO patient_image (hn, image_name, image, width, height, capture_date) VALUES ");
    for (int i = 0; i < set.pictures; ++i) {
        // Keyed by id, a patient's two pictures come at distant ids, the patients in a scattered
        // order (7919 is prime, so this visits every patient).
        const int patient = set.idKeyed ? int((qint64(i % patients) * 7919) % patients) : i / 2;
        const int owner = i % 97 == 96 ? 900000000 + i : patient;
        Values v(db);
        v.str(hn(owner)).str("img" + std::to_string(i) + ".jpg");
        if (claiming)
            v.str(claiming->make(i));
        else if (set.pictureBytes)
            v.str(pictures.make(set.pictureBytes, rng));
        else if (i == 3)
            v.null();
        else if (i == 4)
            v.str("");
        else
            v.str(pictures.make(sizes[size_t(i) % sizes.size()], rng));
        if (i % 50 == 7)
            v.null().null();
        else
            v.num(320 + i % 5 * 40).num(240 + i % 3 * 30);
        v.raw(date(rng));
        ins.row(v.text());
    }
}

void loadPersons(MYSQL *db, const SetShape &set, Rng &rng)
{
    Inserter ins(db, "INSERT INTO person_image (person_id, cid, image, image_name, capture_datetime, note, weight, "
                     "height_cm, visits, active, birth_date, visit_time, mood) VALUES ");
    const std::string longNote = [] {
        std::string s;
        while (s.size() < 20000)
            s += "บันทึกยาวมาก long note line ";
        return s;
    }();
    for (int i = 1; i <= set.persons; ++i) {
        Values v(db);
        v.num(i);
        if (i % 17 == 0)
            v.null();
        else
            v.str(std::to_string(3100000000000LL + i * 7919LL % 1000000000LL));
        v.null(); // no picture
        v.str("person" + std::to_string(i) + (i % 2 ? ".jpg" : ".png"));
        char buf[64];
        std::snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d'", 2000 + rng.below(25), 1 + rng.below(12),
                      1 + rng.below(28), rng.below(24), rng.below(60), rng.below(60));
        v.raw(buf);
        if (i % 11 == 0)
            v.null();
        else if (set.persons < 1000 && i % 100 == 50)
            v.str(longNote);
        else
            v.str("บันทึก " + std::to_string(i) + " note\twith tab");
        std::snprintf(buf, sizeof buf, "%d.%02d", 30 + rng.below(120), rng.below(100));
        v.raw(i % 23 == 0 ? "NULL" : buf);
        std::snprintf(buf, sizeof buf, "%d.%d", 100 + rng.below(100), rng.below(10));
        v.raw(buf);
        v.raw(std::to_string(i % 29 == 0 ? 18446744073709551615ull : rng.next() % 100000));
        v.raw(i % 3 ? "b'1'" : "b'0'");
        v.raw(i % 31 == 0 ? std::string("'0000-00-00'") : date(rng));
        std::snprintf(buf, sizeof buf, "'%d:%02d:%02d'", i % 41 == 0 ? 838 : rng.below(24), rng.below(60), rng.below(60));
        v.raw(buf);
        v.num(rng.below(256) - 128);
        ins.row(v.text());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::string socket, setName, password = ORVANE_DEFAULT_PASSWORD;
    bool force = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--socket" && i + 1 < argc)
            socket = argv[++i];
        else if (a == "--set" && i + 1 < argc)
            setName = argv[++i];
        else if (a == "--password" && i + 1 < argc)
            password = argv[++i];
        else if (a == "--force")
            force = true;
    }
    const SetShape *set = nullptr;
    for (const SetShape &s : kSets)
        if (setName == s.name)
            set = &s;
    const std::optional<SetShape> sized = slopeSet(setName);
    if (sized)
        set = &*sized;
    if (socket.empty() || !set) {
        std::fprintf(stderr, "usage: orvane-benchdata --socket PATH --set a|a2|b|c|d|e|m|tiny[_id]|slopeN[_id] [--password PW] [--force]\n");
        return 2;
    }

    MYSQL *db = mysql_init(nullptr);
    if (!mysql_real_connect(db, nullptr, "root", nullptr, nullptr, 0, socket.c_str(), 0))
        die(db, "connect");
    mysql_set_character_set(db, "utf8mb4");
    const std::string database = std::string("bench_") + set->name;
    const std::string stamp = std::to_string(kDataVersion) + ":" + std::to_string(set->pictures) + ":"
        + std::to_string(set->pictureBytes) + ":" + std::to_string(set->persons) + (set->idKeyed ? ":id" : "");
    // The window's user, with the password of this build, reads the sets and nothing else.
    std::string quoted(password.size() * 2 + 1, '\0');
    quoted.resize(mysql_real_escape_string(db, quoted.data(), password.data(), (unsigned long)password.size()));
    run(db, "CREATE USER IF NOT EXISTS 'sa'@'127.0.0.1'");
    run(db, "ALTER USER 'sa'@'127.0.0.1' IDENTIFIED BY '" + quoted + "'");
    if (!force && queryOne(db, "SELECT stamp FROM " + database + ".bench_info") == stamp) {
        std::printf("%s: present\n", database.c_str());
        mysql_close(db);
        return 0;
    }

    run(db, "DROP DATABASE IF EXISTS " + database);
    run(db, "CREATE DATABASE " + database + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
    run(db, "USE " + database);
    run(db, "CREATE TABLE patient (hn VARCHAR(9) NOT NULL PRIMARY KEY, pname VARCHAR(25), fname VARCHAR(100), "
            "lname VARCHAR(100), birthday DATE, sex CHAR(1)) ENGINE=InnoDB");
    if (set->idKeyed) {
        run(db, "CREATE TABLE patient_image (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, hn VARCHAR(9) NOT NULL, "
                "image_name VARCHAR(150) NOT NULL, image LONGBLOB, width INT, height INT, capture_date DATE) ENGINE=InnoDB");
        run(db, "CREATE TABLE person_image (person_id INT NOT NULL, cid VARCHAR(13), image LONGBLOB, "
                "image_name VARCHAR(150), capture_datetime DATETIME, note TEXT, weight DECIMAL(6,2), height_cm DOUBLE, "
                "visits BIGINT UNSIGNED, active BIT(1), birth_date DATE, visit_time TIME, mood TINYINT, "
                "row_id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY) ENGINE=InnoDB");
    } else {
        run(db, "CREATE TABLE patient_image (hn VARCHAR(9) NOT NULL, image_name VARCHAR(150) NOT NULL, image LONGBLOB, "
                "width INT, height INT, capture_date DATE, PRIMARY KEY (hn, image_name)) ENGINE=InnoDB");
        run(db, "CREATE TABLE person_image (person_id INT NOT NULL PRIMARY KEY, cid VARCHAR(13), image LONGBLOB, "
                "image_name VARCHAR(150), capture_datetime DATETIME, note TEXT, weight DECIMAL(6,2), height_cm DOUBLE, "
                "visits BIGINT UNSIGNED, active BIT(1), birth_date DATE, visit_time TIME, mood TINYINT) ENGINE=InnoDB");
    }
    run(db, "SET SESSION sql_mode = 'NO_ENGINE_SUBSTITUTION'");
    run(db, "SET SESSION unique_checks = 0");
    run(db, "SET autocommit = 0");
    Rng rng{0x5eed0000ull + quint64(set->name[0])};
    loadPatients(db, *set, rng);
    loadPersons(db, *set, rng);

    run(db, "CREATE TABLE bench_info (stamp VARCHAR(64) NOT NULL)");
    run(db, "INSERT INTO bench_info VALUES ('" + stamp + "')");
    run(db, "COMMIT");
    run(db, "GRANT SELECT ON " + database + ".* TO 'sa'@'127.0.0.1'");
    std::printf("%s: loaded\n", database.c_str());
    mysql_close(db);
    return 0;
}
