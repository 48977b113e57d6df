/*
 * Tests recovery::SafeOfficeArchive against ZIP bytes built by testsupport::writeZip. Each archive
 * is constructed over a byte buffer and must pass initialize, which locates the end record and
 * checks the central directory, before read inflates a named entry. Errors come back as text
 * through an out parameter. entries, matching and inflatedTotal expose what initialize found and
 * what reads have spent. The inflated total and the decode-work budget persist across reads on one
 * archive, so the budget tests depend on the order of their reads.
 */
#include "backend/SafeOfficeArchive.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace {

using recovery::SafeOfficeArchive;
using testsupport::ZipEnd;
using testsupport::ZipEntry;
using testsupport::writeZip;
using testsupport::zipEntry;

// Copies with an explicit length, so zero bytes inside ZIP structures survive the conversion.
QByteArray qbytes(const std::string& bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Initializes an archive over `bytes`; the error text, "ok" on success.
QString initialized(SafeOfficeArchive& archive)
{
    // "ok" is a sentinel: initialize must leave it alone on success and replace it on failure, and
    // the next check requires the return value to agree with that.
    QString error = QStringLiteral("ok");
    const bool done = archive.initialize(&error);
    EXPECT_EQ(done, error == QLatin1String("ok")) << error.toStdString();
    return error;
}

QString initError(const std::string& bytes)
{
    SafeOfficeArchive archive(qbytes(bytes));
    return initialized(archive);
}

// Directory records e0, e1, ... that all point at e0's local header, whose
// deflated data inflates to `inflated`; every record states `crc`.
std::vector<ZipEntry> recordsOnOneHeader(int count, const std::string& inflated, uint32_t crc)
{
    // The payload is deflated once. Records after e0 write no local header and point at offset 0,
    // so they share e0's header and data. Their compressedSize must therefore be set by hand,
    // because they carry no payload of their own.
    const std::string packed = testsupport::deflateRaw(inflated, 9);
    std::vector<ZipEntry> entries;
    for (int i = 0; i < count; ++i) {
        ZipEntry entry = zipEntry("e" + std::to_string(i), {});
        entry.crc = crc;
        entry.uncompressedSize = uint32_t(inflated.size());
        if (i == 0) {
            entry.payload = packed;
        } else {
            entry.compressedSize = uint32_t(packed.size());
            entry.writeLocal = false;
            entry.localHeaderOffset = 0;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

TEST(SafeOfficeArchive, FindsTheDirectoryOrRefuses)
{
    // The messages initialize is expected to give for each kind of refusal; the cases below
    // compare against them exactly.
    const QString lengthOut = QStringLiteral("Office 容器长度不在安全范围内");
    const QString noDirectory = QStringLiteral("Office 容器缺少 ZIP 中央目录");
    const QString volumes = QStringLiteral("不支持分卷或 ZIP64 Office 容器");
    const QString tooMany = QStringLiteral("Office 容器条目过多，已阻止预览");
    const QString invalid = QStringLiteral("Office 中央目录结构无效");
    const QString truncated = QStringLiteral("Office 中央目录条目被截断");

    ZipEntry zip64 = zipEntry("a", "x");
    // In the ZIP format, 0xFFFFFFFF in a size field marks a ZIP64 entry.
    zip64.uncompressedSize = 0xFFFFFFFF;
    ZipEntry longExtra = zipEntry("a", "x");
    // A 40-byte extra field, used both where it fits and where the buffer is cut before it.
    longExtra.extra = std::string(40, 'e');
    // The explicit length keeps the embedded zero byte in the entry name.
    ZipEntry nul = zipEntry(std::string("a\0b", 3), "x");
    const std::vector<ZipEntry> one = {zipEntry("a", "x")};

    struct Case {
        const char* what;
        std::string bytes;
        QString error;
    };
    // "21 bytes" is one short of the 22-byte end record. A byte after the comment means the record
    // no longer ends the buffer where its comment length says it should. The 65,535-byte comment
    // must still be found. For "directory one byte past the end", one record takes 46 fixed bytes
    // plus a 1-byte name (47), the end record 22, and the extra 1 reaches past the buffer.
    const Case cases[] = {
        {"an empty end record", writeZip({}), QStringLiteral("ok")},
        {"21 bytes", writeZip({}).substr(1), lengthOut},
        {"a byte after the comment", writeZip(one, {.comment = "note", .after = "!"}), noDirectory},
        {"the longest comment", writeZip(one, {.comment = std::string(65535, 'c')}), QStringLiteral("ok")},
        {"a prefix before the entries", writeZip(one, {.prefix = "stub"}), QStringLiteral("ok")},
        {"second disk", writeZip(one, {.disk = 1}), volumes},
        {"directory on another disk", writeZip(one, {.directoryDisk = 1}), volumes},
        {"entries on this disk differ", writeZip(one, {.entriesHere = 2}), volumes},
        {"total 0xFFFF", writeZip(one, {.entriesHere = 0xFFFF, .total = 0xFFFF}), volumes},
        {"directory size 0xFFFFFFFF", writeZip(one, {.directorySize = 0xFFFFFFFF}), volumes},
        {"directory offset 0xFFFFFFFF", writeZip(one, {.directoryOffset = 0xFFFFFFFF}), volumes},
        {"10,001 entries", writeZip(one, {.entriesHere = 10001, .total = 10001}), tooMany},
        {"directory one byte past the end", writeZip(one, {.directorySize = 47 + 22 + 1}), tooMany},
        // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits.
        {"directory offset near 4 GiB", writeZip(one, {.directorySize = 0x20, .directoryOffset = 0xFFFFFFF0}),
         tooMany},
        {"directory pointing at a local header", writeZip(one, {.directoryOffset = 0}), invalid},
        {"more entries than records", writeZip(one, {.entriesHere = 2, .total = 2}), invalid},
        {"zip64 entry", writeZip({zip64}), QStringLiteral("不支持 ZIP64 Office 条目")},
        {"extra field past the end", writeZip({longExtra}, {.directorySize = 0}), QStringLiteral("ok")},
        {"name with U+0000", writeZip({nul}), QStringLiteral("Office 容器包含非法条目名")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initError(c.bytes), c.error) << c.what;

    // A record whose extra field runs past the buffer: the directory is the
    // last thing before the end record, so cut the end record's declared
    // start to make the record the very end.
    std::string cut = writeZip({longExtra});
    // "PK\x01\x02" is the central directory record signature, so this is the offset where the
    // directory starts.
    const size_t directory = cut.find("PK\x01\x02");
    // Keeps the 46 fixed bytes and the 1-byte name, while the record still declares a 40-byte
    // extra field that is no longer there.
    std::string lastRecord = cut.substr(directory, 46 + 1);  // fixed part and name, no extra
    std::string bytes = cut.substr(0, directory) + lastRecord;
    // Appends a hand-written end-of-central-directory record, starting with its standard
    // signature.
    testsupport::put32(bytes, 0x06054B50);
    // Writes this disk's number (0), the directory's disk (0), then the entry count on this disk
    // (1).
    for (int i = 0; i < 3; ++i)
        testsupport::put16(bytes, i == 0 ? 0 : i == 1 ? 0 : 1);
    // The total entry count, 1, matching the single record.
    testsupport::put16(bytes, 1);
    // A directory size of 47 bytes makes the cut record the last thing before the end record.
    testsupport::put32(bytes, uint32_t(lastRecord.size()));
    testsupport::put32(bytes, uint32_t(directory));
    testsupport::put16(bytes, 0);
    // With the extra field declared but absent, initialize must report a truncated directory
    // record.
    EXPECT_EQ(initError(bytes), truncated);
}

TEST(SafeOfficeArchive, ContainerSizeLimits)
{
    // A buffer a byte longer than the limit, the end record closing its first
    // 256 MiB: that much is accepted, the whole is refused. Zero pages from
    // the kernel, since the reader touches only the tail.
    const size_t length = size_t(SafeOfficeArchive::kMaxSize) + 1;
    // Anonymous private pages read as zero, and only the pages written below get materialized, so
    // a buffer larger than kMaxSize costs little memory.
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char* data = static_cast<char*>(pages);
    const std::string end = writeZip({});
    // The empty archive's end record is placed to close the first kMaxSize bytes exactly, so both
    // archives below find it at the same offset.
    std::copy(end.begin(), end.end(), data + SafeOfficeArchive::kMaxSize - qsizetype(end.size()));
    {
        // fromRawData wraps the pages without copying them, so both archives must be destroyed
        // before munmap; the enclosing block ensures that.
        SafeOfficeArchive accepted(QByteArray::fromRawData(data, SafeOfficeArchive::kMaxSize));
        EXPECT_EQ(initialized(accepted), QStringLiteral("ok"));
        // The same pages with one byte more: the extra byte alone pushes the container past
        // kMaxSize.
        SafeOfficeArchive refused(QByteArray::fromRawData(data, qsizetype(length)));
        EXPECT_EQ(initialized(refused), QStringLiteral("Office 容器长度不在安全范围内"));
    }
    munmap(pages, length);
}

TEST(SafeOfficeArchive, ReadsEntriesOrSaysWhy)
{
    const std::string text = "<w:document>hello</w:document>";
    // Builds the default a.xml entry and applies one change to it, so each case differs from a
    // good entry in exactly one respect.
    auto with = [&](auto change) {
        ZipEntry e = zipEntry("a.xml", text);
        change(e);
        return e;
    };
    struct Case {
        const char* what;
        ZipEntry entry;
        QString error;
        std::string data;
    };
    // Each row gives the expected error, or empty for success, and the expected bytes. For the
    // size cases, 16777217 is 16 × 1048576 + 1 and 33554433 is 32 × 1048576 + 1, one byte over
    // each limit. The "stored sizes differ" row declares 5 bytes for a longer body while keeping a
    // correct CRC, so only the length check can reject it.
    const Case cases[] = {
        {"deflate", with([](ZipEntry&) {}), {}, text},
        {"stored", with([](ZipEntry& e) { e.method = 0; }), {}, text},
        {"stored empty", with([](ZipEntry& e) { e.method = 0, e.data.clear(); }), {}, ""},
        {"deflate of an empty stream", with([](ZipEntry& e) { e.data.clear(), e.payload = std::string("\x03\x00", 2); }),
         {}, ""},
        {"deflate without a byte", with([](ZipEntry& e) { e.data.clear(), e.payload = std::string(); }),
         QStringLiteral("Office XML DEFLATE 解压失败：a.xml"), ""},
        {"deflate one byte more than declared",
         with([&](ZipEntry& e) { e.payload = testsupport::deflateRaw(text + "!"); }),
         QStringLiteral("Office XML DEFLATE 解压失败：a.xml"), ""},
        {"deflate one byte less than declared",
         with([&](ZipEntry& e) { e.payload = testsupport::deflateRaw(text.substr(1)); }),
         QStringLiteral("Office XML DEFLATE 解压失败：a.xml"), ""},
        {"corrupt deflate", with([](ZipEntry& e) { e.payload = std::string(20, '\xFF'); }),
         QStringLiteral("Office XML DEFLATE 解压失败：a.xml"), ""},
        {"stored sizes differ, crc right", with([](ZipEntry& e) { e.method = 0, e.uncompressedSize = 5; }),
         QStringLiteral("Office 存储条目长度不一致：a.xml"), ""},
        {"bzip2", with([](ZipEntry& e) { e.method = 12; }), QStringLiteral("Office XML 使用不支持的压缩方法：12"), ""},
        {"encrypted", with([](ZipEntry& e) { e.flags = 1; }), QStringLiteral("不预览加密的 Office XML"), ""},
        {"local method differs", with([](ZipEntry& e) { e.localMethod = 0; }),
         QStringLiteral("Office XML 本地条目结构无效：a.xml"), ""},
        {"local header inside the directory", with([](ZipEntry& e) { e.localAtDirectory = true; }),
         QStringLiteral("Office XML 本地条目结构无效：a.xml"), ""},
        {"local header past the end", with([](ZipEntry& e) { e.localHeaderOffset = 0xFFFFFFF0; }),
         QStringLiteral("Office XML 定位失败：a.xml"), ""},
        {"local extra past the end", with([](ZipEntry& e) { e.localExtra = std::string(10, 'x'), e.localExtra[0] = 1; }),
         {}, text},
        {"data past the end", with([](ZipEntry& e) { e.compressedSize = 100000; }),
         QStringLiteral("Office XML 数据范围无效：a.xml"), ""},
        {"crc", with([](ZipEntry& e) { e.crc = 1234; }), QStringLiteral("Office XML CRC 校验失败：a.xml"), ""},
        {"16 MiB + 1 declared", with([](ZipEntry& e) { e.uncompressedSize = 16777217; }),
         QStringLiteral("Office XML 超出安全预览限制"), ""},
        {"32 MiB + 1 compressed declared", with([](ZipEntry& e) { e.compressedSize = 33554433; }),
         QStringLiteral("Office XML 超出安全预览限制"), ""},
    };
    for (const Case& c : cases) {
        SafeOfficeArchive archive(qbytes(writeZip({c.entry})));
        ASSERT_EQ(initialized(archive), QStringLiteral("ok")) << c.what;
        QString error;
        // Each case uses a fresh archive, so no budget carries over from earlier rows.
        const QByteArray data = archive.read(QStringLiteral("a.xml"), &error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(data, qbytes(c.data)) << c.what;
        // The total counts only bytes actually returned, so every failing row must leave it at
        // zero.
        EXPECT_EQ(archive.inflatedTotal(), qsizetype(c.data.size())) << c.what;
    }
}

TEST(SafeOfficeArchive, MissingEntriesAndNames)
{
    SafeOfficeArchive empty(qbytes(writeZip({})));
    ASSERT_EQ(initialized(empty), QStringLiteral("ok"));
    EXPECT_TRUE(empty.entries().isEmpty());
    QString error = QStringLiteral("untouched");
    // With true as the third argument, a missing entry returns empty data and leaves the error
    // text untouched; without it, as next, the missing name is reported.
    EXPECT_TRUE(empty.read(QStringLiteral("x"), &error, true).isEmpty());
    EXPECT_EQ(error, QStringLiteral("untouched"));
    EXPECT_TRUE(empty.read(QStringLiteral("x"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Office 容器缺少必要条目：x"));

    // These UTF-8 bytes without the UTF-8 flag are matched below only by their Latin-1 reading,
    // one character per byte, and not by "bild-ä.xml".
    ZipEntry latin = zipEntry("bild-\xC3\xA4.xml", "latin");  // UTF-8 bytes without bit 11
    ZipEntry utf8 = zipEntry("b\xC3\xA4.xml", "utf8");
    // 0x0800 is flag bit 11, which marks the entry name as UTF-8.
    utf8.flags = 0x0800;
    ZipEntry encrypted = zipEntry("secret.xml", "s");
    encrypted.flags = 1;
    SafeOfficeArchive archive(qbytes(writeZip({zipEntry("Word/document.xml", "upper"), zipEntry("dup.xml", "first"),
                                               zipEntry("dup.xml", "second"), latin, utf8, encrypted})));
    ASSERT_EQ(initialized(archive), QStringLiteral("ok"));
    ASSERT_EQ(archive.entries().size(), 6);
    error.clear();
    // Lookup is case-sensitive: "Word/document.xml" is not found under the lowercase name, and the
    // optional read reports nothing.
    EXPECT_TRUE(archive.read(QStringLiteral("word/document.xml"), &error, true).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    // Of two records with the same name, the first one in the directory is read.
    EXPECT_EQ(archive.read(QStringLiteral("dup.xml"), &error), QByteArray("first"));
    EXPECT_TRUE(archive.read(QStringLiteral("bild-ä.xml"), &error, true).isEmpty());
    EXPECT_EQ(archive.read(QString::fromLatin1("bild-\xC3\xA4.xml"), &error), QByteArray("latin"));
    EXPECT_EQ(archive.read(QStringLiteral("bä.xml"), &error), QByteArray("utf8"));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(archive.read(QStringLiteral("secret.xml"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("不预览加密的 Office XML"));
    // "first" (5), "latin" (5) and "utf8" (4); the failed and encrypted reads add nothing.
    EXPECT_EQ(archive.inflatedTotal(), 5 + 5 + 4);
}

TEST(SafeOfficeArchive, MatchingSortsByEntryNumber)
{
    std::vector<ZipEntry> entries;
    for (const char* name : {"ppt/slides/slide1.xml", "ppt/slides/slide10.xml", "ppt/slides/slide2.xml",
                             "ppt/slides/slide99999999999.xml", "ppt/slides/_rels/slide1.xml.rels",
                             "ppt/slides/slide3.XML", "xl/worksheets/sheet.xml"})
        entries.push_back(zipEntry(name, "x"));
    SafeOfficeArchive archive(qbytes(writeZip(entries)));
    ASSERT_EQ(initialized(archive), QStringLiteral("ok"));
    // The result is in numeric order, so slide2 comes before slide10, and the 11-digit number
    // sorts ahead of all the others. slide3.XML fails the case-sensitive pattern, and the _rels
    // entry fails the anchored pattern.
    EXPECT_EQ(archive.matching(QRegularExpression(QStringLiteral("^ppt/slides/slide\\d+\\.xml$"))),
              QStringList({"ppt/slides/slide99999999999.xml", "ppt/slides/slide1.xml", "ppt/slides/slide2.xml",
                           "ppt/slides/slide10.xml"}));
    EXPECT_EQ(archive.matching(QRegularExpression(QStringLiteral("sheet"))), QStringList({"xl/worksheets/sheet.xml"}));
    // Patterns are applied to the whole path, so "^slide" cannot match names that start with
    // "ppt/".
    EXPECT_EQ(archive.matching(QRegularExpression(QStringLiteral("^slide"))), QStringList());
}

// 10,000 directory records share one local header whose data inflates to
// 16 MiB: each is a read of its own, and the 32 MiB budget stops the third.
TEST(SafeOfficeArchive, BudgetOverManyRecordsOnOneHeader)
{
    // One entry of exactly kMaxEntrySize bytes; the compressed data is tiny, so the many records
    // stay cheap to build.
    const std::string big(size_t(SafeOfficeArchive::kMaxEntrySize), 'z');
    std::vector<ZipEntry> entries =
        recordsOnOneHeader(SafeOfficeArchive::kMaxEntries, big, testsupport::crc32Of(big));
    SafeOfficeArchive archive(qbytes(writeZip(entries)));
    ASSERT_EQ(initialized(archive), QStringLiteral("ok"));
    ASSERT_EQ(archive.entries().size(), SafeOfficeArchive::kMaxEntries);
    QString error;
    // Each read is counted on its own even though it is the same local data: two reads of
    // kMaxEntrySize fill kMaxInflatedTotal.
    EXPECT_EQ(archive.read(QStringLiteral("e0"), &error).size(), SafeOfficeArchive::kMaxEntrySize);
    EXPECT_EQ(archive.read(QStringLiteral("e9999"), &error).size(), SafeOfficeArchive::kMaxEntrySize);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(archive.inflatedTotal(), SafeOfficeArchive::kMaxInflatedTotal);
    // The third read is refused before adding anything, which the unchanged total on the next
    // check confirms.
    EXPECT_TRUE(archive.read(QStringLiteral("e5"), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("Office XML 超出安全预览限制"));
    EXPECT_EQ(archive.inflatedTotal(), SafeOfficeArchive::kMaxInflatedTotal);

    // One entry more is refused outright.
    entries.push_back(zipEntry("extra", "x"));
    // kMaxEntries + 1 records are refused at initialize, before any read.
    EXPECT_EQ(initError(writeZip(entries)), QStringLiteral("Office 容器条目过多，已阻止预览"));
}

// The same records with a wrong CRC: no read succeeds, so none counts in the
// inflated total, but the work they cost does, and stops the ninth.
TEST(SafeOfficeArchive, FailedReadsSpendTheDecodeBudgetToo)
{
    const std::string big(size_t(SafeOfficeArchive::kMaxEntrySize), 'z');
    // XORing with 1 guarantees a CRC that differs from the real one, so every read inflates in
    // full and then fails.
    const std::vector<ZipEntry> entries = recordsOnOneHeader(20, big, testsupport::crc32Of(big) ^ 1);
    SafeOfficeArchive archive(qbytes(writeZip(entries)));
    ASSERT_EQ(initialized(archive), QStringLiteral("ok"));
    // The number of full inflations the decode-work budget allows; according to the test's
    // comment, eight.
    const int affordable = int(SafeOfficeArchive::kMaxDecodeWork / SafeOfficeArchive::kMaxEntrySize);
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("e%1").arg(i);
        QString error;
        EXPECT_TRUE(archive.read(name, &error).isEmpty());
        // Reads within the budget get as far as the CRC check; every read after that is refused on
        // the limit without inflating.
        EXPECT_EQ(error, i < affordable ? QStringLiteral("Office XML CRC 校验失败：%1").arg(name)
                                        : QStringLiteral("Office XML 超出安全预览限制"))
            << i;
    }
    // No read returned data, so the inflated total stays at zero even though the decode budget was
    // used up.
    EXPECT_EQ(archive.inflatedTotal(), 0);
}

TEST(SafeOfficeArchive, BombIsRefusedAtItsDeclaredSize)
{
    ZipEntry bomb = zipEntry("bomb.xml", {});
    // The payload inflates to 64 MiB while the entry declares only 1 MiB.
    bomb.payload = testsupport::deflateRepeated(std::string(1 << 20, '\0'), 64);
    bomb.uncompressedSize = 1 << 20;
    // It is a real bomb: the stream holds 64 MiB.
    z_stream stream{};
    // -MAX_WBITS makes zlib read raw deflate data without a zlib header, which is how ZIP entries
    // store it.
    ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    std::string sink(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(bomb.payload->data());
    stream.avail_in = uInt(bomb.payload->size());
    int result = Z_OK;
    // The 1 MiB sink is reused on every pass, because only the total output matters; the loop
    // stops at the first result other than Z_OK.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(sink.data());
        stream.avail_out = uInt(sink.size());
        result = inflate(&stream, Z_NO_FLUSH);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    // Confirms that the stream really holds 64 << 20 bytes, so the refusal below is not due to a
    // malformed stream.
    EXPECT_EQ(stream.total_out, uLong(64) << 20);
    inflateEnd(&stream);

    SafeOfficeArchive archive(qbytes(writeZip({bomb})));
    ASSERT_EQ(initialized(archive), QStringLiteral("ok"));
    QString error;
    EXPECT_TRUE(archive.read(QStringLiteral("bomb.xml"), &error).isEmpty());
    // The output outgrows the declared 1 MiB, so the read fails as a DEFLATE failure. Nothing is
    // counted in the total.
    EXPECT_EQ(error, QStringLiteral("Office XML DEFLATE 解压失败：bomb.xml"));
    EXPECT_EQ(archive.inflatedTotal(), 0);
}

} // namespace
