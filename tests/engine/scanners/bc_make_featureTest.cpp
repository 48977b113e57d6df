/*
 * Tests the signature tables of BCMakeFeature. They cover the text reader ([NODE] … [NODE_END]
 * blocks with EXNAME, MIN, MAX, HEAD, TAIL and SCAN keys), the text and binary writers, lookup by
 * extension and SetFileType, and the maker, which builds head signatures from groups of sample
 * files of one extension. Text files go to a scratch folder named after the running test, and each
 * feature is flattened into a Pair vector so that whole signatures compare in one EXPECT_EQ. The
 * ShippedTables tests load the data tables through DeepTables, including a malformed size table.
 */
#include "engine/scanners/bc_make_feature.h"

#include "engine/BCFile.h"
#include "tests/support/DeepTables.h"
#include "tests/support/Fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Copies exactly Length characters, so an empty name compares equal to u"".
std::u16string Name(const BString& s)
{
    return std::u16string(s.Buffer(), s.Length());
}

// Opens the file with trunc, so writing a name again replaces its earlier content; returns the
// path for LoadText.
std::string WriteText(const std::string& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// One flattened feature pair. As the first test shows, kind is 1 for HEAD lines and 2 for TAIL
// lines, and value holds one byte.
struct Pair {
    uint32_t kind, offset;
    uint8_t value;
    bool operator==(const Pair&) const = default;
};

// Keeps the list's order, so tests also check the order in which pairs were stored.
std::vector<Pair> Pairs(const BFileFeature* f)
{
    std::vector<Pair> pairs;
    for (uint32_t i = 0; i < f->pairs.Count(); ++i)
        pairs.push_back({f->pairs.GetAt(i).kind, f->pairs.GetAt(i).offset, f->pairs.GetAt(i).value});
    return pairs;
}

// One table read from `text`; its first node, or null.
struct Loaded {
    BCMakeFeature table;
    bool result = false;
    // The first node of the loaded table, or null when nothing loaded.
    BFileFeature* First() { return table.GetFeatureList() ? table.GetFeatureList()->GetAt(0) : nullptr; }
};

// Writes the text to t.txt and keeps only LoadText's result; the table stays in loaded for
// inspection.
void Load(Loaded& loaded, const std::string& text)
{
    // One folder per test: ctest runs them side by side.
    const std::string dir =
        scratchDirectory(std::string("feature-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    loaded.result = loaded.table.LoadText(BString(WriteText(dir, "t.txt", text).c_str()));
}

TEST(BCMakeFeature, LinesAreReadAsTheTableFormatSays)
{
    Loaded l;
    // Traced through the reader: text before the first node is ignored, and "[node]" opens a node
    // despite its case. "MIN=7x" stops at the x and gives 7, while a number too large for 32 bits
    // reads as 4294967295. In HEAD={12,1FF} only the low byte 0xFF is kept, and a 0x prefix is
    // accepted. A HEAD without braces and the cut TAIL={2, each still add a pair of zeros.
    Load(l, "junk before\r\n[node]\r\nexname = JPG\r\nEXNAME=jpg\r\nMIN=7x\r\nMAX=\t99999999999\r\n"
            "HEAD={12,1FF}\r\nhead={13,0x1f}\r\nTAIL={14,ab}\r\nHEAD=12,ff\r\nMIN=\r\n[NODE]\r\nTAIL={2,\r\n"
            "[NODE_END]\r\n");
    ASSERT_TRUE(l.result);
    BFileFeature* f = l.First();
    ASSERT_TRUE(f);
    // A later EXNAME wins; a bare "MIN=" is too short to count; a second
    // [NODE] inside a node is skipped; a tab before a number is passed over.
    EXPECT_EQ(Name(f->exName), u"jpg");
    EXPECT_EQ(f->min, 7u);
    EXPECT_EQ(f->max, 4294967295u);
    EXPECT_EQ(Pairs(f), (std::vector<Pair>{{1, 12, 0xFF}, {1, 13, 0x1F}, {2, 14, 0xAB}, {1, 0, 0}, {2, 0, 0}}));
}

TEST(BCMakeFeature, NodesAreDroppedOrKeptByTheirLines)
{
    // SCAN=NO and SCAN=NOT drop the node and SCAN=YES keeps it. A node without [NODE_END] is not
    // loaded. A tab inside a key does not stop the node from loading.
    const struct {
        const char* text;
        bool loads;
    } cases[] = {
        {"[NODE]\nEXNAME=a1\nSCAN=NO\n[NODE_END]\n", false},
        {"[NODE]\nEXNAME=a1\nSCAN=NOT\n[NODE_END]\n", false},
        {"[NODE]\nEXNAME=a1\nSCAN=YES\n[NODE_END]\n", true},
        {"[NODE]\nEXNAME=a1\nMIN=-1\n", false},  // never closed
        {"[NODE]\nEXN\tAME=a1\n[NODE_END]\n", true},
    };
    for (const auto& c : cases) {
        Loaded l;
        Load(l, c.text);
        EXPECT_EQ(l.result, c.loads) << c.text;
    }
    Loaded tab;
    Load(tab, "[NODE]\nEXN\tAME=a1\nMIN=-1\n[NODE_END]\n");
    ASSERT_TRUE(tab.First());
    // The tab breaks the key, so no name; -1 wraps to the largest value.
    EXPECT_EQ(Name(tab.First()->exName), u"");
    EXPECT_EQ(tab.First()->min, 4294967295u);
}

TEST(BCMakeFeature, MissingOrEmptyFilesLoadNothing)
{
    const std::string dir = scratchDirectory("feature-missing");
    BCMakeFeature table;
    // A missing file, an empty one and one of blank lines all fail, and the table stays null.
    EXPECT_FALSE(table.LoadText(BString((dir + "/none.txt").c_str())));
    EXPECT_FALSE(table.LoadText(BString(WriteText(dir, "empty.txt", "").c_str())));
    EXPECT_FALSE(table.LoadText(BString(WriteText(dir, "blank.txt", "\r\n\r\n \r\n").c_str())));
    EXPECT_EQ(table.GetFeatureList(), nullptr);
    // A later file that adds nothing still reports the earlier features.
    ASSERT_TRUE(table.LoadText(BString(WriteText(dir, "one.txt", "[NODE]\nEXNAME=aa\n[NODE_END]\n").c_str())));
    // An unclosed node adds nothing, yet the call is true because the earlier node remains.
    EXPECT_TRUE(table.LoadText(BString(WriteText(dir, "open.txt", "[NODE]\nEXNAME=bb\n").c_str())));
}

TEST(BCMakeFeature, SizesSelectionAndLoadOrder)
{
    const std::string dir = scratchDirectory("feature-order");
    BCMakeFeature table;
    // user.txt is loaded before main.txt, and both name png in different cases.
    ASSERT_TRUE(table.LoadText(BString(WriteText(dir, "user.txt", "[NODE]\nEXNAME=PNG\nMIN=5\nMAX=6\n[NODE_END]\n").c_str())));
    ASSERT_TRUE(table.LoadText(BString(
        WriteText(dir, "main.txt", "[NODE]\nEXNAME=png\nMIN=1\nMAX=2\n[NODE_END]\n[NODE]\nEXNAME=gif\n[NODE_END]\n")
            .c_str())));
    uint32_t min = 99, max = 99;
    // The lookup ignores case, and the earlier-loaded entry, 5 to 6, wins over main.txt's 1 to 2.
    ASSERT_TRUE(table.GetFileTypeSize(BString("png"), min, max));
    EXPECT_EQ(min, 5u);
    EXPECT_EQ(max, 6u);
    // A failed lookup leaves min and max as they were.
    EXPECT_FALSE(table.GetFileTypeSize(BString("bmp"), min, max));
    EXPECT_EQ(min, 5u);

    BList<BString> names;
    names.Add(BString("GIF"));
    // Selects by extension regardless of case, leaving only the gif node.
    table.SetFileType(&names);
    ASSERT_EQ(table.GetFeatureList()->Count(), 1u);
    EXPECT_EQ(Name(table.GetFeatureList()->GetAt(0)->exName), u"gif");
    // A null selection leaves the list as it is, while an empty one clears it to null.
    table.SetFileType(nullptr);
    EXPECT_EQ(table.GetFeatureList()->Count(), 1u);
    BList<BString> none;
    table.SetFileType(&none);
    EXPECT_EQ(table.GetFeatureList(), nullptr);
}

TEST(BCMakeFeature, TextAndBinaryFormsReadBackWhatWasWritten)
{
    const std::string dir = scratchDirectory("feature-roundtrip");
    BCMakeFeature table;
    // The name is UTF-8 and must read back as U+00E9. 4294967295 checks the top of the range, and
    // offsets 0 and 511 check the ends of the 512-byte head.
    ASSERT_TRUE(table.LoadText(BString(WriteText(dir, "in.txt",
                                                 "[NODE]\nEXNAME=Ab\xC3\xA9\nMIN=3\nMAX=4294967295\nHEAD={0,ff}\n"
                                                 "TAIL={511,0}\n[NODE_END]\n[NODE]\nEXNAME=cd\n[NODE_END]\n")
                                           .c_str())));
    const BString text((dir + "/out.txt").c_str()), binary((dir + "/out.bin").c_str());
    // If SaveText did not truncate, the leftover x's would follow the saved table and spoil the
    // read-back.
    WriteText(dir, "out.txt", std::string(4000, 'x'));  // longer than what replaces it
    ASSERT_TRUE(table.SaveText(text));
    ASSERT_TRUE(table.Save(binary));

    for (const bool fromText : {true, false}) {
        BCMakeFeature again;
        BList<BFileFeature*>* list = nullptr;
        if (fromText)
            list = again.LoadText(text) ? again.GetFeatureList() : nullptr;
        else
            list = again.Load(binary);
        ASSERT_TRUE(list) << fromText;
        ASSERT_EQ(list->Count(), 2u);
        EXPECT_EQ(Name(list->GetAt(0)->exName), u"Ab\u00e9");
        EXPECT_EQ(list->GetAt(0)->min, 3u);
        EXPECT_EQ(list->GetAt(0)->max, 4294967295u);
        EXPECT_EQ(Pairs(list->GetAt(0)), (std::vector<Pair>{{1, 0, 0xFF}, {2, 511, 0}}));
        EXPECT_EQ(list->GetAt(1)->pairs.Count(), 0u);
    }
    BCMakeFeature empty;
    // A table with no features writes nothing and reports failure in both forms.
    EXPECT_FALSE(empty.SaveText(text));
    EXPECT_FALSE(empty.Save(binary));
}

TEST(BCMakeFeature, BinaryReaderStopsAtTruncatedRecords)
{
    const std::string dir = scratchDirectory("feature-binary");
    BCMakeFeature table;
    ASSERT_TRUE(table.LoadText(BString(WriteText(dir, "in.txt", "[NODE]\nEXNAME=abc\nHEAD={1,2}\n[NODE_END]\n").c_str())));
    const std::string path = dir + "/t.bin";
    ASSERT_TRUE(table.Save(BString(path.c_str())));
    const std::vector<uint8_t> whole = readFileBytes(path);
    // Rewrites the file cut to each shorter length in turn; any cut of 26 bytes or more must still
    // give a list.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(whole.data()),
                                                                       std::streamsize(cut));
        BCMakeFeature part;
        BList<BFileFeature*>* list = part.Load(BString(path.c_str()));
        // The record is taken once its name is whole; its pairs as far as they go.
        EXPECT_EQ(list != nullptr, cut >= 18 + 6 + 2) << cut;
    }
}

// Sample files for the maker, 512 bytes or more each.
std::string Sample(const std::string& dir, const std::string& name, std::vector<uint8_t> bytes)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
    return path;
}

TEST(BCMakeFeature, MakerKeepsTheBytesSamplesShare)
{
    const std::string dir = scratchDirectory("feature-maker");
    // Fills 600 bytes with fill + 7·i, overwrites the shared offsets, then trims to size, so the
    // 500-byte case loses offset 511.
    auto bytesWith = [](std::vector<std::pair<uint32_t, uint8_t>> shared, uint8_t fill, size_t size = 600) {
        std::vector<uint8_t> b(600);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(fill + i * 7);
        for (auto [at, v] : shared)
            b[at] = v;
        b.resize(size);
        return b;
    };
    // Each path becomes a BFile in one list. The files are released only after Make returns, and
    // each feature is kept as its pairs.
    auto make = [&](std::vector<std::string> paths) {
        std::vector<BFile*> files;
        BList<IBFile*> list;
        for (const auto& p : paths) {
            files.push_back(new BFile(BString(p.c_str())));
            list.Add(files.back());
        }
        BCMakeFeature maker;
        maker.SetFileList(&list);
        std::vector<std::vector<Pair>> made;
        if (BList<BFileFeature*>* features = maker.Make())
            for (uint32_t i = 0; i < features->Count(); ++i)
                made.push_back(Pairs(features->GetAt(i)));
        for (BFile* f : files)
            f->Release();
        return made;
    };
    // Five shared bytes at offsets 0, 3, 9, 100 and 511. a.JPG and b.jpg form one group despite
    // case, while c.png stands alone and gives no feature.
    const std::vector<std::pair<uint32_t, uint8_t>> five = {{0, 1}, {3, 2}, {9, 3}, {100, 4}, {511, 5}};
    // Samples whose bytes differ everywhere else (fill 0 and 1 step by 7 alike
    // and so never meet), a.JPG and b.jpg in one group.
    auto made = make({Sample(dir, "a.JPG", bytesWith(five, 0)), Sample(dir, "b.jpg", bytesWith(five, 1)),
                      Sample(dir, "c.png", bytesWith(five, 0))});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], (std::vector<Pair>{{1, 0, 1}, {1, 3, 2}, {1, 9, 3}, {1, 100, 4}, {1, 511, 5}}));

    const std::vector<std::pair<uint32_t, uint8_t>> four(five.begin(), five.begin() + 4);
    // Four shared bytes give no feature where five gave one.
    EXPECT_TRUE(make({Sample(dir, "d.gif", bytesWith(four, 0)), Sample(dir, "e.gif", bytesWith(four, 1))}).empty());
    // A sample shorter than 512 bytes fails its group.
    EXPECT_TRUE(make({Sample(dir, "f.bmp", bytesWith(five, 0)), Sample(dir, "g.bmp", bytesWith(five, 1, 500))}).empty());
    // A third sample removes what it does not share.
    made = make({Sample(dir, "h.tif", bytesWith(five, 0)), Sample(dir, "i.tif", bytesWith(five, 1)),
                 Sample(dir, "j.tif", bytesWith({{0, 1}, {3, 2}, {9, 3}, {100, 4}, {511, 6}}, 2))});
    EXPECT_TRUE(made.empty());
}

TEST(BCMakeFeature, MakerThinsLongSignaturesToTwenty)
{
    const std::string dir = scratchDirectory("feature-thin");
    // Two identical samples share all 512 bytes: zeros go first, then the tail.
    std::vector<uint8_t> bytes(512, 0);
    // Even offsets hold 1 to 255 and odd offsets hold zero, so 256 of the 512 shared bytes are
    // nonzero and all zero pairs must be dropped.
    for (size_t i = 0; i < bytes.size(); i += 2)
        bytes[i] = uint8_t(i / 2 % 255 + 1);
    BFile a(BString(Sample(dir, "a.xyz", bytes).c_str())), b(BString(Sample(dir, "b.xyz", bytes).c_str()));
    BList<IBFile*> list;
    list.Add(&a);
    list.Add(&b);
    BCMakeFeature maker;
    maker.SetFileList(&list);
    BList<BFileFeature*>* made = maker.Make();
    ASSERT_TRUE(made);
    const std::vector<Pair> pairs = Pairs(made->GetAt(0));
    // From 256 nonzero shared bytes only 20 remain.
    ASSERT_EQ(pairs.size(), 20u);
    for (const Pair& p : pairs)
        EXPECT_NE(p.value, 0) << p.offset;
    EXPECT_EQ(made->GetAt(0)->min, 1024u);
    EXPECT_EQ(made->GetAt(0)->max, 1024u);
}

// The shipped tables as the application copies them into its data folder.
TEST(ShippedTables, FeatureTableHoldsEveryNodeInOrder)
{
    // The nodes must appear in this order, repeats included. Each one has a minimum of 1024, a
    // nonzero maximum and 1 to 20 HEAD pairs with offsets below 512, strictly increasing.
    DeepTables tables("shipped-feature");
    BCMakeFeature table;
    ASSERT_TRUE(table.LoadText(BString("Data/Feature.txt")));
    const char16_t* names[] = {u"max",  u"rar",  u"bmp",  u"cpt", u"eps", u"gif",  u"jpf", u"jpg", u"pcx",
                               u"pxr",  u"png",  u"psb",  u"psd", u"pdf", u"3gp",  u"avi", u"flv", u"kux",
                               u"mov",  u"mp4",  u"mpg",  u"rmvb", u"swf", u"vob", u"wmv", u"aac", u"amr",
                               u"flac", u"m4a",  u"m4r",  u"mmf", u"mp2", u"mp3",  u"ogg", u"wav", u"wv",
                               u"wma",  u"iff",  u"tga",  u"tif", u"vsd", u"xls",  u"xlsx", u"ppt", u"pptx",
                               u"doc",  u"docx", u"JPG",  u"JPG", u"MOV", u"MOV", u"m4v", u"heic", u"mkv",
                               u"webm", u"mts",  u"m2ts", u"webp", u"aif", u"opus", u"ogv", u"mp3",  u"gif",
                               u"jpg",  u"tif",  u"cr2",  u"nef",  u"nef", u"arw",  u"dng", u"dng", u"ape"};
    BList<BFileFeature*>* list = table.GetFeatureList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Count(), std::size(names));
    for (uint32_t i = 0; i < list->Count(); ++i) {
        BFileFeature* f = list->GetAt(i);
        EXPECT_EQ(Name(f->exName), names[i]);
        EXPECT_EQ(f->min, 1024u);
        EXPECT_GT(f->max, 0u);
        ASSERT_GT(f->pairs.Count(), 0u);
        EXPECT_LE(f->pairs.Count(), 20u);
        for (uint32_t p = 0; p < f->pairs.Count(); ++p) {
            EXPECT_EQ(f->pairs.GetAt(p).kind, BFeaturePair::Head);
            EXPECT_LT(f->pairs.GetAt(p).offset, 512u);
            if (p) {
                EXPECT_LT(f->pairs.GetAt(p - 1).offset, f->pairs.GetAt(p).offset) << i;
            }
        }
    }
    // Looks up by position in the list, not by name, since names repeat.
    auto byName = [&](int i) { return list->GetAt(uint32_t(i)); };
    EXPECT_EQ(byName(5)->max, 52428800u);
    EXPECT_EQ(Pairs(byName(5)), (std::vector<Pair>{{1, 0, 0x47}, {1, 1, 0x49}, {1, 2, 0x46}, {1, 3, 0x38},
                                                   {1, 4, 0x39}, {1, 5, 0x61}}));
    EXPECT_EQ(byName(7)->max, 52428800u);
    EXPECT_EQ(Pairs(byName(7)), (std::vector<Pair>{{1, 0, 0xff}, {1, 1, 0xd8}, {1, 2, 0xff}, {1, 10, 0}, {1, 14, 0},
                                                   {1, 16, 0}, {1, 18, 0}, {1, 24, 0}, {1, 160, 0}, {1, 166, 0},
                                                   {1, 168, 1}, {1, 170, 0}, {1, 181, 0}}));
    EXPECT_EQ(byName(10)->max, 52428800u);
    // Any size of file-type box: the bytes "ftyp" alone, the brand sorted out by its rule.
    EXPECT_EQ(byName(19)->max, 4294967295u);
    EXPECT_EQ(Pairs(byName(19)), (std::vector<Pair>{{1, 4, 0x66}, {1, 5, 0x74}, {1, 6, 0x79}, {1, 7, 0x70}}));
    // ID3v2 of any version and flags.
    EXPECT_EQ(Pairs(byName(32)), (std::vector<Pair>{{1, 0, 0x49}, {1, 1, 0x44}, {1, 2, 0x33}}));
    EXPECT_EQ(byName(50)->max, 4294967295u);
    // The nodes at indices 0, 40, 41, 43 and 45 (max, vsd, xls, ppt, doc) begin with the same
    // eight head bytes.
    for (int ole : {0, 40, 41, 43, 45})
        for (uint32_t p = 0; p < 8; ++p)
            EXPECT_EQ(byName(ole)->pairs.GetAt(p).value,
                      (std::vector<uint8_t>{0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1})[p]);
}

TEST(ShippedTables, SizeTableHoldsTheBuiltInCarvers)
{
    DeepTables tables("shipped-size");
    const struct {
        const char* name;
        uint32_t min, max;
    } rows[] = {{"JPG", 0, 1891994}, {"bmp", 0, 2880108}, {"DOC", 4096, 2880108}, {"xls", 4096, 2880108}};
    for (const auto& row : rows) {
        uint32_t min = 7, max = 7;
        ASSERT_TRUE(CDeepFileSize::GetFileTypeSize(BString(row.name), min, max)) << row.name;
        EXPECT_EQ(min, row.min);
        EXPECT_EQ(max, row.max);
        EXPECT_TRUE(CDeepFileSize::IsNeedScan(BString(row.name)));
    }
    // png has no row in the size table, so it is not scanned.
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString("png")));
}

TEST(ShippedTables, MalformedSizeTableGivesNoRows)
{
    DeepTables tables("malformed-size", false);
    // Binary junk in MAX and a node left unclosed give no row for jpg.
    tables.Write("DeepConfig.txt", "[NODE]\nEXNAME = jpg\nMAX = \xff\xfe\x00junk\n[NODE]\n[NODE_END");
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString("jpg")));
    // Numbers stop at the first non-digit: "abc" reads as 0 and "1x" as 1.
    tables.Write("DeepConfig.txt", "[NODE]\nEXNAME = jpg\nMIN = abc\nMAX = 1x\n[NODE_END]\n");
    uint32_t min = 9, max = 9;
    ASSERT_TRUE(CDeepFileSize::GetFileTypeSize(BString("jpg"), min, max));
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 1u);
    // Each query sees the table last written, so an empty file removes the jpg row read just
    // before.
    tables.Write("DeepConfig.txt", "");
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString("jpg")));
}

} // namespace
