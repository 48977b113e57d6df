// MFT records and data runs: decoding, the update-sequence fix-up, and every
// read bounded by its attribute and record.

#include "FixtureScan.h"
#include "MftRecords.h"

#include "tests/fuzz/NtfsMftHarness.h"
#include "tests/support/FoundFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

using namespace testsupport;

namespace {

// Each overload hands the object back to the engine's own release call for its type, so `Decoded`
// and `Runs` never free a record or a run list with plain `delete`.
struct Freer {
    void operator()(BFileInfor* r) const { BFileInfor::FreeFileInfor(r); }
    void operator()(BCRunList* l) const { BCRunList::FreeAllNode(l); }
};
using Decoded = std::unique_ptr<BFileInfor, Freer>;
using Runs = std::unique_ptr<BCRunList, Freer>;

// The extents of a run list as {start, count}.
std::vector<std::pair<uint64_t, uint64_t>> Extents(const BCRunList* list)
{
    // Walks the `next` links and keeps only `BRLT_Extent` nodes, so a resident node gives an empty
    // vector. Sparse runs still appear, with start 0, as the data-run cases show.
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const BCRunList* n = list; n; n = n->next)
        if (n->type == BRLT_Extent)
            out.emplace_back(n->StartCluster(), n->ClusterCount());
    return out;
}

// AnalyzeMFT's result and record.
struct Analysis {
    bool ok = false;
    Decoded record;
};

Analysis Analyze(const MftRecord& m)
{
    // `r` starts null, so a refused record leaves `record` empty.
    Analysis a;
    BFileInfor* r = nullptr;
    a.ok = BCCNTFS::AnalyzeMFT(m.Head(), &r, 0, m.size);
    // Ownership is taken whatever `ok` says, so a record written before a refusal would still be
    // freed.
    a.record.reset(r);
    return a;
}

TEST(NtfsRecords, RecordSizeComesFromTheBootSector)
{
    struct Case {
        uint8_t code;
        uint32_t cluster;
        uint32_t size;
    } cases[] = {
        {0xF6, 4096, 1024},  // 2^10, whatever the cluster
        {0xF4, 512, 4096},   // 2^12
        {0x01, 4096, 4096},  // one cluster
        {0x02, 512, 1024},   // two clusters
        {0x01, 512, 0},      // 512 bytes: too small for a record
        {0x03, 512, 0},      // not a power of two
        {0xEF, 512, 0},      // 2^17: too large
        {0x00, 4096, 0},
        {0x81, 4096, 0},     // 2^127
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> boot(512, 0);
        // The byte at 0x40 is read as signed. 0xF6 is -10, giving 2^10 = 1024 bytes whatever the
        // cluster, and 0xF4 gives 2^12. A positive code counts clusters instead, so 0x02 with
        // 512-byte clusters gives 1024. Results of 512, 1536 or 2^17 and above come back as 0.
        boot[0x40] = c.code;
        EXPECT_EQ(BCCNTFS::RecordSize(boot.data(), c.cluster), c.size) << int(c.code) << " " << c.cluster;
    }
    EXPECT_EQ(BCCNTFS::RecordSize(nullptr, 4096), 0u);
}

TEST(NtfsRecords, FixupRestoresEverySectorOfTheRecord)
{
    for (uint32_t size : {1024u, 4096u}) {
        SCOPED_TRACE(size);
        MftRecord m(1, 40, size);
        m.StandardInformation().FileName(u"a.txt").End();
        // Marks at the protected end of every 512 bytes.
        for (uint32_t i = 0; i < size / 512; ++i)
            putLE16(m.bytes, (i + 1) * 512 - 2, 0xA000 + i);
        const Bytes original = m.bytes;
        ProtectRecord(m.bytes, size, 0x0707);
        // Protection must really have changed the bytes, or the restore check below would pass
        // trivially.
        ASSERT_NE(m.bytes, original);
        Bytes fixed = m.bytes;
        ASSERT_TRUE(BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(fixed.data()), size));
        for (uint32_t i = 0; i < size / 512; ++i)
            EXPECT_EQ(BGetLE16(&fixed[(i + 1) * 512 - 2]), 0xA000 + i) << i;

        struct Spoil {
            const char* what;
            std::function<void(Bytes&)> apply;
        } spoils[] = {
            {"the last sector written apart", [&](Bytes& b) { putLE16(b, size - 2, 0x0708); }},
            {"the second sector written apart", [&](Bytes& b) { putLE16(b, 1022, 0x0606); }},
            {"an array for another record size", [&](Bytes& b) { putLE16(b, 6, size / 512); }},
            {"an array past the record", [&](Bytes& b) { putLE16(b, 4, size - 4); }},
            {"an array over the header", [&](Bytes& b) { putLE16(b, 4, 2); }},
        };
        for (const Spoil& s : spoils) {
            SCOPED_TRACE(s.what);
            Bytes b = m.bytes;
            s.apply(b);
            const Bytes before = b;
            EXPECT_FALSE(BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(b.data()), size));
            // A refusal from any check leaves every byte untouched, including the sectors before
            // the bad one.
            EXPECT_EQ(b, before) << "a damaged record is left as it was";
        }
    }
    // A 1024-byte record read as 4096 bytes does not pass.
    MftRecord small(1, 40, 1024);
    small.StandardInformation().FileName(u"a").End();
    ProtectRecord(small.bytes, 1024);
    // The zero-filled tail carries no sequence number, and the array was built for two sectors
    // rather than eight.
    small.bytes.resize(4096);
    EXPECT_FALSE(BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(small.bytes.data()), 4096));
    // A null head is refused rather than read.
    EXPECT_FALSE(BCCNTFS::ChangeUpdateArray(nullptr, 1024));
}

TEST(NtfsRecords, DataRunsDecode)
{
    using Extent = std::pair<uint64_t, uint64_t>;
    struct Case {
        const char* what;
        Bytes runs;
        std::vector<Extent> extents;
    } cases[] = {
        {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, {{256, 16}}},
        {"a sparse run keeps the base", {0x21, 0x04, 0x00, 0x01, 0x01, 0x0C, 0x11, 0x04, 0x10, 0x00},
         {{256, 4}, {0, 12}, {272, 4}}},
        {"a negative offset moves back", {0x21, 0x08, 0x00, 0x01, 0x11, 0x02, 0xF0, 0x00}, {{256, 8}, {240, 2}}},
        {"four-byte offset, sign bit clear", {0x41, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00}, {{0x800000, 1}}},
        {"three-byte offset, sign bit set", {0x21, 0x01, 0xFF, 0x00, 0x31, 0x01, 0x00, 0x00, 0xFF, 0x00},
         {{255, 1}}},
        {"nine-byte length keeps the low 64 bits",
         {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, {{0, 0x0807060504030201ULL}}},
        {"fields cut by the end: the runs before stay", {0x11, 0x02, 0x10, 0x22, 0x01}, {{16, 2}}},
        {"a run before cluster 0 ends the list", {0x11, 0x02, 0x10, 0x11, 0x01, 0xE0, 0x11, 0x01, 0x01},
         {{16, 2}}},
        {"starting before cluster 0", {0x11, 0x02, 0xF0, 0x00}, {}},
        {"end marker first", {0x00, 0x11, 0x01, 0x01}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In a run header the low nibble is the width of the length field and the high nibble the
        // width of the offset field. For example, 0x21 10 00 01 gives length 16 and offset 0x0100
        // = 256. Offsets are signed and relative to the previous run's start, so 0xF0 after 256
        // moves back to 240. A run with no offset field is sparse, reported at 0, and leaves the
        // base where it was.
        Runs list(BCCNTFS::AnalyzeRnListData(c.runs.data(), uint32_t(c.runs.size())));
        EXPECT_EQ(Extents(list.get()), c.extents);
        // When no extent decodes, the function returns null rather than an empty list.
        EXPECT_EQ(list == nullptr, c.extents.empty());
    }
    const uint8_t one[] = {0x11, 0x01, 0x01};
    EXPECT_EQ(BCCNTFS::AnalyzeRnListData(one, 0), nullptr);
    EXPECT_EQ(BCCNTFS::AnalyzeRnListData(nullptr, 3), nullptr);
    // The length given bounds the decoding, not the end marker.
    Runs cut(BCCNTFS::AnalyzeRnListData(one, 2));
    EXPECT_EQ(cut, nullptr);

    long long value;
    const uint8_t negative[] = {0xFE, 0xFF};
    // The bytes are little-endian and sign-extended into a signed target: FE FF gives -2. Zero
    // bytes give 0.
    CopyNumber(value, negative, 2);
    EXPECT_EQ(value, -2);
    CopyNumber(value, negative, 0);
    EXPECT_EQ(value, 0);
    unsigned long long unsignedValue;
    // An unsigned target gets no sign extension: the same bytes give 0xFFFE.
    CopyNumber(unsignedValue, negative, 2);
    EXPECT_EQ(unsignedValue, 0xFFFEu);
}

TEST(NtfsRecords, StateAndAttributeTables)
{
    const std::map<uint16_t, uint32_t> states = {{0, 0x30}, {1, 0x01}, {2, 0xA0}, {3, 0x80}, {4, 0x10}, {9, 0x10}};
    // Each record flag value maps to its own attribute value. 4 and 9, outside 0 to 3, both fall
    // to 0x10.
    for (auto [flags, attributes] : states)
        EXPECT_EQ(BCCNTFS::GetFileState(flags), attributes) << flags;
    EXPECT_EQ(BCCNTFS::GetFileAttribute(0x0800), 0x02u);
    EXPECT_EQ(BCCNTFS::GetFileAttribute(0x4000), 0x04u);
    EXPECT_EQ(BCCNTFS::GetFileAttribute(0x0200), 0x08u);
    // The bits combine: 0x4A20 holds 0x4000, 0x0800, 0x0200 and 0x0020, giving 0x04|0x02|0x08 =
    // 0x0E. 0x0020 on its own contributes nothing.
    EXPECT_EQ(BCCNTFS::GetFileAttribute(0x4A20), 0x0Eu);
    EXPECT_EQ(BCCNTFS::GetFileAttribute(0x0020), 0x00u);
}

TEST(NtfsRecords, LongNameIsChosen)
{
    struct Case {
        const char16_t* first;
        const char16_t* second;
        const char16_t* chosen;
    } cases[] = {
        {u"thirteen char", u"THIRTE~1", u"thirteen char"},
        {u"SUMMER~1.JPG", u"summer 1.jpg", u"summer 1.jpg"},
        {u"a.jpg", u"b.jpg", u"a.jpg"},
        {u"SHORT~1", u"a much longer name.jpg", u"a much longer name.jpg"},
        {u"", u"b.jpg", u"b.jpg"},
        {u"a.jpg", u"", u"a.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BCCNTFS::SelectLongName(BString(c.first), BString(c.second)).Cmp(BString(c.chosen)), 0)
            << utf8(BString(c.first)) << " / " << utf8(BString(c.second));
}

TEST(NtfsRecords, ResidentFileDecodes)
{
    const Analysis a = Analyze(ResidentFile(u"note.txt", "twenty bytes of text"));
    ASSERT_TRUE(a.ok);
    ASSERT_TRUE(a.record);
    EXPECT_EQ(Name(a.record.get()), u"note.txt");
    // Id 40 and parent 5 are what `ResidentFile` builds. The size comes from the resident value's
    // 20 bytes.
    EXPECT_EQ(a.record->id, 40u);
    EXPECT_EQ(a.record->parentId, 5u);
    EXPECT_EQ(a.record->size, 20u);
    EXPECT_EQ(a.record->attributes, 0x30u);
    ASSERT_EQ(a.record->runList->type, BRLT_Resident);
    EXPECT_EQ(a.record->runList->ResidentLength(), 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.record->runList->ResidentData()), 20),
              "twenty bytes of text");
    EXPECT_NE(a.record->time1, 0u);
    EXPECT_GT(a.record->time2, a.record->time1);

    // The record state decides the attributes.
    EXPECT_EQ(Analyze(ResidentFile(u"n", "x", 1)).record->attributes, 0x01u);
    EXPECT_EQ(Analyze(ResidentFile(u"n", "x", 4)).record->attributes, 0x10u);
}

// Resident data that a 1024-byte record cannot hold is still data in a
// 4096-byte record.
TEST(NtfsRecords, LargeRecordHoldsLargeResidentData)
{
    const std::string content(2000, 'r');
    MftRecord m(0, 41, 4096);
    m.StandardInformation().FileName(u"big.txt").Resident(0x80, Bytes(content.begin(), content.end())).End();
    const Analysis a = Analyze(m);
    ASSERT_TRUE(a.ok && a.record);
    EXPECT_EQ(a.record->size, 2000u);
    EXPECT_EQ(a.record->runList->ResidentLength(), 2000);
    // Read as a 1024-byte record, the data runs past the record: refused.
    EXPECT_FALSE(BCCNTFS::AnalyzeMFT(m.Head(), nullptr, 0, 4096));
    BFileInfor* r = nullptr;
    EXPECT_FALSE(BCCNTFS::AnalyzeMFT(m.Head(), &r, 0, 1024));
    // On refusal the output pointer is not written.
    EXPECT_EQ(r, nullptr);
}

TEST(NtfsRecords, UnnamedDataStreamIsTheFile)
{
    const std::vector<DataRun> content{{100, 4}};
    const std::vector<DataRun> stream{{900, 1}};
    struct Case {
        const char* what;
        std::function<void(MftRecord&)> data;
    } cases[] = {
        {"unnamed, then a named resident stream",
         [&](MftRecord& m) {
             m.NonResident(0x80, content, 16000);
             m.Resident(0x80, Bytes(26, 'z'), u"Zone.Identifier");
         }},
        {"a named stream first",
         [&](MftRecord& m) {
             m.NonResident(0x80, stream, 300, u"thumbs");
             m.NonResident(0x80, content, 16000);
         }},
        {"two named streams first",
         [&](MftRecord& m) {
             m.NonResident(0x80, stream, 300, u"a");
             m.Resident(0x80, Bytes(26, 'z'), u"b");
             m.NonResident(0x80, content, 16000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MftRecord m(0);
        // The file name's size is given as 0, so the 16000 checked below can only come from the
        // unnamed data attribute.
        m.StandardInformation().FileName(u"photo.jpg", 5, 0);
        c.data(m);
        m.End();
        const Analysis a = Analyze(m);
        ASSERT_TRUE(a.ok && a.record);
        EXPECT_EQ(a.record->size, 16000u);
        // The named streams' runs and sizes (300 bytes, 26 bytes) are ignored, whatever their
        // position before or after the unnamed one.
        EXPECT_EQ(Extents(a.record->runList), (std::vector<std::pair<uint64_t, uint64_t>>{{100, 4}}));
    }
}

// A fragmented file's runs fill more than 512 bytes of its data attribute.
TEST(NtfsRecords, LongRunListDecodesWhole)
{
    std::vector<DataRun> runs;
    // Runs two clusters apart, each one cluster long, cost three bytes apiece (header, length,
    // offset). 200 of them come to about 600 bytes of run data.
    for (uint64_t i = 0; i < 200; ++i)
        runs.push_back({1000 + 2 * i, 1});
    MftRecord m(0);
    m.StandardInformation().FileName(u"video.mp4").NonResident(0x80, runs, 200 * 4096).End();
    // `attributeAt[2]` is the data attribute's start and `Offset()` the end of what was built.
    // This guards that the case really tests a run list past 512 bytes.
    ASSERT_GT(m.Offset() - m.attributeAt[2], 512u);
    const Analysis a = Analyze(m);
    ASSERT_TRUE(a.ok && a.record);
    EXPECT_EQ(Extents(a.record->runList).size(), 200u);
    EXPECT_EQ(a.record->runList->GetNormalRunListClusterCount(), 200u);

    BCRunList* list = nullptr;
    uint8_t count = 0;
    // `named` starts true, so the check below proves the call wrote it.
    bool named = true;
    ASSERT_TRUE(BCCNTFS::GetRunList(m.Head(), 0x80, 0, &list, count, named));
    Runs owned(list);
    EXPECT_EQ(Extents(list).size(), 200u);
    // `count` reports how many 0x80 attributes the record holds, here one.
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(named);
}

TEST(NtfsRecords, CompressedFlagFollowsTheDataAttribute)
{
    struct Case {
        const char* what;
        uint32_t nameFlags;
        uint16_t dataFlags;
        uint32_t bits;
    } cases[] = {
        {"compressed data in a compressed folder", 0x0800, 0x0001, BFA_Compressed},
        {"compressed data, the name not saying so", 0x0000, 0x0001, BFA_Compressed},
        {"compressed and sparse data", 0x0000, 0x8001, BFA_Compressed},
        {"the name saying compressed, plain data", 0x0800, 0x0000, 0},
        {"encrypted data", 0x0000, 0x4000, BFA_Encrypted},
        {"a sparse file", 0x0200, 0x8000, BFA_Sparse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MftRecord m(0);
        m.StandardInformation().FileName(u"f.bin", 5, 0, c.nameFlags).NonResident(0x80, {{64, 16}}, 65536, u"",
                                                                                   c.dataFlags);
        m.End();
        const Analysis a = Analyze(m);
        ASSERT_TRUE(a.ok && a.record);
        // Only the data attribute's flags decide: 0x0001 compressed, 0x4000 encrypted, 0x8000
        // sparse. The name's 0x0800 alone sets nothing, and compressed with sparse reports
        // compressed only.
        EXPECT_EQ(a.record->attributes & (BFA_Compressed | BFA_Encrypted | BFA_Sparse), c.bits);
    }
}

TEST(NtfsRecords, FoldersAndRefusals)
{
    // A compressed folder stays a folder, without runs or size.
    MftRecord folder(3, 60);
    // Flags 3 select the in-use folder value 0x80. The name flags' 0x0800 adds `BFA_Compressed`,
    // while the name's 4096 size is not used.
    folder.StandardInformation().FileName(u"Pictures", 5, 4096, 0x10000800).End();
    Analysis a = Analyze(folder);
    ASSERT_TRUE(a.ok && a.record);
    EXPECT_EQ(a.record->attributes, 0x80u | BFA_Compressed);
    EXPECT_EQ(a.record->size, 0u);
    EXPECT_EQ(a.record->runList, nullptr);
    MftRecord deletedFolder(2, 61);
    deletedFolder.StandardInformation().FileName(u"Old").End();
    // Flags 2 give 0xA0, as in the state table.
    EXPECT_EQ(Analyze(deletedFolder).record->attributes, 0xA0u);

    // No file name: decoded, but nothing to report.
    MftRecord nameless(0);
    // A file-name attribute of 66 zero bytes holds a name of length 0.
    nameless.StandardInformation().Resident(0x30, Bytes(66, 0)).Resident(0x80, Bytes(5, 'x')).End();
    a = Analyze(nameless);
    EXPECT_TRUE(a.ok);
    // Success with no record means "nothing to report", which differs from a refusal.
    EXPECT_FALSE(a.record);

    // A file of size 0, or without data, is refused.
    MftRecord empty(0);
    empty.StandardInformation().FileName(u"empty.txt").NonResident(0x80, {{64, 1}}, 0).End();
    EXPECT_FALSE(Analyze(empty).ok);
    MftRecord noData(0);
    noData.StandardInformation().FileName(u"gone.txt", 5, 5000).End();
    // The name claims 5000 bytes, but with no data attribute the record is still refused.
    EXPECT_FALSE(Analyze(noData).ok);
    // A piece of the data that does not start it (lowest VCN not 0).
    MftRecord piece(0);
    piece.StandardInformation().FileName(u"piece.bin").NonResident(0x80, {{64, 4}}, 16384).End();
    // Offset 16 of the non-resident header is the lowest VCN; 12 marks this as a later piece of
    // the data.
    putLE64(piece.bytes, piece.attributeAt[2] + 16, 12);
    a = Analyze(piece);
    EXPECT_FALSE(a.ok);

    EXPECT_FALSE(BCCNTFS::AnalyzeMFT(nullptr, nullptr));
    MftRecord notFile = ResidentFile(u"x", "y");
    // Overwriting the first byte breaks the record's "FILE" signature.
    notFile.bytes[0] = 'B';
    EXPECT_FALSE(Analyze(notFile).ok);
}

// Every part of an attribute is read only inside the attribute, and every
// attribute only inside the record.
TEST(NtfsRecords, HostileAttributesAreBounded)
{
    // `Refused` means false, `Nothing` means true with no record, and `Found` means a decoded
    // record.
    enum Outcome { Refused, Nothing, Found };
    const MftRecord built = ResidentFile(u"a", "some content");
    // These are offsets of the file-name and data attributes. Inside an attribute, +4 is its
    // length, +16 the resident value length and +20 the value offset. In the file-name value, byte
    // 64 is the name length.
    const size_t fn = built.attributeAt[1], data = built.attributeAt[2];
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        Outcome outcome;
    } cases[] = {
        {"as built", [](Bytes&) {}, Found},
        {"data attribute longer than the record", [&](Bytes& b) { putLE32(b, data + 4, 0x10000); }, Refused},
        {"data value past its attribute", [&](Bytes& b) { putLE32(b, data + 16, 0x400); }, Refused},
        {"data value offset past its attribute", [&](Bytes& b) { putLE16(b, data + 20, 0xFFF0); }, Refused},
        {"data attribute shorter than its header", [&](Bytes& b) { putLE32(b, data + 4, 12); }, Refused},
        {"name length past the value", [&](Bytes& b) { b[fn + 24 + 64] = 200; }, Nothing},
        {"file-name value too short for a name", [&](Bytes& b) { putLE32(b, fn + 16, 40); }, Nothing},
        {"file-name attribute of length zero", [&](Bytes& b) { putLE32(b, fn + 4, 0); }, Nothing},
        {"no end marker, the record full of attributes",
         [&](Bytes& b) { putLE32(b, data + 4, uint32_t(b.size() - data)); }, Found},
        {"first attribute at the end of the record", [&](Bytes& b) { putLE16(b, 20, 1020); }, Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MftRecord m = built;
        c.spoil(m.bytes);
        // A non-null sentinel shows whether a refused or empty result wrote the output. It is
        // never freed, because those cases continue before `Decoded`.
        BFileInfor* r = reinterpret_cast<BFileInfor*>(uintptr_t(1));
        const bool ok = BCCNTFS::AnalyzeMFT(m.Head(), &r, 0, m.size);
        if (c.outcome != Found) {
            EXPECT_EQ(ok, c.outcome == Nothing);
            EXPECT_EQ(r, reinterpret_cast<BFileInfor*>(uintptr_t(1))) << "the output is left alone";
            continue;
        }
        Decoded owned(r);
        ASSERT_TRUE(ok);
        EXPECT_EQ(Name(r), u"a");
        EXPECT_EQ(r->size, 12u);
    }
}

TEST(NtfsRecords, RunListOfAnAttribute)
{
    // Resident data of 4096 bytes does not fit a run-list node.
    MftRecord m(1, 40, 8192);
    m.StandardInformation().FileName(u"f").Resident(0x80, Bytes(4096, 'a')).End();
    BCRunList* list = nullptr;
    uint8_t count = 0;
    bool named = false;
    // The value is 4096 bytes, too large for one run-list node, so the call refuses. `count` is
    // still set.
    EXPECT_FALSE(BCCNTFS::GetRunList(m.Head(), 0x80, 0, &list, count, named, 0, 8192));
    EXPECT_EQ(count, 1);

    MftRecord two(1);
    two.StandardInformation().FileName(u"f").Resident(0x80, Bytes(10, 'n'), u"s").NonResident(0x80, {{7, 3}}, 9000);
    two.End();
    // Index 0 is the named resident stream: nothing is returned, but `named` and `count` (two 0x80
    // attributes) are filled.
    EXPECT_FALSE(BCCNTFS::GetRunList(two.Head(), 0x80, 0, &list, count, named));  // named resident: nothing
    EXPECT_TRUE(named);
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(BCCNTFS::GetRunList(two.Head(), 0x80, 1, &list, count, named));
    Runs owned(list);
    EXPECT_FALSE(named);
    EXPECT_EQ(Extents(list), (std::vector<std::pair<uint64_t, uint64_t>>{{7, 3}}));
    // With no 0xB0 attribute, `count` falls to 0.
    EXPECT_FALSE(BCCNTFS::GetRunList(two.Head(), 0xB0, 0, &list, count, named));
    EXPECT_EQ(count, 0);

    uint32_t clusterSize = 0;
    ASSERT_TRUE(BCCNTFS::GetClusterSize(two.Head(), clusterSize));
    EXPECT_EQ(clusterSize, 4096u);
    // The record with a non-resident attribute gives 4096. The resident-only record gives no
    // cluster size.
    EXPECT_FALSE(BCCNTFS::GetClusterSize(ResidentFile(u"r", "x").Head(), clusterSize));

    // The content of an attribute, resident or not, and nothing outside it.
    auto* attribute = reinterpret_cast<BCCommonAttribHead*>(two.bytes.data() + two.attributeAt[2]);
    uint32_t length = 0;
    const uint8_t* content = BCCNTFS::GetAttributeDataPoint(attribute, length);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(content[0], 'n');
    // A value length of 1000 runs past the attribute, so no pointer is returned.
    putLE32(two.bytes, two.attributeAt[2] + 16, 1000);
    EXPECT_EQ(BCCNTFS::GetAttributeDataPoint(attribute, length), nullptr);
    EXPECT_EQ(BCCNTFS::GetAttributeDataPoint(nullptr, length), nullptr);
}

// The run lists that ntfsinfo reported for files that ntfs-3g wrote:
// compressed units, a unit across two extents, a sparse file.
TEST(NtfsRecords, RunListsOfAVolumeWrittenByNtfs3g)
{
    const std::string path = unpackedFixture("tests/engine/fixtures/ntfs_compressed.img.gz");
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> image = readFileBytes(path);
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> expected;
    std::map<std::string, bool> compressed;
    std::string current;
    // A "file" line carries path, crc, sha and a compressed flag. A "run" line carries a hex
    // start, or "hole", and a hex count. Holes become start 0, matching how sparse extents decode.
    for (const std::string& line : readLines("tests/engine/fixtures/ntfs_compressed.txt")) {
        std::istringstream in(line);
        std::string kind, a, b;
        in >> kind >> a >> b;
        if (kind == "file") {
            current = a.substr(a.rfind('/') + 1);
            std::string crc, sha;
            int flag = 0;
            in >> crc >> sha >> flag;
            compressed[current] = flag != 0;
        } else if (kind == "run") {
            expected[current].emplace_back(a == "hole" ? 0 : std::stoull(a, nullptr, 16), std::stoull(b, nullptr, 16));
        }
    }
    ASSERT_EQ(expected.size(), 4u);
    int found = 0;
    // Records are walked from number 16 until `MftRecordOffset` returns 0. Records that fail
    // `CheckMFT` are skipped, and each is read as 1024 bytes.
    for (uint32_t number = 16;; ++number) {
        const uint64_t at = MftRecordOffset(image, number);
        if (at == 0)
            break;
        Bytes record(image.begin() + long(at), image.begin() + long(at + 1024));
        if (!BCCNTFS::CheckMFT(reinterpret_cast<const BCMFTHead*>(record.data())))
            continue;
        // The fix-up must run before decoding, or sector ends would still hold the sequence
        // number.
        ASSERT_TRUE(BCCNTFS::ChangeUpdateArray(reinterpret_cast<BCMFTHead*>(record.data()), 1024));
        BFileInfor* r = nullptr;
        if (!BCCNTFS::AnalyzeMFT(reinterpret_cast<const BCMFTHead*>(record.data()), &r) || !r)
            continue;
        Decoded owned(r);
        const std::string name = utf8(r->name);
        if (!expected.count(name))
            continue;
        SCOPED_TRACE(name);
        ++found;
        EXPECT_EQ(Extents(r->runList), expected[name]);
        EXPECT_EQ((r->attributes & BFA_Compressed) != 0, compressed[name]);
    }
    EXPECT_EQ(found, 4);
}

// The raw analyser's view: the MFT, or its mirror, met at a device offset
// gives the cluster size and where the volume starts.
TEST(NtfsRecords, VolumeLocatedFromItsMftRecords)
{
    std::vector<uint8_t> disk(1u << 20, 0);
    const std::vector<uint8_t> volume = fixtureBytes("ntfs-4k");
    ASSERT_FALSE(volume.empty());
    disk.insert(disk.end(), volume.begin(), volume.end());
    MemoryDevice device(disk);
    // Boot-sector bytes 48 and 56 hold the MFT's and its mirror's cluster numbers. Times 4096,
    // plus the megabyte of zeros put in front, they give device offsets.
    const uint64_t mft = (1u << 20) + BGetLE64(&volume[48]) * 4096;
    const uint64_t mirror = (1u << 20) + BGetLE64(&volume[56]) * 4096;
    uint32_t clusterSize = 0;
    uint64_t start = 0;
    bool isMirror = true;
    ASSERT_TRUE(BCCNTFS::GetClusterInfor(&device, mft, clusterSize, start, isMirror));
    EXPECT_EQ(clusterSize, 4096u);
    EXPECT_EQ(start, 1u << 20);
    EXPECT_FALSE(isMirror);
    ASSERT_TRUE(BCCNTFS::GetClusterInfor(&device, mirror, clusterSize, start, isMirror));
    EXPECT_EQ(start, 1u << 20);
    EXPECT_TRUE(isMirror);

    // Anywhere else, or with the MFT said to lie before the device's start.
    clusterSize = 7;
    EXPECT_FALSE(BCCNTFS::GetClusterInfor(&device, mft + 1024, clusterSize, start, isMirror));
    EXPECT_FALSE(BCCNTFS::GetClusterInfor(&device, 0, clusterSize, start, isMirror));
    MemoryDevice bare(std::vector<uint8_t>(volume.begin(), volume.end()));
    // On the bare volume, with no leading megabyte, this offset lies one cluster before the real
    // MFT.
    EXPECT_FALSE(BCCNTFS::GetClusterInfor(&bare, mft - (1u << 20) - 4096, clusterSize, start, isMirror));
    EXPECT_EQ(clusterSize, 7u);
    EXPECT_FALSE(BCCNTFS::GetClusterInfor(nullptr, mft, clusterSize, start, isMirror));
}

// The fuzzers' seeds, replayed in every test run (and so under the sanitizers).
TEST(NtfsRecordsFuzz, SeedsAreHandled)
{
    struct Corpus {
        const char* folder;
        void (*one)(const uint8_t*, size_t);
        int atLeast;
    } corpora[] = {
        {"tests/fuzz/corpus/ntfs-mft", fuzz::NtfsMftOneInput, 10},
        {"tests/fuzz/corpus/ntfs-runs", fuzz::NtfsRunsOneInput, 8},
    };
    for (const Corpus& c : corpora) {
        int seeds = 0;
        for (const auto& entry : std::filesystem::directory_iterator(sourcePath(c.folder))) {
            const std::vector<uint8_t> bytes = readFileBytes(entry.path().string());
            c.one(bytes.data(), bytes.size());
            ++seeds;
        }
        // `atLeast` keeps an emptied or moved corpus folder from passing with no inputs run.
        EXPECT_GE(seeds, c.atLeast) << c.folder;
    }
}

} // namespace
