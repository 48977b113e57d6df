/*
 * Checks readOfficeContent on fixture files and on containers built in memory with the zip writer.
 * Fixture expectations come from expected.json: page counts, texts each page must or must not
 * contain, repeated runs, an embedded snapshot kind, and whether compact mode replaces pages with
 * a snapshot. Table-driven cases cover routing by content versus by extension, the error prefix
 * for each format, a worksheet's visible window and cell decoding, and how a snapshot entry with a
 * bad CRC is treated for each format. Small builders produce the XML strings, and onlyBody strips
 * the page wrapper so that bodies compare exactly.
 */
#include "backend/OfficeContent.h"
#include "tests/support/Fixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ZipWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using recovery::OfficeContent;
using recovery::readOfficeContent;
using testsupport::ZipEntry;

QByteArray fixture(const QString& name)
{
    // Reads from the office fixtures in the source tree. A missing file records a failure and
    // yields empty bytes, and those empty bytes then fail the content checks as well.
    QFile file(QString::fromStdString(testsupport::sourcePath("tests/backend/fixtures/office/")) + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// A container of (name, content) entries, all DEFLATE.
QByteArray container(const std::vector<std::pair<std::string, std::string>>& parts)
{
    // Copies each pair into a ZipEntry and leaves its other fields at their defaults.
    std::vector<ZipEntry> entries;
    for (const auto& [name, data] : parts) {
        ZipEntry entry;
        entry.name = name;
        entry.data = data;
        entries.push_back(entry);
    }
    const std::string bytes = testsupport::writeZip(entries);
    // Passing the size explicitly keeps any zero bytes in the archive.
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

std::string docx(const std::string& body)
{
    // Wraps body in a minimal document and body element, with the w prefix bound to a placeholder
    // namespace.
    return "<w:document xmlns:w='urn:w'><w:body>" + body + "</w:body></w:document>";
}

std::string paragraph(const std::string& text)
{
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string sheet(const std::string& rows)
{
    return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}

QString onlyBody(const QString& page)
{
    // 6 is the length of "<body>", so start points at the first character inside it; the end is
    // taken from the last "</body>".
    const qsizetype start = page.indexOf(QLatin1String("<body>")) + 6;
    return page.mid(start, page.lastIndexOf(QLatin1String("</body>")) - start);
}

TEST(OfficeContent, FixturesShowTheirTexts)
{
    QFile file(QString::fromStdString(testsupport::sourcePath("tests/backend/fixtures/office/expected.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject expected = QJsonDocument::fromJson(file.readAll()).object();
    // Exactly ten fixtures must be listed, so a dropped entry fails here instead of silently
    // skipping a format.
    ASSERT_EQ(expected.size(), 10);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        const QString name = it.key();
        const QJsonObject want = it.value().toObject();
        const QByteArray bytes = fixture(name);
        // The extension is the text after the last dot; for example, "a.b.docx" gives "docx".
        const QString extension = name.section(QLatin1Char('.'), -1);
        const OfficeContent got = readOfficeContent(bytes, extension, false);
        EXPECT_EQ(got.error, QString()) << name.toStdString();
        // Fixtures with an embedded kind yield a snapshot instead of pages, so the page checks
        // below do not apply to them.
        if (want.contains(QLatin1String("embedded"))) {
            EXPECT_EQ(got.embeddedKind, want.value(QLatin1String("embedded")).toString()) << name.toStdString();
            EXPECT_FALSE(got.embeddedBytes.isEmpty());
            EXPECT_TRUE(got.pages.isEmpty());
            continue;
        }
        EXPECT_TRUE(got.embeddedBytes.isEmpty()) << name.toStdString();
        EXPECT_FALSE(got.note.isEmpty());
        // ASSERT ends the test on a count mismatch, so the page indexes used below never run past
        // the page list.
        ASSERT_EQ(got.pages.size(), want.value(QLatin1String("pages")).toInt()) << name.toStdString();
        // Each contains item is a [page, text] pair; absent items have the same shape.
        for (const QJsonValue& item : want.value(QLatin1String("contains")).toArray()) {
            const QJsonArray pair = item.toArray();
            EXPECT_TRUE(got.pages[pair[0].toInt()].contains(pair[1].toString()))
                << name.toStdString() << " page " << pair[0].toInt() << " lacks " << pair[1].toString().toStdString();
        }
        for (const QJsonValue& item : want.value(QLatin1String("absent")).toArray()) {
            const QJsonArray pair = item.toArray();
            EXPECT_FALSE(got.pages[pair[0].toInt()].contains(pair[1].toString()))
                << name.toStdString() << " shows " << pair[1].toString().toStdString();
        }
        for (const QJsonValue& item : want.value(QLatin1String("repeated")).toArray()) {
            const QJsonArray run = item.toArray();
            // Each repeated item is [page, text, count], and the page must hold one paragraph made
            // of text repeated count times; for example, "ab" with 3 gives <p>ababab</p>.
            const QString text = QLatin1String("<p>") + run[1].toString().repeated(run[2].toInt()) + QLatin1String("</p>");
            EXPECT_TRUE(got.pages[run[0].toInt()].contains(text)) << name.toStdString() << " page " << run[0].toInt();
        }
        // Every page must be a full HTML document that opens with the shared style block.
        for (const QString& page : got.pages) {
            EXPECT_TRUE(page.startsWith(QLatin1String("<html><head><style>body{font-family:'Microsoft YaHei UI'")));
            EXPECT_TRUE(page.endsWith(QLatin1String("</body></html>")));
        }
        // In compact mode, fixtures marked compact yield an image snapshot with a caution note and
        // no pages. Every other fixture must render exactly the same pages it renders without
        // compact mode.
        const OfficeContent compact = readOfficeContent(bytes, extension, true);
        if (want.contains(QLatin1String("compact"))) {
            EXPECT_EQ(compact.embeddedKind, QStringLiteral("image")) << name.toStdString();
            EXPECT_EQ(compact.note, QStringLiteral("文档内嵌首页快照，可能与当前正文不同步。"));
            EXPECT_TRUE(compact.pages.isEmpty());
        } else {
            EXPECT_TRUE(compact.pages == got.pages) << name.toStdString();
        }
    }
}

TEST(OfficeContent, RoutesAndErrors)
{
    const std::string brokenXml = "<a><b></a>";
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* extension;
        QString error;  // a prefix of the error; empty for success
        qsizetype pages;
    };
    QString manyPages;
    std::string long250;
    // 250 paragraphs of 6,000 characters, 1,500,000 characters in all; the case expects the output
    // capped at 200 pages.
    for (int i = 0; i < 250; ++i)
        long250 += paragraph(std::string(6000, 'x'));
    // Routing looks at the container's entries before the extension, so a workbook named .docx and
    // a document named .odt both render. When no entry is recognised, the extension picks the
    // message: docx reports its missing document entry, xlsx reports that no pages could be shown,
    // and wps or docm report an unsupported internal format.
    const Case cases[] = {
        {"not a zip", QByteArray("plain text, no archive"), "docx", QStringLiteral("Office 容器缺少 ZIP 中央目录"), 0},
        {"docx without text", container({{"word/document.xml", docx("<w:p/>")}}), "docx", {}, 1},
        {"250 pages' worth", container({{"word/document.xml", docx(long250)}}), "docx", {}, 200},
        {"workbook under a docx name",
         container({{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", sheet("")}}), "docx", {}, 1},
        {"docx name, no markers", container({{"other.xml", "<x/>"}}), "docx",
         QStringLiteral("Office 容器缺少必要条目：word/document.xml"), 0},
        {"xlsx name, no markers, no sheets", container({{"other.xml", "<x/>"}}), "xlsx",
         QStringLiteral("Office 文档中没有可安全显示的页面"), 0},
        {"workbook without sheets", container({{"xl/workbook.xml", "<workbook/>"}}), "xlsx",
         QStringLiteral("Office 文档中没有可安全显示的页面"), 0},
        {"wps", container({{"other.xml", "<x/>"}}), "wps",
         QStringLiteral("此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。"), 0},
        {"docm without ooxml parts", container({{"other.xml", "<x/>"}}), "docm",
         QStringLiteral("此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。"), 0},
        {"docx broken", container({{"word/document.xml", brokenXml}}), "docx", QStringLiteral("DOCX XML 解析失败："),
         0},
        {"shared strings broken",
         container({{"xl/workbook.xml", "<w/>"}, {"xl/sharedStrings.xml", brokenXml},
                    {"xl/worksheets/sheet1.xml", sheet("")}}),
         "xlsx", QStringLiteral("XLSX 共享字符串解析失败："), 0},
        {"worksheet broken", container({{"xl/workbook.xml", "<w/>"}, {"xl/worksheets/sheet1.xml", brokenXml}}), "xlsx",
         QStringLiteral("XLSX 工作表解析失败："), 0},
        {"slide broken", container({{"ppt/slides/slide1.xml", brokenXml}}), "pptx",
         QStringLiteral("PPTX 幻灯片解析失败："), 0},
        {"odt broken", container({{"content.xml", brokenXml}}), "odt", QStringLiteral("OpenDocument XML 数据不完整："),
         0},
        {"odt without content", container({{"mimetype", "x"}}), "odt",
         QStringLiteral("Office 容器缺少必要条目：content.xml"), 0},
        {"content wins over an odt name", container({{"word/document.xml", docx(paragraph("x"))}}), "odt", {}, 1},
        {"iwork xml broken", container({{"index.xml", brokenXml}}), "pages", QStringLiteral("iWork XML 数据损坏。"), 0},
        {"iwork apxl", container({{"index.apxl", "<key><sf:text xmlns:sf='u'>slide text</sf:text></key>"}}), "key", {},
         1},
        {"iwork without snapshot or xml", container({{"Index/Document.iwa", "x"}}), "numbers",
         QStringLiteral("此 iWork 文件没有可用快照或可解析的 XML 正文；当前未实现 IWA 全文渲染。"), 0},
    };
    for (const Case& c : cases) {
        const OfficeContent got = readOfficeContent(c.bytes, QString::fromLatin1(c.extension), false);
        if (c.error.isEmpty()) {
            EXPECT_EQ(got.error, QString()) << c.what;
            EXPECT_EQ(got.pages.size(), c.pages) << c.what;
        } else {
            // Only a prefix is compared, because parse errors add the parser's details after the
            // colon.
            EXPECT_TRUE(got.error.startsWith(c.error)) << c.what << ": " << got.error.toStdString();
        }
    }

    // A paragraph with no text renders as a non-breaking space, so its line is kept.
    const OfficeContent empty = readOfficeContent(container({{"word/document.xml", docx("<w:p/>")}}), "docx", false);
    EXPECT_EQ(onlyBody(empty.pages.value(0)), QStringLiteral("<p>&nbsp;</p>"));
    // A body with no paragraphs gets a grey placeholder paragraph, and the note stays the standard
    // read-only one.
    const OfficeContent none = readOfficeContent(container({{"word/document.xml", docx("")}}), "docx", false);
    EXPECT_EQ(onlyBody(none.pages.value(0)), QStringLiteral("<p style='color:#78877f'>文档中没有可显示的文本内容。</p>"));
    EXPECT_EQ(none.note, QStringLiteral("安全只读预览：显示正文文本；复杂浮动版式、批注、宏和嵌入对象不执行。"));
}

TEST(OfficeContent, SpreadsheetWindowAndCells)
{
    // Builds a one-sheet workbook, adds shared strings only when some are given, and returns the
    // body of the first page.
    auto body = [](const std::string& rows, const std::string& strings = {}) {
        std::vector<std::pair<std::string, std::string>> parts = {{"xl/workbook.xml", "<w/>"},
                                                                  {"xl/worksheets/sheet1.xml", sheet(rows)}};
        if (!strings.empty())
            parts.emplace_back("xl/sharedStrings.xml", "<sst>" + strings + "</sst>");
        const OfficeContent got = readOfficeContent(container(parts), "xlsx", false);
        EXPECT_EQ(got.error, QString());
        return onlyBody(got.pages.value(0));
    };
    // Every table opens with the sheet heading and a header row: a # cell followed by the column
    // letters, here only A.
    const QString header = QStringLiteral("<h2>工作表 1</h2><table><tr><th>#</th><th>A</th></tr>");
    // Five shared strings with indexes 0 to 4; entry 2 is split into two runs, which must join as
    // "rich runs".
    const QString strings = QStringLiteral("<si><t>s0</t></si><si><t>s1</t></si><si><r><t>rich</t></r><r><t>"
                                           " runs</t></r></si><si><t>s3</t></si><si><t>s4</t></si>");
    const QString invalid = QStringLiteral("[无效共享字符串]");
    struct Case {
        const char* what;
        std::string rows;
        QString expect;
    };
    // The window is 200 rows by 30 columns, A to AD, so AE1 and A201 both fall outside it and only
    // the empty first row remains. Cases with an empty expect are checked separately below.
    const Case cases[] = {
        {"no cells", "", header + "<tr><th>1</th><td></td></tr></table>"},
        {"AE1 and A201 dropped", "<row r='1'><c r='AE1'><v>x</v></c></row><row r='201'><c r='A201'><v>y</v></c></row>",
         header + "<tr><th>1</th><td></td></tr></table>"},
        {"row after r=7 is row 8", "<row r='7'/><row><c r='A8'><v>eight</v></c></row>", QString()},
        {"shared strings", "<row><c r='A1' t='s'><v>2</v></c><c r='B1' t='s'><v>5</v></c><c r='C1' t='s'><v>-1</v>"
                           "</c><c r='D1' t='s'><v></v></c><c r='E1' t='b'><v>1</v></c><c r='F1'><f>1+1</f><v>2</v>"
                           "</c><c r='G1' t='inlineStr'><is><r><t>in</t></r><r><t>line</t></r></is></c></row>",
         QString()},
        {"saturation", "<row r='2147483647'><c r='A1'><v>a</v></c></row><row><c r='A1'><v>b</v></c></row>"
                       "<row r='-2147483648'><c r='A1'><v>c</v></c></row><row r='99999999999'><c r='A1'><v>d</v></c>"
                       "</row><row r='1'><c r='ABCDEFGHIJKLMNOPQRST1'><v>e</v></c><c r='ÄÖ1'><v>f</v></c>"
                       "<c r='1A'><v>g</v></c><c><v>h</v></c></row>",
         QString()},
        {"document placeholders", "<row><c r='A1' t='inlineStr'><is><t>%1 %2</t></is></c></row>",
         header + "<tr><th>1</th><td>%1 %2</td></tr></table>"},
    };
    for (const Case& c : cases) {
        const QString got = body(c.rows, strings.toStdString());
        if (!c.expect.isEmpty()) {
            EXPECT_EQ(got, c.expect) << c.what;
        }
    }
    // A row without an r attribute follows the previous row, so the row after r=7 is row 8.
    EXPECT_TRUE(body(cases[2].rows).endsWith(QLatin1String("<tr><th>8</th><td>eight</td></tr></table>")));
    // Index 5 is past the five entries, -1 is negative and an empty value holds no number, so each
    // of these shows the invalid marker, which arg fills into every %1. A boolean shows its raw 1,
    // a formula shows its cached 2, and an inline string shows its runs joined.
    EXPECT_TRUE(body(cases[3].rows, strings.toStdString())
                    .contains(QStringLiteral("<td>rich runs</td><td>%1</td><td>%1</td><td>%1</td><td>1</td><td>2</td>"
                                             "<td>inline</td>")
                                  .arg(invalid)));
    // Rows numbered at or past the int range, the row after 2147483647, a
    // reference of twenty letters, non-ASCII letters, digits first and no
    // reference at all: nothing lands, with no overflow on the way.
    EXPECT_EQ(body(cases[4].rows), header + "<tr><th>1</th><td></td></tr></table>");

    // AD200 spans the window; the 48,000-character rule ends the table first.
    const QString corner = body("<row r='200'><c r='AD200'><v>x</v></c></row>");
    // The column header reaches AD, but row 200 never appears because the table is cut off first.
    EXPECT_TRUE(corner.contains(QLatin1String("<th>AD</th></tr>")));
    EXPECT_FALSE(corner.contains(QLatin1String("<th>200</th>")));
    // Everything before the last row stays within 48,000 characters while the whole table exceeds
    // that limit: the row that crosses the limit is still written, and then the table ends.
    const qsizetype lastRow = corner.lastIndexOf(QLatin1String("<tr><th>"));
    EXPECT_LE(corner.left(lastRow).size(), 48000);
    EXPECT_GT(corner.size() - QStringLiteral("</table>").size(), 48000);

    // A 1,500-character cell is cut to exactly its first 1,000 characters, with nothing added
    // after them.
    const QString longCell = body("<row><c r='A1' t='inlineStr'><is><t>" + std::string(1500, 'q') + "</t></is></c></row>");
    EXPECT_TRUE(longCell.contains(QLatin1String("<td>") + QString(1000, QLatin1Char('q')) + QLatin1String("</td>")));
}

TEST(OfficeContent, CompactSnapshotsAndIWorkFailures)
{
    const std::string document = docx(paragraph("body text"));
    std::vector<ZipEntry> entries(2);
    entries[0].name = "docProps/thumbnail.jpeg";
    entries[0].data = "\xFF\xD8\xFF not really a jpeg";
    entries[0].crc = 1;  // damaged: skipped silently
    entries[1].name = "word/document.xml";
    entries[1].data = document;
    std::string bytes = testsupport::writeZip(entries);
    // In compact mode a snapshot whose CRC fails is ignored, and the document text renders as a
    // single page instead.
    const OfficeContent damaged = readOfficeContent(QByteArray(bytes.data(), qsizetype(bytes.size())), "docx", true);
    EXPECT_EQ(damaged.error, QString());
    EXPECT_TRUE(damaged.embeddedBytes.isEmpty());
    EXPECT_EQ(damaged.pages.size(), 1);

    // With crc unset, the writer supplies the CRC, so the same entry now passes and is returned
    // byte for byte as an image.
    entries[0].crc.reset();
    bytes = testsupport::writeZip(entries);
    const OfficeContent snapshot = readOfficeContent(QByteArray(bytes.data(), qsizetype(bytes.size())), "docx", true);
    EXPECT_EQ(snapshot.embeddedBytes, QByteArray::fromStdString(entries[0].data));
    EXPECT_EQ(snapshot.embeddedKind, QStringLiteral("image"));

    // For an iWork name, the same CRC failure on the preview entry is a hard error that names the
    // entry, even outside compact mode.
    entries[0].name = "QuickLook/Preview.pdf";
    entries[0].crc = 1;
    entries[1].name = "QuickLook/Thumbnail.jpg";
    bytes = testsupport::writeZip(entries);
    const OfficeContent crc = readOfficeContent(QByteArray(bytes.data(), qsizetype(bytes.size())), "key", false);
    EXPECT_EQ(crc.error, QStringLiteral("Office XML CRC 校验失败：QuickLook/Preview.pdf"));
    EXPECT_TRUE(crc.embeddedBytes.isEmpty());
}

} // namespace
