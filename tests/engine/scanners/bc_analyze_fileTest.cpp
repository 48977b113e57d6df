// The carving parser, the pending-head protocol and the carvers' head and
// size rules, on small buffers over an in-memory device.

#include "engine/scanners/bc_analyze_file.h"

#include "engine/BCFileManager.h"
#include "engine/scanners/bc_beep.h"
#include "engine/scanners/bc_deep_bitmap.h"
#include "engine/scanners/bc_deep_common.h"
#include "engine/scanners/bc_deep_doc.h"
#include "engine/scanners/bc_deep_jpg.h"
#include "engine/scanners/bc_deep_xls.h"
#include "tests/support/DeepTables.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr uint32_t S = 512;

struct FileSeen {
    std::string name;
    uint64_t start, size;
    bool operator==(const FileSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FileSeen& f)
{
    return os << f.name << "@" << f.start << "+" << f.size;
}

// An in-memory device of `size` bytes, carvers' output in its file manager,
// and a buffer of `sectors` sectors to feed them with.
struct Bench {
    MemoryDevice device;
    BFileManager files{&device};
    RecordingCallback callback;
    BCAnalyzeBuffer buffer;

    explicit Bench(uint64_t size, uint32_t sectors = 64) : device(std::vector<uint8_t>(size_t(size))), buffer(S, sectors)
    {
        device.clusterSize = S;
        files.SetCallback(&callback);
        files.SetRootID(1);
        BCDeep::ClearFileHeads();
        BCDeep::m_FileIndex = 100;
    }
    ~Bench() { BCDeep::ClearFileHeads(); }

    // A folder under the root for carvers made with folder id `id`.
    void Folder(uint64_t id)
    {
        BFileInfor* r = BFileInfor::MakeFileInfor();
        r->attributes = BFA_Directory;
        r->id = id;
        r->parentId = 1;
        r->name = BString(std::to_string(id).c_str());
        files.AddFile(r, BCAFM_Add);
    }
    void Put(uint64_t at, const void* bytes, size_t n) { std::memcpy(device.bytes.data() + at, bytes, n); }
    void Put(uint64_t at, const std::string& text) { Put(at, text.data(), text.size()); }

    // Loads the buffer with the device's bytes from `offset`, as the scan does.
    BCAnalyzeBuffer* Load(uint64_t offset)
    {
        const uint32_t length = buffer.GetBufferLen();
        std::memset(buffer.GetBuffer(0), 0, length);
        const uint64_t n = std::min<uint64_t>(length, device.bytes.size() - offset);
        std::memcpy(buffer.GetBuffer(0), device.bytes.data() + offset, size_t(n));
        buffer.NoteSectorHeads(0, buffer.GetSecterCount());
        buffer.ClearState();
        return &buffer;
    }
    // One buffer through a list of carvers, as the carving parser hands it on.
    void Feed(std::vector<IAnalyzeFile*> carvers, uint64_t offset)
    {
        Load(offset);
        BList<BCommonFileHead> heads;
        for (IAnalyzeFile* c : carvers)
            c->AnalyzeHead(offset, &buffer, heads);
        if (heads.Count())
            for (IAnalyzeFile* c : carvers)
                c->FoundFileHead(heads);
    }
    // The carved files, by name.
    std::vector<FileSeen> Files()
    {
        std::vector<FileSeen> seen;
        void* root = nullptr;
        if (files.GetRoot(root) && root)
            Walk(static_cast<BFileInfor*>(root), seen);
        std::sort(seen.begin(), seen.end(), [](const FileSeen& a, const FileSeen& b) { return a.name < b.name; });
        return seen;
    }
    void Walk(BFileInfor* folder, std::vector<FileSeen>& seen)
    {
        for (BFileInfor* c = folder->child; c; c = c->brother) {
            if (c->attributes & BFA_Directory)
                Walk(c, seen);
            else
                seen.push_back({std::string(BString(c->name).ToStr()), c->runList->StartCluster() * S, c->size});
        }
    }
};

template <typename T>
struct Owned {
    T* p;
    explicit Owned(T* carver) : p(carver) {}
    ~Owned() { p->Release(); }
    T* operator->() { return p; }
    operator IAnalyzeFile*() { return p; }
};

// The folders under the root, sorted, without the manager's own.
std::vector<std::string> Folders(BFileManager& files)
{
    std::vector<std::string> names;
    void* root = nullptr;
    if (files.GetRoot(root) && root)
        for (BFileInfor* c = static_cast<BFileInfor*>(root)->child; c; c = c->brother)
            if ((c->attributes & BFA_Directory) && c->id != BFileManager::NoParentFolderId)
                names.push_back(BString(c->name).ToStr());
    std::sort(names.begin(), names.end());
    return names;
}

// Heads wherever a sector begins "HEAD", with the given sizes; files noted.
class MarkCarver final : public BCPendingCarver {
public:
    MarkCarver(IBDevice* device, uint64_t min, uint64_t max, bool flushCheck = true)
        : BCPendingCarver(device, nullptr), m_Min(min), m_Max(max), m_FlushCheck(flushCheck)
    {
    }
    void AnalyzeHead(uint64_t offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) override
    {
        LookAt(offset, buffer);
        for (uint32_t i = 0; i < buffer->GetSecterCount(); ++i) {
            if (buffer->IsScanedSecter(i) || std::memcmp(buffer->GetBuffer(i), "HEAD", 4) != 0)
                continue;
            BCommonFileHead head;
            head.extension = BString("mark");
            head.min = m_Min;
            head.max = m_Max;
            head.start = offset + uint64_t(i) * S;
            FileHead(buffer, i, 1, head, heads, m_FlushCheck);
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> filed;  // start, end

private:
    void AddFile(const BCommonFileHead& head, uint64_t end, bool) override { filed.emplace_back(head.start, end); }
    uint64_t m_Min, m_Max;
    bool m_FlushCheck;
};

TEST(PendingHeads, AHeadClosesOnlyAtAHeadMoreThanMinAway)
{
    Bench bench(64 * S, 4);
    Owned carver(new MarkCarver(&bench.device, 1024, 1 << 20));
    bench.Put(1024, "HEAD");
    bench.Feed({carver}, 0);
    bench.Put(2048, "HEAD");
    bench.Put(3072, "HEAD");
    bench.Feed({carver}, 2048);
    // 2048 lies 1024 bytes after the first head, not more: 3072 closes it.
    EXPECT_EQ(carver->filed, (std::vector<std::pair<uint64_t, uint64_t>>{{1024, 3072}}));
    EXPECT_EQ(carver->PendingCount(), 2u);
    EXPECT_EQ(carver->SafeRestartOffset(99999), 2048u);
    carver->Clear();
    EXPECT_EQ(carver->PendingCount(), 0u);
    EXPECT_EQ(carver->SafeRestartOffset(99999), 99999u);
}

TEST(PendingHeads, TheTwentyFirstHeadFlushesTheOthers)
{
    Bench bench(64 * S);
    Owned carver(new MarkCarver(&bench.device, 1 << 20, 1 << 20));
    Owned quiet(new MarkCarver(&bench.device, 1 << 20, 1 << 20, false));
    for (uint32_t i = 0; i < 21; ++i)
        bench.Put(uint64_t(i) * S, "HEAD");
    bench.Feed({carver}, 0);
    // Each of the first twenty closed at the next registered head; the
    // newest waits for one after it.
    ASSERT_EQ(carver->filed.size(), 20u);
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(carver->filed[i], std::make_pair(uint64_t(i) * S, uint64_t(i + 1) * S));
    EXPECT_EQ(carver->PendingCount(), 1u);

    BCDeep::ClearFileHeads();
    bench.Feed({quiet}, 0);
    EXPECT_TRUE(quiet->filed.empty());
    EXPECT_EQ(quiet->PendingCount(), 21u);
}

TEST(PendingHeads, EndOfScanGivesHalfTheMaxOrCutsFarHeads)
{
    Bench bench(64 * S);
    Owned carver(new MarkCarver(&bench.device, 0, 1891994));
    bench.Put(0, "HEAD");
    bench.Put(S, "HEAD");
    bench.Feed({carver}, 0);
    ASSERT_EQ(carver->filed.size(), 1u);
    // A head registered 5 MiB further (another carver's, in a later buffer).
    BCDeep::AddFileHead(S + (5 << 20));
    carver->AnalyzeFinish(true);
    EXPECT_EQ(carver->filed.back(), std::make_pair(uint64_t(S), uint64_t(S) + 1891994));
    bench.Put(4 * S, "HEAD");
    bench.Feed({carver}, 0);
    carver->AnalyzeFinish(false);
    // The one at 4 sectors closes at the far head, cut at its max; none follows the far one.
    EXPECT_EQ(carver->filed.back(), std::make_pair(uint64_t(4 * S), uint64_t(4 * S) + 1891994));
    EXPECT_EQ(carver->PendingCount(), 0u);
    BCDeep::ClearFileHeads();
    bench.Feed({carver}, 0);
    carver->AnalyzeFinish(false);
    EXPECT_EQ(carver->filed.back(), std::make_pair(uint64_t(4 * S), uint64_t(4 * S) + 1891994 / 2));
}

// --- built-in carvers ------------------------------------------------------------------------------

std::string Jfif()
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
}

TEST(DeepJpg, JfifEndsAreLookedForBeforeTheNextHeadWithinTheLargestSize)
{
    DeepTables tables("jpg-tail");
    const std::vector<uint8_t> noise(16 * S, 0x55);
    struct Case {
        const char* what;
        uint64_t next;                    // the next head
        std::function<void(Bench&)> put;  // what lies before it
        uint64_t size;
    } cases[] = {
        // The earliest of the 16 sectors before the next head that ends in
        // more than 10 zeros ends in 200 of them.
        {"zeros", 80 * S, [&](Bench& b) {
             b.Put(64 * S, noise.data(), noise.size());
             std::memset(b.device.bytes.data() + 67 * S - 200, 0, 200);
         }, 67 * S - 200},
        {"end-of-image marker", 80 * S, [&](Bench& b) {
             b.Put(64 * S, noise.data(), noise.size());
             b.Put(77 * S + 9, "\xFF\xD9");
         }, 77 * S + 11},
        {"neither", 80 * S, [&](Bench& b) { b.Put(64 * S, noise.data(), noise.size()); }, 80 * S},
        {"next head within 16 sectors", 5 * S, [](Bench&) {}, 5 * S},
        // Far away: the file stops at the largest JPG size.
        {"far head", 3 << 20, [&](Bench& b) { b.Put((3 << 20) - 16 * S, noise.data(), noise.size()); }, 1891994},
    };
    for (const Case& c : cases) {
        Bench bench(c.next + 128 * S, 128);
        bench.Folder(7);
        Owned jpg(new sy_Deep_JPG(&bench.device, &bench.files, 7));
        Owned other(new MarkCarver(&bench.device, 0, 1 << 30));
        bench.Put(0, Jfif());
        bench.Put(c.next, "HEAD");
        c.put(bench);
        bench.Feed({jpg, other}, 0);
        if (c.next >= 128 * S) {
            EXPECT_EQ(jpg->PendingCount(), 1u) << c.what;
            bench.Feed({jpg, other}, c.next);
        }
        EXPECT_EQ(bench.Files(), (std::vector<FileSeen>{{"101.jpg", 0, c.size}})) << c.what;
    }
}

TEST(DeepJpg, OnlyJfifBeginsAHead)
{
    DeepTables tables("jpg-head");
    Bench bench(64 * S);
    Owned jpg(new sy_Deep_JPG(&bench.device, &bench.files, 7));
    std::string exif = Jfif();
    exif[3] = '\xE1';
    bench.Put(0, exif);
    std::string noName = Jfif();
    noName[6] = 'X';
    bench.Put(S, noName);
    bench.Put(2 * S, Jfif());
    bench.Feed({jpg}, 0);
    EXPECT_EQ(jpg->PendingCount(), 1u);
    EXPECT_EQ(jpg->SafeRestartOffset(1 << 20), 2u * S);
}

TEST(DeepJpg, HeadsOfABufferFilledWithoutNotingThemAreFoundToo)
{
    DeepTables tables("jpg-unnoted");
    Bench bench(64 * S);
    Owned jpg(new sy_Deep_JPG(&bench.device, &bench.files, 7));
    bench.Load(0);
    // Bytes written after the heads were noted: ClearState notes them again.
    std::memcpy(bench.buffer.GetBuffer(3), Jfif().data(), Jfif().size());
    bench.buffer.ClearState();
    BList<BCommonFileHead> heads;
    jpg->AnalyzeHead(0, &bench.buffer, heads);
    ASSERT_EQ(heads.Count(), 1u);
    EXPECT_EQ(heads.GetAt(0).start, 3u * S);
}

std::string Ole(const std::string& block)
{
    std::string step(1024, '\0');
    std::memcpy(step.data(), g_Doc_Feature1, 8);
    std::memcpy(step.data() + 512, block.data(), block.size());
    return step;
}

TEST(DeepOle, WordBlocksTellDocFromXls)
{
    DeepTables tables("ole-heads");
    Bench bench(256 * S);
    bench.Folder(7);
    bench.Folder(8);
    Owned doc(new sy_Deep_Doc(&bench.device, &bench.files, 7));
    Owned xls(new BCDeepXls(&bench.device, &bench.files, 8));
    const std::string word("\xEC\xA5\xC1\x00\x5B\x80\x09\x04", 8), other("\xEC\xA5\xC1\x00\x5B\x04\x08\x04", 8);
    bench.Put(0, Ole(word));
    bench.Put(8 * S, Ole(other));
    bench.Put(16 * S, Ole(std::string(4, '\0')));
    bench.Put(20 * S, Ole(word));
    // In the sectors the head before claimed: no head.
    bench.Put(22 * S, Ole(word));
    bench.Feed({doc, xls}, 0);
    EXPECT_EQ(doc->PendingCount(), 1u);
    EXPECT_EQ(xls->PendingCount(), 0u);
    EXPECT_EQ(doc->SafeRestartOffset(1 << 20), 20u * S);
    doc->AnalyzeFinish(false);
    xls->AnalyzeFinish(false);
    // The first DOC closes at the DOC head 20 sectors on (more than its 4096
    // bytes away, and found by an earlier carver than the nearer XLS head);
    // the last has no head after it: half the largest size, cut at the device.
    EXPECT_EQ(bench.Files(), (std::vector<FileSeen>{{"101.doc", 0, 20 * S}, {"102.xls", 8 * S, 12 * S},
                                                    {"103.doc", 20 * S, 236 * S}}));
}

TEST(DeepOle, XlsHeadsNeverFlushInTheWalk)
{
    DeepTables tables("ole-flush");
    const std::string word("\xEC\xA5\xC1\x00\x5B\x80\x09\x04", 8), other("\xEC\xA5\xC1\x00\x5B\x04\x08\x04", 8);
    for (const bool isDoc : {false, true}) {
        Bench bench(128 * S, 128);
        std::unique_ptr<IAnalyzeFile, void (*)(IAnalyzeFile*)> carver(
            isDoc ? static_cast<IAnalyzeFile*>(new sy_Deep_Doc(&bench.device, &bench.files, 7))
                  : static_cast<IAnalyzeFile*>(new BCDeepXls(&bench.device, &bench.files, 8)),
            [](IAnalyzeFile* c) { c->Release(); });
        for (uint32_t i = 0; i < 25; ++i)
            bench.Put(uint64_t(i) * 4 * S, Ole(isDoc ? word : other));
        BList<BCommonFileHead> heads;
        carver->AnalyzeHead(0, bench.Load(0), heads);
        EXPECT_EQ(heads.Count(), 25u);
        // The 21st DOC head flushed the twenty before it.
        EXPECT_EQ(static_cast<BCPendingCarver*>(carver.get())->PendingCount(), isDoc ? 5u : 25u);
    }
}

std::string Bitmap(uint32_t size, uint32_t pixels, const char* kind = "BM")
{
    std::string h(54, '\0');
    h[0] = kind[0];
    h[1] = kind[1];
    std::memcpy(h.data() + 2, &size, 4);
    std::memcpy(h.data() + 10, &pixels, 4);
    return h;
}

TEST(DeepBitmap, HeaderSizeIsCheckedAgainstTheTable)
{
    DeepTables tables("bitmap");
    Bench bench(4 << 20);
    bench.Folder(7);
    Owned bmp(new sy_Deep_Bitmap(&bench.device, &bench.files, 7));
    bench.Put(0, Bitmap(1440054, 54));
    bench.Put(S, Bitmap(1440054, 3000000));     // pixels past its own end
    bench.Put(2 * S, Bitmap(3000000, 54));      // larger than the table allows
    bench.Put(3 * S, Bitmap(1440054, 54, "PT"));
    std::string reserved = Bitmap(1000, 54);
    reserved[7] = 1;
    bench.Put(4 * S, reserved);
    bench.Put((4 << 20) - 2 * S, Bitmap(2000000, 54, "CI"));  // reaches past the device
    BList<BCommonFileHead> heads;
    bench.Load(0);
    bmp->AnalyzeHead(0, &bench.buffer, heads);
    bench.Load((4 << 20) - 64 * S);
    bmp->AnalyzeHead((4 << 20) - 64 * S, &bench.buffer, heads);
    EXPECT_EQ(heads.Count(), 0u);
    EXPECT_EQ(bench.Files(), (std::vector<FileSeen>{{"101.bmp", 0, 1440054},
                                                    {"102.bmp", 3 * S, 1440054},
                                                    {"103.bmp", (4 << 20) - 2 * S, 2 * S}}));
    uint64_t next = 0;
    ASSERT_TRUE(BCDeep::FindOffset(next));
    EXPECT_EQ(next, 3u * S);
}

// --- the generic carver and the parser --------------------------------------------------------------

TEST(DeepCommon, SignaturesAreFoundThroughTheirIndex)
{
    DeepTables tables("common-index");
    tables.Write("UserFeature.txt", "[NODE]\nEXNAME=gif\nMIN=1024\nMAX=5000\nHEAD={0,47}\nHEAD={1,49}\nHEAD={9,ab}\n"
                                    "[NODE_END]\n[NODE]\nEXNAME=tail\nMAX=99\nTAIL={0,0}\n[NODE_END]\n");
    BList<BString> types;
    for (const char* t : {"gif", "mp4", "tail"})
        types.Add(BString(t));
    BCRecovery::SetScanFileType(&types);
    Bench bench(64 * S);
    Owned common(new BDeepCommon(&bench.device, &bench.files));
    bench.Put(0, "GIF89a");
    bench.Put(2 * S, "GIF87a");
    bench.Put(4 * S, std::string("GIF89a\x00\x00\x00\xAB", 10));  // the user's gif wins
    // A file-type box of any size, and the header of the box after it.
    bench.Put(6 * S, std::string("\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom\x00\x00\x00\x08" "free", 32));
    bench.Put(8 * S, std::string("\x00\x00\x00\x1C" "ftypisom", 12));  // no box follows: no head
    bench.Feed({common}, 0);
    common->AnalyzeFinish(false);
    const std::vector<FileSeen> files = bench.Files();
    // Folders 101 to 105: gif and tail of the user's table, gif, mp4 and the
    // GIF87a gif of the shipped one; the user's gif took the head at 4 sectors.
    EXPECT_EQ(files, (std::vector<FileSeen>{{"106.gif", 0, 4 * S},
                                            {"107.gif", 2 * S, 4 * S},
                                            {"108.gif", 4 * S, 2 * S},
                                            {"109.mp4", 6 * S, 58 * S}}));
    EXPECT_EQ(Folders(bench.files), (std::vector<std::string>{"gif", "gif", "gif", "mp4", "tail"}));
}

TEST(DeepCommon, NoTableNoFolders)
{
    DeepTables tables("common-empty", false);
    Bench bench(16 * S);
    Owned common(new BDeepCommon(&bench.device, &bench.files));
    bench.Put(0, "GIF89a");
    bench.Feed({common}, 0);
    common->AnalyzeFinish(false);
    EXPECT_TRUE(bench.Files().empty());
    EXPECT_TRUE(Folders(bench.files).empty());
}

TEST(CarvingParser, CarversAndFoldersFollowTheTables)
{
    {
        DeepTables tables("parser-folders");
        BList<BString> types;
        for (const char* t : {"png", "jpg", "JPG", "xls", "BMP"})
            types.Add(BString(t));
        BCRecovery::SetScanFileType(&types);
        Bench bench(64 * S);
        auto* parser = new sy_CAnalyzeFile(&bench.device, &bench.files, &bench.callback);
        EXPECT_EQ(parser->GetCarverCount(), 5u);  // jpg, JPG, xls, BMP, COMMON
        EXPECT_EQ(bench.files.GetRootID(), 101u);
        bench.Put(S, Jfif());
        bench.Load(0);
        parser->Analyze(0, &bench.buffer);
        parser->AnalyzeFinish(false);
        parser->Release();
        // The built-in carvers' (jpg, JPG, xls, BMP, COMMON), then the generic
        // carver's in table order (bmp, jpg, png, xls, JPG, JPG, jpg).
        EXPECT_EQ(Folders(bench.files), (std::vector<std::string>{"BMP", "COMMON", "JPG", "JPG", "JPG", "bmp", "jpg",
                                                                  "jpg", "jpg", "png", "xls", "xls"}));
        // The first JPG carver takes the head; the generic jpg signature does not see it.
        ASSERT_EQ(bench.Files().size(), 1u);
        EXPECT_EQ(bench.Files()[0].name, "114.jpg");
    }
    {
        DeepTables tables("parser-no-sizes");
        tables.Write("DeepConfig.txt", "");
        Bench bench(64 * S);
        auto* parser = new sy_CAnalyzeFile(&bench.device, &bench.files, &bench.callback);
        EXPECT_EQ(parser->GetCarverCount(), 1u);
        parser->Release();
        EXPECT_EQ(Folders(bench.files), (std::vector<std::string>{"COMMON"}));
    }
}

TEST(CarvingParser, ClaimedSectorsAndStopsAreRespected)
{
    DeepTables tables("parser-claims");
    Bench bench(64 * S);
    bench.Put(0, Jfif());
    bench.Put(4 * S, "GIF89a");
    auto* parser = new sy_CAnalyzeFile(&bench.device, &bench.files, &bench.callback);
    // A file system claimed the JPEG's sector: it is not carved again.
    bench.Load(0)->SetScanedSecter(0, 1, true);
    parser->Analyze(0, &bench.buffer);
    EXPECT_EQ(parser->SafeRestartOffset(1 << 20), 4u * S);
    // Every sector claimed: no carver looks.
    bench.Load(0)->SetScanedSecter(0, 64, true);
    parser->Analyze(0, &bench.buffer);
    EXPECT_EQ(parser->SafeRestartOffset(1 << 20), 4u * S);
    // A stop seen between carvers drops every pending head, files nothing.
    bench.callback.stop = true;
    bench.Load(0);
    parser->Analyze(0, &bench.buffer);
    EXPECT_EQ(parser->SafeRestartOffset(1 << 20), 1u << 20);
    parser->AnalyzeFinish(false);
    parser->Release();
    EXPECT_TRUE(bench.Files().empty());
    EXPECT_EQ(bench.device.writeCount, 0u);
}

TEST(CarvingParser, ResumeMergeReusesTheFoldersAndFiles)
{
    DeepTables tables("parser-resume");
    BList<BString> types;
    types.Add(BString("png"));
    BCRecovery::SetScanFileType(&types);
    Bench bench(64 * S);
    // Carved files are known again by where they start on the "Deep" device.
    bench.device.showName = BString(u"Deep");
    bench.Put(0, std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass)
            bench.files.EnableResumeMerge();
        auto* parser = new sy_CAnalyzeFile(&bench.device, &bench.files, &bench.callback);
        EXPECT_EQ(parser->GetRootID(), 101u);
        parser->Analyze(0, bench.Load(0));
        parser->AnalyzeFinish(false);
        parser->Release();
        EXPECT_EQ(Folders(bench.files), (std::vector<std::string>{"COMMON", "png"})) << pass;
        EXPECT_EQ(bench.Files().size(), 1u) << pass;
    }
}

} // namespace
