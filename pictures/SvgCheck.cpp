// SVG is read as XML and never drawn. Drawing one cannot be kept within a decode's bounds: Qt's
// renderer opens the files and addresses a document names (and waits on a FIFO without end),
// decodes embedded pictures at any size, needs a GUI application for text, and cannot be
// stopped in the middle of a drawing. So an SVG that parses gets a verdict of its own, never
// "fine"; one that does not parse is damaged, with the parser's reason. QXmlStreamReader
// fetches nothing: no DTD, no outside entity; its expansion of inside entities is bounded.
#include <QXmlStreamReader>

#include "pictures/Decoders.h"

namespace pictures::detail {

Outcome checkSvg(const Job &job)
{
    Outcome out;
    out.width = job.header.width();
    out.height = job.header.height();
    Clock clock(*job.limits);
    // The parser's own memory follows the depth of the document and its longest token, both
    // within the bytes; what it holds at once is reserved as for any decode.
    Reservation reservation = reserve(job, qMin<qint64>(job.size * 2, 64LL * 1024 * 1024) + 256 * 1024, out);
    if (!reservation.ok)
        return out;
    clock.start();
    QXmlStreamReader xml(QByteArray::fromRawData(reinterpret_cast<const char *>(job.data), qsizetype(job.size)));
    bool root = false;
    qint64 tokens = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && !root) {
            root = true;
            if (xml.name() != QLatin1String("svg")) {
                out.state = State::Damaged;
                out.reason = QStringLiteral("its outermost element is <%1>, not <svg>").arg(xml.name());
                return out;
            }
        }
        // Outside entities are never fetched, but a document that needs one is not whole in
        // itself.
        if (token == QXmlStreamReader::DTD) {
            for (const QXmlStreamEntityDeclaration &e : xml.entityDeclarations()) {
                if (!e.systemId().isEmpty() || !e.publicId().isEmpty()) {
                    out.state = State::Damaged;
                    out.reason = QStringLiteral("it declares the entity %1 from outside itself").arg(e.name());
                    return out;
                }
            }
        } else if (token == QXmlStreamReader::EntityReference) {
            out.state = State::Damaged;
            out.reason = QStringLiteral("it refers to the entity %1, which it does not define").arg(xml.name());
            return out;
        }
        if (++tokens % 1024 == 0) {
            if (stoppedByClock(clock, job, out))
                return out;
        }
    }
    if (xml.hasError()) {
        out.state = State::Damaged;
        out.reason = QStringLiteral("its XML does not parse at line %1, column %2: %3")
                         .arg(xml.lineNumber())
                         .arg(xml.columnNumber())
                         .arg(xml.errorString());
        return out;
    }
    if (!root) {
        out.state = State::Damaged;
        out.reason = QStringLiteral("it holds no <svg> element");
        return out;
    }
    out.state = State::Unverified;
    out.reason = QStringLiteral("an SVG is read as XML only and never drawn, so whether it draws is not known");
    return out;
}

} // namespace pictures::detail
