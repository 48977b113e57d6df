// Writes the seed corpora of the preview readers' fuzzers: hostile ZIP
// containers from the tests' ZIP writer, the office fixtures, hand-written RTF
// and text samples, each in the layout its harness reads (ReaderHarness.h).
//   build-fuzz/bin/make_reader_corpus tests/fuzz/corpus tests/backend/fixtures/office

#include "tests/support/ZipWriter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Replaces the file at path with the bytes; the result is the stream's state after the write, so a
// folder that does not exist yet gives false rather than an exception.
bool write(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

std::string readAll(const fs::path& path)
{
    // Binary mode keeps every byte as stored, since the fixtures are ZIP archives.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds named ZIP archives that push a reader's limits; main writes each one under its name both
// as a raw archive and, behind a zero first byte, as office content.
std::vector<std::pair<std::string, std::string>> hostileContainers()
{
    std::vector<std::pair<std::string, std::string>> out;
    // A minimal well-formed document body, the valid payload of the single-entry cases below.
    const std::string xml = "<w:document xmlns:w='urn:w'><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>";

    ZipEntry bomb = zipEntry("word/document.xml", {});
    // The header set below states 1 MiB (1 << 20 = 1,048,576 bytes) of zeros and their CRC, while
    // the payload comes from deflateRepeated over that data.
    bomb.payload = deflateRepeated(std::string(1 << 20, '\0'), 64);
    bomb.uncompressedSize = 1 << 20;
    bomb.crc = crc32Of(std::string(1 << 20, '\0'));
    out.emplace_back("bomb", writeZip({bomb}));

    // 10,000 directory records on one local header of 16 MiB.
    const std::string big(16 << 20, 'z');
    // The 16 MiB are compressed once, and entry 0 carries the only payload and the only local
    // header.
    const std::string packed = deflateRaw(big, 9);
    const uint32_t bigCrc = crc32Of(big);
    std::vector<ZipEntry> many;
    for (int i = 0; i < 10000; ++i) {
        ZipEntry e = zipEntry("xl/worksheets/sheet" + std::to_string(i) + ".xml", {});
        e.crc = bigCrc;
        e.uncompressedSize = uint32_t(big.size());
        // Every other record skips its local header, points at offset 0 and repeats the compressed
        // size, so 10,000 records each claim 16,777,216 bytes from one stream, 167,772,160,000
        // bytes in all.
        if (i == 0) {
            e.payload = packed;
        } else {
            e.writeLocal = false;
            e.localHeaderOffset = 0;
            e.compressedSize = uint32_t(packed.size());
        }
        many.push_back(std::move(e));
    }
    out.emplace_back("shared-local-header", writeZip(many));

    // One well-formed entry, shared by the end-record variants that follow.
    const std::vector<ZipEntry> one = {zipEntry("word/document.xml", xml)};
    // 65,535 bytes is the longest comment a 16-bit length field can state.
    out.emplace_back("longest-comment", writeZip(one, {.comment = std::string(65535, 'c')}));
    // One byte follows the stated comment, so the end record does not end the file.
    out.emplace_back("comment-one-past", writeZip(one, {.comment = "c", .after = "!"}));
    // 0xFFFFFFF0 + 0x20 = 0x100000010, which passes 4 GiB and wraps to 0x10 in 32-bit arithmetic.
    out.emplace_back("directory-near-4gib", writeZip(one, {.directorySize = 0x20, .directoryOffset = 0xFFFFFFF0}));
    // 0xFFFF in both entry counts is the value the ZIP format uses to defer to a ZIP64 record.
    out.emplace_back("zip64-total", writeZip(one, {.entriesHere = 0xFFFF, .total = 0xFFFF}));
    out.emplace_back("second-disk", writeZip(one, {.disk = 1}));

    // Adds a one-entry archive named name, built from the sample document after change edits the
    // entry; out and xml are taken by reference.
    auto with = [&](const char* name, auto change) {
        ZipEntry e = zipEntry("word/document.xml", xml);
        change(e);
        out.emplace_back(name, writeZip({e}));
    };
    with("local-in-directory", [](ZipEntry& e) { e.localAtDirectory = true; });
    // Stored (method 0) with an uncompressed size of 5, far below the sample's length.
    with("stored-sizes-differ", [](ZipEntry& e) { e.method = 0, e.uncompressedSize = 5; });
    with("local-method-differs", [](ZipEntry& e) { e.localMethod = 0; });
    // 12 is neither stored (0) nor deflate (8).
    with("method-12", [](ZipEntry& e) { e.method = 12; });
    // Bit 0 of the general-purpose flags is the ZIP encryption bit.
    with("encrypted", [](ZipEntry& e) { e.flags = 1; });
    // The payload inflates to the sample plus "!", one byte more than the entry's data.
    with("deflate-one-more", [&](ZipEntry& e) { e.payload = deflateRaw(xml + "!"); });
    with("deflate-empty-stream", [](ZipEntry& e) { e.data.clear(), e.payload = std::string("\x03\x00", 2); });
    with("deflate-no-byte", [](ZipEntry& e) { e.data.clear(), e.payload = std::string(); });
    // 0xFFFFFFFF is the 32-bit size the ZIP format reserves to point at a ZIP64 extra field.
    with("zip64-entry", [](ZipEntry& e) { e.compressedSize = 0xFFFFFFFF; });
    with("crc", [](ZipEntry& e) { e.crc = 7; });

    // Two names differ only in case and two are identical, the last holding the cut-off body
    // "<broken", so the entry a reader picks decides what it shows.
    out.emplace_back("duplicate-and-case-names",
                     writeZip({zipEntry("Word/document.xml", xml), zipEntry("word/document.xml", xml),
                               zipEntry("word/document.xml", "<broken")}));
    // Non-ASCII bytes in a name, beside an entry with the plain name.
    ZipEntry utf8 = zipEntry("word/document\xC3\xA4.xml", xml);
    out.emplace_back("utf8-without-bit-11", writeZip({utf8, zipEntry("word/document.xml", xml)}));

    // Row numbers at both 32-bit signed limits, a row with no r, a 20-letter column, a non-ASCII
    // column, and shared string 99 where only index 0 exists.
    const std::string sheet =
        "<worksheet><sheetData><row r='2147483647'><c r='A1'><v>a</v></c></row><row><c r='B1'><v>b</v></c></row>"
        "<row r='-2147483648'><c r='A1'><v>c</v></c></row><row r='1'><c r='ABCDEFGHIJKLMNOPQRST1'><v>d</v></c>"
        "<c r='\xC3\x84\xC3\x96" "1'><v>e</v></c><c r='AD200' t='s'><v>99</v></c></row></sheetData></worksheet>";
    out.emplace_back("sheet-saturation", writeZip({zipEntry("xl/workbook.xml", "<workbook/>"),
                                                   zipEntry("xl/sharedStrings.xml", "<sst><si><t>s</t></si></sst>"),
                                                   zipEntry("xl/worksheets/sheet1.xml", sheet)}));
    // Stored as 10, 2, 1, so archive order, text order (1, 10, 2) and number order all differ;
    // slide 2 holds only a blank and slide 1 looks like format markers.
    out.emplace_back("slides-out-of-order", writeZip({zipEntry("ppt/slides/slide10.xml", "<s><t>ten</t></s>"),
                                                      zipEntry("ppt/slides/slide2.xml", "<s><t> </t></s>"),
                                                      zipEntry("ppt/slides/slide1.xml", "<s><t>%1 %2</t></s>")}));
    return out;
}

} // namespace

// Exits 2 on a wrong argument count, 1 if any write failed and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS-DIR OFFICE-FIXTURES-DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // The four folders are made first, since write does not create them.
    for (const char* dir : {"zip-archive", "office-content", "rtf-text", "text-content"})
        fs::create_directories(root / dir);
    bool ok = true;

    // The office harness's first byte: the index of the extension in its
    // table, with the top bit for compact mode.
    const std::vector<std::string> extensions = {"docx", "xlsx", "pptx", "odt", "ods", "odp", "pages", "numbers", "key"};
    for (const auto& file : fs::directory_iterator(argv[2])) {
        // extension() keeps the dot, which substr(1) drops, so "a.xlsx" gives "xlsx".
        const std::string ext = file.path().extension().string().substr(1);
        size_t index = 0;
        while (index < extensions.size() && extensions[index] != ext)
            ++index;
        // Fixtures with any other extension are skipped.
        if (index == extensions.size())
            continue;
        const std::string bytes = readAll(file.path());
        const std::string stem = file.path().filename().string();
        // Using &= lets every write run after a failure while ok still records it; an .xlsx
        // fixture (index 1), for example, is written raw, behind 0x01, and as ".compact" behind
        // 0x81.
        ok &= write(root / "zip-archive" / stem, bytes);
        ok &= write(root / "office-content" / stem, std::string(1, char(index)) + bytes);
        ok &= write(root / "office-content" / (stem + ".compact"), std::string(1, char(index | 0x80)) + bytes);
    }
    for (const auto& [name, bytes] : hostileContainers()) {
        ok &= write(root / "zip-archive" / name, bytes);
        // Prefix 0 is the index of docx, the first extension in the table.
        ok &= write(root / "office-content" / name, std::string(1, '\0') + bytes);
    }

    // Each sample is written as it stands; among them are \bin 2147483647 with only a few bytes
    // left, escapes cut off at the end, and 600 opening braces against 700 closing ones.
    const std::pair<const char*, std::string> rtf[] = {
        {"plain", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0 Hello\\par}"},
        {"code-pages", "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f1\\fcharset134 SimSun;}{\\f2\\cpg932 MS;}}"
                       "\\'e9\\f1 \\'c4\\'e3\\f2 \\'82\\'a0\\f1 \\'c4\\'ff}"},
        {"unicode", "{\\rtf1\\uc2 \\u20320\\'3f\\'3f\\uc99 \\u-4064 0123456789abcdefgh\\u99999999999}"},
        {"destinations", "{\\rtf1{\\*\\generator x}{\\pict 89504e47}{\\field{\\*\\fldinst HYPERLINK}{\\fldrslt y}}}"},
        {"bin", "{\\rtf1 a\\bin4 \x01{}\\b\\bin2147483647 tail"},
        {"ends-in-escapes", "{\\rtf1 a\\'4"},
        {"ends-in-unicode", "{\\rtf1 a\\u-"},
        {"deep", "{\\rtf1 " + std::string(600, '{') + "x" + std::string(700, '}')},
    };
    for (const auto& [name, bytes] : rtf)
        ok &= write(root / "rtf-text" / name, bytes);

    // The text harness's two bytes: the encoding (0 UTF-8 ... 13 automatic)
    // and the code page with the extension in the top two bits.
    const std::pair<const char*, std::string> text[] = {
        {"gbk-auto", std::string("\x0D\x00", 2) + "\xD6\xD0\xCE\xC4\xC4\xE3\xBA\xC3"},
        {"gbk-broken", std::string("\x06\x00", 2) + "\xC4\xE3\xFF\x41"},
        {"big5", std::string("\x0D\x01", 2) + "\xA4\xA4\xA4\xE5\xA7\x41\xA6\x6E"},
        {"shift-jis", std::string("\x08\x02", 2) + "\x93\xFA\x96\x7B\x8C\xEA"},
        {"euc-kr", std::string("\x09\x03", 2) + "\xC7\xD1\xB1\xB9\xBE\xEE"},
        {"cp1251", std::string("\x0D\x04", 2) + "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"gb18030", std::string("\x05\x07", 2) + "\xC4\xE3\x95\x32\x82\x36"},
        {"utf16le-bom", std::string("\x0D\x05", 2) + std::string("\xFF\xFE" "A\0B\0", 6)},
        {"utf16le-bare", std::string("\x0D\x05", 2) + std::string("h\0e\0l\0l\0o\0", 10)},
        {"utf16be-bare", std::string("\x0D\x05", 2) + std::string("\0h\0e\0l\0l\0o", 10)},
        {"utf32le-bom", std::string("\x0D\x05", 2) + std::string("\xFF\xFE\0\0" "A\0\0\0", 8)},
        {"utf32be-bare", std::string("\x0D\x05", 2) + std::string("\0\0\0A\0\0\0B", 8)},
        {"lone-surrogate", std::string("\x01\x05", 2) + std::string("A\0\x00\xD8", 4)},
        {"html-charset", std::string("\x0D\x45", 2) + "<meta charset=\"gb2312\">\xC4\xE3"},
        {"xml-encoding", std::string("\x0D\x85", 2) + "<?xml version='1.0' encoding='shift_jis'?>\x82\xA0"},
        {"zip-signature", std::string("\x00\x05", 2) + "PK\x03\x04rest"},
        {"controls", std::string("\x0D\x05", 2) + std::string(98, 'a') + "\x1B\x0B"},
        {"unknown-name", std::string("\x10\x05", 2) + "abc"},
    };
    // In the second byte, 0x45 is 01 000101, giving extension 1 and code page 5, and 0x85 gives
    // extension 2 and code page 5.
    for (const auto& [name, bytes] : text)
        ok &= write(root / "text-content" / name, bytes);
    return ok ? 0 : 1;
}
