/*
 * Turns a ZIP-based office document into preview content: readOfficeContent opens the bytes
 * through SafeOfficeArchive, may return an embedded thumbnail, then picks a reader from the
 * archive's entries, falling back to the extension. Each reader reads one or more XML entries,
 * streams them with QXmlStreamReader into paragraphs, cells or text runs, and wraps the result in
 * the shared HTML template through page(). All readers fill one OfficeContent: the first failed
 * read or parse sets its error, and later steps check that error before going on. Fixed limits on
 * pages, paragraphs, sheets, rows, columns and characters bound the HTML produced from any input.
 */
#include "OfficeContent.h"

#include "SafeOfficeArchive.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>

namespace recovery {

namespace {

QString text(const char* source)
{
    // Every message goes through the single "Recovery" translation context.
    return QCoreApplication::translate("Recovery", source);
}

// The one page template: a CJK-capable UI font, pre-wrapped paragraphs and a
// table style with sticky headers. %1 takes the family's CSS, %2 the body.
const char kTemplate[] =
    "<html><head><style>body{font-family:'Microsoft YaHei UI','Segoe UI',sans-serif;color:#24382f;font-size:14px;"
    "line-height:1.7;margin:34px 42px;background:#fff;}p{margin:0 0 12px 0;white-space:pre-wrap;}"
    "table{border-collapse:collapse;width:100%;font-size:12px;}td,th{border:1px solid #d9e2dd;padding:6px 8px;"
    "vertical-align:top;white-space:nowrap;}th{background:#edf7f1;color:#008b91;position:sticky;top:0;}"
    "h2{color:#10261b;margin-top:0;}%1</style></head><body>%2</body></html>";
const char kSheetCss[] = "body{margin:24px;}";
const char kSlideCss[] =
    "body{background:#eef2f0;margin:26px;}.slide{background:#fff;min-height:360px;padding:38px 46px;"
    "box-shadow:0 2px 10px #ccd5d0;}.number{color:#008b91;font-size:12px;margin-bottom:24px;}"
    ".slide p{font-size:20px;line-height:1.5;margin:0 0 18px;}.slide .empty{color:#78877f;font-size:14px;}";

constexpr qsizetype kPageChars = 6000;  // per document page, and shown of one paragraph or run
constexpr qsizetype kMaxPages = 200;
constexpr qsizetype kMaxParagraphs = 10000;
constexpr qsizetype kMaxSheets = 8;
// Together with kSheetColumns this is the cell window that spreadsheetPage keeps; cells outside it
// are parsed but dropped.
constexpr qint64 kSheetRows = 200;
constexpr qint64 kSheetColumns = 30;
constexpr qsizetype kCellChars = 1000;
constexpr qsizetype kBodyChars = 48000;  // no new table row or slide paragraph beyond this
constexpr qsizetype kMaxSlides = 100;

// One pass, so that a document's own "%1" stays as it is.
QString page(const char* css, const QString& body)
{
    return QString::fromLatin1(kTemplate).arg(QString::fromLatin1(css), body);
}

QStringView attribute(const QXmlStreamReader& xml, QStringView localName)
{
    // Matches the local name only, so an attribute is found whatever its namespace prefix; when it
    // is absent the null view makes a later toInt fail.
    for (const QXmlStreamAttribute& a : xml.attributes()) {
        if (a.name() == localName)
            return a.value();
    }
    return {};
}

QString elementText(QXmlStreamReader& xml)
{
    // Concatenates the text of nested elements too and leaves the reader on this element's end
    // tag, so callers' loops never see that EndElement token.
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

// Packs paragraphs into pages by raw character count. A paragraph opens a new page only when the
// body already holds text, so a paragraph longer than the budget sits alone on its page, cut to
// kPageChars. Example: paragraphs of 4000 and 3000 characters give two pages, because 4000 + 3000
// > 6000.
QStringList paginateParagraphs(const QStringList& paragraphs)
{
    QStringList pages;
    QString body;
    qint64 count = 0;
    for (const QString& paragraph : paragraphs) {
        // The count uses the unescaped, uncut length, so a 10000-character paragraph adds 10000
        // and forces the next paragraph onto a new page.
        if (!body.isEmpty() && count + paragraph.size() > kPageChars) {
            pages.append(page("", body));
            body.clear();
            // The body was already cleared, so after the break the check below adds no partial
            // page beyond kMaxPages.
            if (pages.size() >= kMaxPages)
                break;
            count = 0;
        }
        const QString shown = paragraph.left(kPageChars).toHtmlEscaped();
        // An empty paragraph becomes a non-breaking space, so a blank line still takes up height.
        body += QLatin1String("<p>") + (shown.isEmpty() ? QStringLiteral("&nbsp;") : shown) + QLatin1String("</p>");
        count += paragraph.size();
    }
    if (!body.isEmpty() && pages.size() < kMaxPages)
        pages.append(page("", body));
    // paginateParagraphs never returns an empty list: with no text it returns one placeholder
    // page, inserted as HTML without escaping.
    if (pages.isEmpty())
        pages.append(page("", text("<p style='color:#78877f'>文档中没有可显示的文本内容。</p>")));
    return pages;
}

// The full text of every element named one of `names` (nested ones included
// in the outer), each cut to what a page shows; false on a parse error.
bool collectParagraphs(const QByteArray& data, std::initializer_list<QStringView> names, QStringList* paragraphs,
                       QString* description)
{
    // Stops quietly at kMaxParagraphs; the description is the reader's error string, and it is set
    // whether or not an error occurred.
    QXmlStreamReader xml(data);
    while (!xml.atEnd() && paragraphs->size() < kMaxParagraphs) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            std::find(names.begin(), names.end(), xml.name()) != names.end())
            paragraphs->append(elementText(xml).left(kPageChars));
    }
    *description = xml.errorString();
    return !xml.hasError();
}

QStringList extractDocxPages(const QByteArray& data, QString* error)
{
    // Elements are matched by local name in any namespace. A nested paragraph start flushes the
    // outer paragraph's text so far. Text collected outside any open paragraph is cleared at the
    // next paragraph start, so it is never emitted.
    QXmlStreamReader xml(data);
    QStringList paragraphs;
    QString current;
    bool inParagraph = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            if (name == u"p") {
                if (inParagraph)
                    paragraphs.append(current);
                current.clear();
                inParagraph = true;
            } else if (name == u"t") {
                // elementText consumes the whole text element, including any children.
                current += elementText(xml);
            } else if (name == u"tab") {
                current += QLatin1Char('\t');
            } else if (name == u"br" || name == u"cr") {
                // The template's white-space:pre-wrap keeps the inserted tabs and line breaks
                // visible.
                current += QLatin1Char('\n');
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"p") {
            paragraphs.append(current);
            current.clear();
            inParagraph = false;
        }
    }
    if (xml.hasError()) {
        *error = text("DOCX XML 解析失败：%1").arg(xml.errorString());
        return {};
    }
    if (inParagraph)
        paragraphs.append(current);
    return paginateParagraphs(paragraphs);
}

// Each si element becomes one entry, and its index is the si's position; all text elements inside
// one si, such as rich-text runs, are joined. Empty data, meaning the optional entry is absent,
// gives an empty table and no error.
QStringList extractSharedStrings(const QByteArray& data, QString* error)
{
    QStringList table;
    if (data.isEmpty())
        return table;
    QXmlStreamReader xml(data);
    QString current;
    bool inString = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"si") {
                current.clear();
                inString = true;
            } else if (inString && xml.name() == u"t") {
                current += elementText(xml);
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"si") {
            table.append(current);
            current.clear();
            inString = false;
        }
    }
    if (xml.hasError()) {
        *error = text("XLSX 共享字符串解析失败：%1").arg(xml.errorString());
        return {};
    }
    return table;
}

// Column index of a cell reference ("B7" is 1), -1 without leading letters.
// Saturates: twenty letters, or non-ASCII letters whose "digits" are far
// above 26, give an index out of any window, never an overflow.
qint64 columnOf(QStringView reference)
{
    // Capping n at 2^40 keeps n * 26 plus a 16-bit code far below the qint64 limit.
    constexpr qint64 kSaturated = qint64(1) << 40;
    qint64 n = 0;
    qsizetype i = 0;
    for (; i < reference.size(); ++i) {
        const QChar ch = reference[i];
        const bool letter = (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') ||
                            (ch.unicode() >= 0x80 && ch.isLetter());
        if (!letter)
            break;
        // Letters are uppercased before 64 is subtracted, so 'A' and 'a' are both 1. Example
        // "AA1": 1, then 1 * 26 + 1 = 27, and the function returns 26.
        n = std::min(kSaturated, n * 26 + (qint64(ch.toUpper().unicode()) - 64));
    }
    return i == 0 ? -1 : n - 1;
}

// Converts a 1-based number to letters: 27 gives (26 % 26) → 'A', then number 1 gives 'A', so
// "AA"; 0 or less gives an empty string.
QString columnName(qint64 number)
{
    QString name;
    while (number > 0) {
        name.prepend(QChar(char16_t(u'A' + (number - 1) % 26)));
        number = (number - 1) / 26;
    }
    return name;
}

QString spreadsheetPage(const QByteArray& data, const QStringList& table, const QString& title, QString* error)
{
    // 64-bit indexes: a row numbered 2147483647 followed by rows without a
    // number, or one numbered -2147483648, stay outside the window.
    qint64 row = -1;
    // A cell without an r attribute gets column -1, so it is dropped rather than placed after its
    // neighbour.
    qint64 column = -1;
    QString type;
    QString cell;
    std::map<qint64, std::map<qint64, QString>> grid;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.name();
            // A row without an r attribute follows the previous row; a numbered row jumps to
            // number - 1.
            if (name == u"row") {
                ++row;
                bool ok = false;
                const int number = attribute(xml, u"r").toInt(&ok);
                if (ok)
                    row = qint64(number) - 1;
            } else if (name == u"c") {
                column = columnOf(attribute(xml, u"r"));
                type = attribute(xml, u"t").toString();
                cell.clear();
            } else if (name == u"v" || (name == u"t" && type == QLatin1String("inlineStr"))) {
                cell += elementText(xml);
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"c") {
            if (column >= 0 && column < kSheetColumns && row >= 0 && row < kSheetRows) {
                QString value = cell;
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const int index = cell.toInt(&ok);
                    // A shared-string index that is not a number or falls outside the table shows
                    // a marker instead of failing the sheet.
                    value = ok && index >= 0 && index < table.size() ? table[index] : text("[无效共享字符串]");
                }
                grid[row][column] = value;
            }
        }
    }
    if (xml.hasError()) {
        *error = text("XLSX 工作表解析失败：%1").arg(xml.errorString());
        return {};
    }

    qint64 lastRow = 0;
    qint64 lastColumn = 0;
    // Inner maps are created only by the assignment above, so each one holds at least one cell and
    // rbegin() is valid. An empty grid still renders one header column A and one empty row 1.
    if (!grid.empty()) {
        lastRow = grid.rbegin()->first;
        for (const auto& [index, cells] : grid)
            lastColumn = std::max(lastColumn, cells.rbegin()->first);
    }
    QString body = QLatin1String("<h2>") + title.toHtmlEscaped() + QLatin1String("</h2><table><tr><th>#</th>");
    for (qint64 i = 1; i <= lastColumn + 1; ++i)
        body += QLatin1String("<th>") + columnName(i) + QLatin1String("</th>");
    body += QLatin1String("</tr>");
    // Empty rows up to lastRow are written too. The size check runs before each row, so the last
    // row may take the body past kBodyChars.
    for (qint64 w = 0; w <= lastRow && body.size() <= kBodyChars; ++w) {
        body += QLatin1String("<tr><th>") + QString::number(w + 1) + QLatin1String("</th>");
        const auto cells = grid.find(w);
        for (qint64 c = 0; c <= lastColumn; ++c) {
            body += QLatin1String("<td>");
            if (cells != grid.end()) {
                const auto found = cells->second.find(c);
                if (found != cells->second.end())
                    body += found->second.left(kCellChars).toHtmlEscaped();
            }
            body += QLatin1String("</td>");
        }
        body += QLatin1String("</tr>");
    }
    body += QLatin1String("</table>");
    return page(kSheetCss, body);
}

QString presentationPage(const QByteArray& data, int number, QString* error)
{
    QStringList runs;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        // Every text element anywhere in the slide becomes its own paragraph once trimmed;
        // whitespace-only runs are skipped.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"t") {
            const QString run = elementText(xml).trimmed();
            if (!run.isEmpty())
                runs.append(run);
        }
    }
    if (xml.hasError()) {
        *error = text("PPTX 幻灯片解析失败：%1").arg(xml.errorString());
        return {};
    }
    QString body = text("<div class='slide'><div class='number'>幻灯片 %1</div>").arg(number);
    for (const QString& run : runs) {
        // Checked before each run, so the last paragraph added may take the body past kBodyChars.
        if (body.size() > kBodyChars)
            break;
        body += QLatin1String("<p>") + run.left(kPageChars).toHtmlEscaped() + QLatin1String("</p>");
    }
    if (runs.isEmpty())
        body += text("<p class='empty'>此页没有可显示的文本内容。</p>");
    body += QLatin1String("</div>");
    return page(kSlideCss, body);
}

bool has(const SafeOfficeArchive& archive, const char* pattern)
{
    // True if at least one archive entry name matches the pattern.
    return !archive.matching(QRegularExpression(QString::fromLatin1(pattern))).isEmpty();
}

void readIWork(SafeOfficeArchive& archive, OfficeContent& result)
{
    // The first non-empty snapshot in this order wins. With the third argument true, an empty
    // result without an error counts as absent and the next name is tried; any read error ends the
    // whole function.
    for (const char* name : {"QuickLook/Preview.pdf", "preview.pdf", "preview.jpg", "preview.png",
                             "QuickLook/Thumbnail.jpg"}) {
        const QString entry = QString::fromLatin1(name);
        QByteArray snapshot = archive.read(entry, &result.error, true);
        if (!result.error.isEmpty())
            return;
        if (snapshot.isEmpty())
            continue;
        result.embeddedBytes = std::move(snapshot);
        // The kind comes from the entry name's suffix, not from the bytes.
        if (entry.endsWith(QLatin1String(".pdf"))) {
            result.embeddedKind = QStringLiteral("pdf");
            result.note = text("iWork 内嵌 PDF 快照预览；快照可能不是最新内容，不代表源文件完整。");
        } else {
            result.embeddedKind = QStringLiteral("image");
            result.note = text("iWork 内嵌封面快照（非全部页面）；快照可能不是最新内容，不代表源文件完整。");
        }
        return;
    }
    QByteArray xml = archive.read(QStringLiteral("index.xml"), &result.error, true);
    // index.apxl is tried only when index.xml gave no bytes and no error.
    if (xml.isEmpty() && result.error.isEmpty())
        xml = archive.read(QStringLiteral("index.apxl"), &result.error, true);
    if (!xml.isEmpty() && result.error.isEmpty()) {
        QStringList paragraphs;
        QString description;
        if (collectParagraphs(xml, {u"p", u"text"}, &paragraphs, &description))
            result.pages = paginateParagraphs(paragraphs);
        else
            result.error = text("iWork XML 数据损坏。");
    }
    // paginateParagraphs always returns a page, so this fires only when neither XML entry gave
    // bytes.
    if (result.error.isEmpty() && result.pages.isEmpty())
        result.error = text("此 iWork 文件没有可用快照或可解析的 XML 正文；当前未实现 IWA 全文渲染。");
    // The note is set even when an error was set; the error takes precedence when shown.
    result.note = text("旧版 iWork XML 文本内容预览；不还原完整排版、表格和动画。");
}

void readOpenDocument(SafeOfficeArchive& archive, OfficeContent& result)
{
    // content.xml is read without the third argument that marks other entries optional.
    const QByteArray xml = archive.read(QStringLiteral("content.xml"), &result.error);
    if (result.error.isEmpty()) {
        QStringList paragraphs;
        QString description;
        if (collectParagraphs(xml, {u"p", u"h"}, &paragraphs, &description))
            result.pages = paginateParagraphs(paragraphs);
        else
            result.error = text("OpenDocument XML 数据不完整：") + description;
    }
    result.note = text("OpenDocument 文本内容预览；不还原完整页面排版、图表、公式或动画。");
}

void readDocx(SafeOfficeArchive& archive, OfficeContent& result)
{
    const QByteArray xml = archive.read(QStringLiteral("word/document.xml"), &result.error);
    if (result.error.isEmpty())
        result.pages = extractDocxPages(xml, &result.error);
    result.note = text("安全只读预览：显示正文文本；复杂浮动版式、批注、宏和嵌入对象不执行。");
}

void readXlsx(SafeOfficeArchive& archive, OfficeContent& result)
{
    // Read as optional: when it is absent the table stays empty and shared-string cells show the
    // invalid marker.
    const QByteArray strings = archive.read(QStringLiteral("xl/sharedStrings.xml"), &result.error, true);
    QStringList table;
    if (result.error.isEmpty())
        table = extractSharedStrings(strings, &result.error);
    const QStringList sheets = archive.matching(QRegularExpression(QStringLiteral("^xl/worksheets/sheet\\d+\\.xml$")));
    const qsizetype count = std::min(sheets.size(), kMaxSheets);
    // Sheets are titled by their position in the matched list, not by the number in the entry
    // name. The first read or parse error stops the loop, and the error takes precedence over
    // pages already added.
    for (qsizetype j = 1; j <= count && result.error.isEmpty(); ++j) {
        const QByteArray xml = archive.read(sheets[j - 1], &result.error);
        if (!result.error.isEmpty())
            break;
        const QString sheet = spreadsheetPage(xml, table, text("工作表 %1").arg(j), &result.error);
        if (result.error.isEmpty())
            result.pages.append(sheet);
    }
    result.note = text("安全只读预览：最多显示 8 个工作表、每表 200 行 × 30 列；公式不计算、外链和宏不执行。");
}

void readPptx(SafeOfficeArchive& archive, OfficeContent& result)
{
    const QStringList slides = archive.matching(QRegularExpression(QStringLiteral("^ppt/slides/slide\\d+\\.xml$")));
    const qsizetype count = std::min(slides.size(), kMaxSlides);
    // Slide numbers shown are positions in the matched list, at most kMaxSlides.
    for (qsizetype j = 0; j < count && result.error.isEmpty(); ++j) {
        const QByteArray xml = archive.read(slides[j], &result.error);
        if (!result.error.isEmpty())
            break;
        const QString slide = presentationPage(xml, int(j + 1), &result.error);
        if (result.error.isEmpty())
            result.pages.append(slide);
    }
    result.note = text("安全只读预览：显示每页可提取文本；动画、音视频、宏和外部链接不执行。");
}

} // namespace

OfficeContent readOfficeContent(const QByteArray& bytes, const QString& extension, bool compact)
{
    OfficeContent result;
    SafeOfficeArchive archive(bytes);
    // When the archive cannot be opened, the result carries only the error set by initialize.
    if (!archive.initialize(&result.error))
        return result;

    if (compact) {
        for (const char* name : {"docProps/thumbnail.jpeg", "docProps/thumbnail.jpg", "docProps/thumbnail.png",
                                 "Thumbnails/thumbnail.png"}) {
            // A separate error string, so a failed thumbnail read leaves the result untouched and
            // full reading goes on.
            QString scratch;
            QByteArray thumbnail = archive.read(QString::fromLatin1(name), &scratch, true);
            if (!thumbnail.isEmpty() && scratch.isEmpty()) {
                result.embeddedBytes = std::move(thumbnail);
                result.embeddedKind = QStringLiteral("image");
                result.note = text("文档内嵌首页快照，可能与当前正文不同步。");
                return result;
            }
        }
    }

    // The entries decide, not the extension: an .odt holding word/document.xml
    // is a DOCX.
    QString format;
    if (has(archive, "^word/document[.]xml$")) {
        format = QStringLiteral("docx");
    } else if (has(archive, "^xl/workbook[.]xml$")) {
        format = QStringLiteral("xlsx");
    } else if (has(archive, "^ppt/slides/slide[0-9]+[.]xml$")) {
        format = QStringLiteral("pptx");
    } else if (extension == QLatin1String("pages") || extension == QLatin1String("numbers") ||
               extension == QLatin1String("key")) {
        // iWork returns early, so the empty-pages check below does not apply; readIWork sets its
        // own error.
        readIWork(archive, result);
        return result;
    } else {
        format = extension;
    }

    if (format == QLatin1String("odt") || format == QLatin1String("ods") || format == QLatin1String("odp"))
        readOpenDocument(archive, result);
    else if (format == QLatin1String("docx"))
        readDocx(archive, result);
    else if (format == QLatin1String("xlsx"))
        readXlsx(archive, result);
    else if (format == QLatin1String("pptx"))
        readPptx(archive, result);
    else
        result.error = text("此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。");

    // Catches, for example, a workbook whose entries include no matching worksheet.
    if (result.error.isEmpty() && result.pages.isEmpty())
        result.error = text("Office 文档中没有可安全显示的页面");
    return result;
}

} // namespace recovery
