// orlenvue-pdf-page: renders one page of a PDF for the preview, in a process
// of its own. The PDF engine can loop for ever on a damaged document (a page
// tree that contains itself, say); the application runs this helper under a
// time limit and kills it, instead of losing a decode thread to it and then
// hanging when it quits.
//
// Arguments: the page (from 0), and the width and height of the box the page
// is fitted into. Input: the PDF's bytes. Output, big-endian words: "OPD1",
// the status (0 read, 1 unreadable, 2 needs a password), the page count, the
// width and height of the picture (0 when none was rendered), then its pixels
// as 32-bit ARGB, row by row.

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

constexpr int maxBoxSide = 4096;

int roundedPoints(qreal points)
{
    const qreal rounded = std::round(points);
    if (!(rounded >= 0))
        return 0;
    return rounded > INT_MAX ? INT_MAX : int(rounded);
}

void putWord(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool pageOk = false, widthOk = false, heightOk = false;
    const int page = arguments.value(1).toInt(&pageOk);
    const int boxWidth = arguments.value(2).toInt(&widthOk);
    const int boxHeight = arguments.value(3).toInt(&heightOk);
    if (arguments.size() != 4 || !pageOk || !widthOk || !heightOk || boxWidth < 1 || boxHeight < 1 ||
        boxWidth > maxBoxSide || boxHeight > maxBoxSide)
        return 2;

    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 2;
    QByteArray bytes = input.readAll();
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);

    QPdfDocument document;
    document.load(&device);
    quint32 status = 0;
    quint32 pageCount = 0;
    QImage image;
    if (document.status() != QPdfDocument::Status::Ready) {
        status = document.error() == QPdfDocument::Error::IncorrectPassword ? 2 : 1;
    } else {
        pageCount = quint32(std::max(0, document.pageCount()));
        if (page >= 0 && quint32(page) < pageCount) {
            const QSizeF points = document.pagePointSize(page);
            const QSize size(roundedPoints(points.width()), roundedPoints(points.height()));
            const QSize pixels = size.scaled(QSize(boxWidth, boxHeight), Qt::KeepAspectRatio);
            if (!pixels.isEmpty())
                image = document.render(page, pixels).convertToFormat(QImage::Format_ARGB32);
        }
    }

    QByteArray out;
    putWord(out, 0x4F504431); // "OPD1"
    putWord(out, status);
    putWord(out, pageCount);
    putWord(out, quint32(image.width()));
    putWord(out, quint32(image.height()));
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
    QFile output;
    if (!output.open(stdout, QIODevice::WriteOnly) || output.write(out) != out.size() || !output.flush())
        return 3;
    return 0;
}
