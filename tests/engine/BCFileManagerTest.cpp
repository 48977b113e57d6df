/*
 * Exercises BFileManager, which builds a tree of folder and file records from a scanned device and
 * keeps an id index beside it. Each test gets a fresh manager over a MemoryDevice, with root id 5
 * and a RecordingCallback that records reported files and progress. Records arrive through
 * AddFile, with a mode, or through the bulk AddFileFast, and the tree is checked by walking child
 * names down from the root. Records whose parent is unknown are parked until ProcessNoParentFolder
 * hangs them under a parent that arrived later or under the folder named NoParentFolder. Later
 * tests cover resume merging, clearing, snapshot loading, check states and BCSelectFile's static
 * selection lists.
 */
#include "engine/BCFileManager.h"

#include "engine/BCSelectFile.h"
#include "engine/BCSerialize.h"
#include "tests/support/FoundFiles.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingCallback.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace testsupport;

// The parent id that puts a record directly under the root in every test below.
constexpr uint64_t RootId = 5;
// Id of the manager's own folder for orphans; a fresh tree has it as the root's only child.
constexpr uint64_t NoParent = BFileManager::NoParentFolderId;

class FileManagerTest : public ::testing::Test {
protected:
    // The root record is named from device.showName ("C:" in the first test), so the name is set
    // before the manager is built.
    void SetUp() override
    {
        device.showName = BString(u"C:");
        fm = std::make_unique<BFileManager>(&device);
        fm->SetCallback(&callback);
        fm->SetRootID(RootId);
    }

    // GetRoot hands the root back through a void* out-parameter, so it is cast back to the record
    // type here.
    BFileInfor* Root()
    {
        void* root = nullptr;
        fm->GetRoot(root);
        return static_cast<BFileInfor*>(root);
    }
    // Can be null after ResetForLoad until the manager needs the folder again, as the snapshot
    // test shows.
    BFileInfor* Lost() { return fm->GetNoParentFolder(); }
    // The record at a path of names below the root.
    BFileInfor* At(std::initializer_list<const char16_t*> names)
    {
        // Starts at the root, so an empty list yields the root itself; the walk stops with null at
        // the first missing name.
        BFileInfor* r = Root();
        for (const char16_t* name : names)
            if (!(r = r ? ChildNamed(r, name) : nullptr))
                return nullptr;
        return r;
    }
    // With true, GetShowPath gives the parent folder's path with forward slashes and a trailing
    // one, not the record's own name.
    std::u16string ShowPath(BFileInfor* r)
    {
        BString path = fm->GetShowPath(r, true);
        return std::u16string(path.Buffer(), path.Length());
    }

    MemoryDevice device;
    RecordingCallback callback;
    // Declared after device and callback, so it is destroyed first while the pointers it was given
    // still point at live members.
    std::unique_ptr<BFileManager> fm;
};

// A fresh tree holds exactly two records, the root and NoParentFolder, and both are in the id
// index.
TEST_F(FileManagerTest, FreshTreeHasRootAndNoParentFolder)
{
    BFileInfor* root = Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Name(root), u"C:");
    EXPECT_EQ(root->id, RootId);
    EXPECT_EQ(root->attributes, uint32_t(BFA_Directory));
    EXPECT_EQ(ChildNames(root), std::vector<std::u16string>{u"NoParentFolder"});
    EXPECT_EQ(Lost()->id, NoParent);
    EXPECT_EQ(Lost()->parentId, RootId);
    EXPECT_EQ(fm->GetRecordCount(), 2u);
    EXPECT_EQ(fm->FindIndexed(RootId), root);
    EXPECT_EQ(fm->FindIndexed(NoParent), Lost());
}

TEST_F(FileManagerTest, VettingAndNameCleanUp)
{
    // 1024 characters is the longest name kept; one more is refused.
    const std::u16string longest(1024, u'n');
    const std::u16string tooLong(1025, u'n');
    // Takes id 10 so that the later "dup2" record with the same id is refused as a duplicate.
    fm->AddFile(FolderRecord(10, RootId, u"dup"), BCAFM_Add);
    struct Case {
        BFileInfor* record;
        const char16_t* expected;  // name in the tree, null when refused
    };
    // Sets the size and returns the same record, so a sized record can be written inline in the
    // table.
    auto sized = [](BFileInfor* r, uint64_t size) {
        r->size = size;
        return r;
    };
    // Frees the run list and clears the pointer, leaving a file with no runs, which AddFile
    // refuses.
    auto bare = [](BFileInfor* r) {
        BCRunList::FreeAllNode(r->runList);
        r->runList = nullptr;
        return r;
    };
    // Traced outcomes: ".hidden" is kept as "hidden" without its dot; ".x" and "." are refused; a
    // folder with a size is refused; a file of exactly MaxFileSize is kept, one byte more is
    // refused; size 0, a record naming itself as parent and one with only BFA_Fragment are
    // refused.
    const Case cases[] = {
        {FileRecord(20, RootId, u".hidden", 100), u"hidden"},
        {FileRecord(21, RootId, u".x", 4096), nullptr},
        {FileRecord(22, RootId, u".", 100), nullptr},
        {FileRecord(23, RootId, longest.c_str()), longest.c_str()},
        {FileRecord(24, RootId, tooLong.c_str()), nullptr},
        {sized(FolderRecord(25, RootId, u"sized"), 512), nullptr},
        {FolderRecord(10, RootId, u"dup2"), nullptr},
        {sized(FileRecord(26, RootId, u"16g"), BFileManager::MaxFileSize), u"16g"},
        {sized(FileRecord(27, RootId, u"16g+1"), BFileManager::MaxFileSize + 1), nullptr},
        {sized(FileRecord(28, RootId, u"empty"), 0), nullptr},
        {bare(FileRecord(29, RootId, u"norun")), nullptr},
        {FileRecord(30, 30, u"self"), nullptr},
        {FileRecord(31, RootId, u"neither", 100, 100, BFA_Fragment), nullptr},
        {FileRecord(32, RootId, u"filtered"), nullptr},
    };
    // AddFile consults the filter while adding, so assigning it after the table is built still
    // refuses "filtered".
    callback.filter = [](void* r) { return Name(static_cast<BFileInfor*>(r)) == u"filtered"; };
    for (const Case& c : cases) {
        // Name and id are read before AddFile, and c.record is not used again after it is handed
        // over.
        const std::u16string name = Name(c.record);
        const uint64_t id = c.record->id;
        fm->AddFile(c.record, BCAFM_Add);
        BFileInfor* found = fm->FindIndexed(id);
        if (c.expected) {
            ASSERT_NE(found, nullptr) << std::string(name.begin(), name.end());
            EXPECT_EQ(Name(found), c.expected);
            EXPECT_EQ(found->owner, fm.get());
        } else {
            // For "dup2" the id lookup finds the earlier "dup" record, so that outcome also counts
            // as refused.
            EXPECT_TRUE(!found || Name(found) == u"dup") << std::string(name.begin(), name.end());
        }
    }
    // Every case names the root or itself as parent, so none is left parked.
    EXPECT_EQ(fm->GetParkedFiles().Count() + fm->GetParkedFolders().Count(), 0u);
}

// AddFile places folders before files, the newest folder first (B before A), while files stay in
// arrival order.
TEST_F(FileManagerTest, ChildOrderFoldersFirstNewestFirst)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    fm->AddFile(FolderRecord(11, 10, u"A"), BCAFM_Add);
    fm->AddFile(FileRecord(12, 10, u"f1"), BCAFM_Add);
    fm->AddFile(FolderRecord(13, 10, u"B"), BCAFM_Add);
    fm->AddFile(FileRecord(14, 10, u"f2"), BCAFM_Add);
    fm->AddFile(FileRecord(15, 10, u"f3"), BCAFM_Add);
    EXPECT_EQ(ChildNames(At({u"d"})), (std::vector<std::u16string>{u"B", u"A", u"f1", u"f2", u"f3"}));
    // Only the three files reach the callback; A, B and d do not.
    EXPECT_EQ(callback.files.size(), 3u) << "files are reported, folders are not";
    // The manager's two own records plus the six added.
    EXPECT_EQ(fm->GetRecordCount(), 2u + 6u);

    // The bulk path appends in arrival order.
    fm->AddFileFast(FolderRecord(20, RootId, u"bulk"));
    fm->AddFileFast(FileRecord(21, 20, u"g1"));
    fm->AddFileFast(FolderRecord(22, 20, u"G"));
    fm->AddFileFast(FileRecord(23, 20, u"g2"));
    EXPECT_EQ(ChildNames(At({u"bulk"})), (std::vector<std::u16string>{u"g1", u"G", u"g2"}));
    // A folder added on the bulk path is indexed and found by id.
    EXPECT_EQ(fm->FindIndexed(22), At({u"bulk", u"G"}));
    EXPECT_EQ(fm->FindIndexed(21), nullptr) << "the bulk path keeps files out of the id index";
    // The two bulk-path files are reported too, on top of the three from AddFile.
    EXPECT_EQ(callback.files.size(), 5u);
}

TEST_F(FileManagerTest, PathsNamesAndTimes)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    BFileInfor* x = FileRecord(11, 10, u"x");
    fm->AddFile(x, BCAFM_Add);
    // The show path ends with the parent folder and a separator; passing false below gives
    // backslashes instead.
    EXPECT_EQ(ShowPath(x), u"C:/d/");
    BString back = fm->GetShowPath(x, false);
    EXPECT_EQ(std::u16string(back.Buffer(), back.Length()), u"C:\\d\\");
    BString recovery = fm->GetRecoveryPath(x, true);
    // The recovery path drops the colon from the root's name.
    EXPECT_EQ(std::u16string(recovery.Buffer(), recovery.Length()), u"C/d/");
    // The full name is the show path with the record's own name appended.
    BString full = fm->GetFullFileName(x);
    EXPECT_EQ(std::u16string(full.Buffer(), full.Length()), u"C:/d/x");
    EXPECT_EQ(ShowPath(Root()), u"");

    // Both strings start as "keep", so a call that fails can be seen to leave them alone.
    BString t1(u"keep"), t2(u"keep");
    // With no time2 set on x, GetFileTime answers false and leaves t1 untouched.
    EXPECT_FALSE(fm->GetFileTime(x, t1, t2));
    EXPECT_EQ(std::u16string(t1.Buffer()), u"keep");
    x->time2 = 1625400000;
    // Once time2 is set the call succeeds; t2 is filled while t1 is emptied rather than kept.
    EXPECT_TRUE(fm->GetFileTime(x, t1, t2));
    EXPECT_TRUE(t1.IsEmpty());
    EXPECT_FALSE(t2.IsEmpty());

    // Null ids change nothing and answer empty.
    void* out = nullptr;
    uint32_t attributes = 0;
    EXPECT_EQ(fm->GetFileSize(nullptr), 0u);
    // A null record reads as filtered, unlike the other queries, which answer false or empty.
    EXPECT_TRUE(fm->GetFilter(nullptr));
    EXPECT_FALSE(fm->GetParentID(nullptr, out));
    EXPECT_FALSE(fm->syGetFileAttributes(nullptr, attributes));
    EXPECT_TRUE(fm->GetShortFileName(nullptr).IsEmpty());
    // The buffer is the four bytes of attributes; nothing is read for a null record.
    EXPECT_FALSE(fm->ReadFile(nullptr, 0, reinterpret_cast<uint8_t*>(&attributes), 4));
    fm->SetFilter(x, true);
    EXPECT_TRUE(fm->GetFilter(x));
    // The parent comes back as a record pointer, here folder d.
    EXPECT_TRUE(fm->GetParentID(x, out));
    EXPECT_EQ(out, At({u"d"}));
}

// A file cannot be a parent: the guest is parked at once with parentId rewritten to NoParent, and
// ProcessNoParentFolder then moves it under NoParentFolder and empties the parked list.
TEST_F(FileManagerTest, FileUnderAFileEndsInNoParentFolder)
{
    fm->AddFile(FileRecord(10, RootId, u"host"), BCAFM_Add);
    BFileInfor* guest = FileRecord(11, 10, u"guest");
    fm->AddFile(guest, BCAFM_Add);
    ASSERT_EQ(fm->GetParkedFiles().Count(), 1u);
    EXPECT_EQ(guest->parentId, NoParent);
    fm->ProcessNoParentFolder();
    EXPECT_EQ(guest->parent, Lost());
    EXPECT_EQ(fm->GetParkedFiles().Count(), 0u);
}

TEST_F(FileManagerTest, DuplicateCheckOfKeepExistingMode)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    fm->AddFile(FileRecord(11, 10, u"Photo.JPG", 5000, 300), BCAFM_KeepExisting);
    // Names that differ only in case, with the same size (5000) and start cluster (300), count as
    // one file: a single child remains, named as the later record, and one file is reported.
    fm->AddFile(FileRecord(12, 10, u"photo.jpg", 5000, 300), BCAFM_KeepExisting);
    EXPECT_EQ(ChildNames(At({u"d"})), std::vector<std::u16string>{u"photo.jpg"});
    EXPECT_EQ(callback.files.size(), 1u);
    // Same id: dropped.
    fm->AddFile(FileRecord(11, 10, u"other", 10, 7), BCAFM_KeepExisting);
    EXPECT_EQ(ChildNames(At({u"d"})).size(), 1u);

    // With BCAFM_Add the same name, size and cluster give a second child.
    fm->AddFile(FileRecord(13, 10, u"Photo.JPG", 5000, 300), BCAFM_Add);
    EXPECT_EQ(ChildNames(At({u"d"})).size(), 2u) << "mode 1 keeps both";

    // Replace updates the record with the same id, never turning a folder
    // into a file or touching the manager's own records.
    fm->AddFile(FileRecord(13, 10, u"renamed", 7000, 400), BCAFM_Replace);
    // Both size and name come from the replacing record.
    EXPECT_EQ(fm->FindIndexed(13)->size, 7000u);
    EXPECT_EQ(Name(fm->FindIndexed(13)), u"renamed");
    // Id 10 is folder d; a file record with that id leaves it a folder.
    fm->AddFile(FileRecord(10, RootId, u"notafolder", 10, 9), BCAFM_Replace);
    EXPECT_TRUE(BFileInfor::IsDirectory(fm->FindIndexed(10)));
    // Replacing with the root's id leaves the root's name as it was.
    fm->AddFile(FileRecord(RootId, 99, u"rootfile", 10, 9), BCAFM_Replace);
    EXPECT_EQ(Name(Root()), u"C:");
    fm->ProcessNoParentFolder();
}

TEST_F(FileManagerTest, ParkedOrphansFindFoldersThatArriveLater)
{
    // Files and folders before their folders, and chains of parked folders
    // listed child first.
    fm->AddFile(FileRecord(40, 30, u"deep.jpg"), BCAFM_Add);
    fm->AddFile(FolderRecord(30, 20, u"c"), BCAFM_Add);
    fm->AddFile(FolderRecord(20, 10, u"b"), BCAFM_Add);
    fm->AddFile(FolderRecord(10, 1000, u"a"), BCAFM_Add);  // 1000 never arrives
    fm->AddFile(FolderRecord(50, 60, u"late"), BCAFM_Add);
    fm->AddFile(FolderRecord(60, RootId, u"parent"), BCAFM_Add);
    // A cycle of lost folders.
    fm->AddFile(FolderRecord(70, 71, u"x"), BCAFM_Add);
    fm->AddFile(FolderRecord(71, 70, u"y"), BCAFM_Add);
    // Six parked folders: c, b, a, late, x and y; "parent" attaches straight under the root and
    // deep.jpg is parked as a file.
    EXPECT_EQ(fm->GetParkedFolders().Count(), 6u);
    // A file is not reported while its folder chain is parked; deep.jpg is reported once attached.
    EXPECT_TRUE(callback.files.empty());
    // A parked folder's id is taken: the same id again is refused.
    fm->AddFile(FolderRecord(20, RootId, u"b-again"), BCAFM_Add);
    EXPECT_EQ(fm->GetParkedFolders().Count(), 6u);

    // Attaches "late" under "parent", hangs a with b, c and deep.jpg below NoParentFolder since id
    // 1000 never arrives, and breaks the x/y cycle by putting one of them under NoParentFolder.
    fm->ProcessNoParentFolder();
    EXPECT_NE(At({u"parent", u"late"}), nullptr);
    ASSERT_NE(At({u"NoParentFolder", u"a", u"b", u"c", u"deep.jpg"}), nullptr);
    EXPECT_EQ(ShowPath(At({u"NoParentFolder", u"a", u"b", u"c", u"deep.jpg"})), u"C:/NoParentFolder/a/b/c/");
    ASSERT_EQ(callback.files.size(), 1u);
    // The cycle hangs below "NoParentFolder", reachable and finite.
    BFileInfor* x = fm->FindIndexed(70);
    BFileInfor* y = fm->FindIndexed(71);
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(x->parent == Lost() || y->parent == Lost());
    EXPECT_TRUE(x->parent == y || y->parent == x);
    // Ids 40, 30, 20, 10, 50, 60, 70 and 71 are kept; "b-again" was refused.
    EXPECT_EQ(fm->GetRecordCount(), 2u + 8u);
}

TEST_F(FileManagerTest, AttachingReportsProgressEvery256)
{
    // 600 folders whose parent 99 never arrives, so all of them are attached by
    // ProcessNoParentFolder.
    for (uint64_t i = 0; i < 600; ++i)
        fm->AddFile(FolderRecord(1000 + i, 99, u"lost"), BCAFM_Add);
    fm->ProcessNoParentFolder();
    std::vector<uint64_t> done;
    for (const BCProgress& p : callback.progress) {
        EXPECT_EQ(p.total, 600u);
        EXPECT_EQ(p.phase, uint32_t(BCPH_OrganisingFolders));
        done.push_back(p.done);
    }
    // Reports come at the start (0), each time the count done is a multiple of 256 (0, 256, 512)
    // and once at the end (600).
    EXPECT_EQ(done, (std::vector<uint64_t>{0, 0, 256, 512, 600}));
    EXPECT_EQ(ChildNames(Lost()).size(), 600u);
}

TEST_F(FileManagerTest, BulkPathRehomesRecordsWhoseFolderCameLater)
{
    // Reserves room for bulk-path nodes before the AddFileFast calls below.
    fm->ReserveFastNodes(1000);
    // Folder 10 has not arrived yet, so the file is shown under NoParentFolder for now.
    fm->AddFileFast(FileRecord(100, 10, u"early.jpg"));
    fm->AddFileFast(FolderRecord(11, 10, u"sub"));
    // Its parent "sub" is already in the tree, so it goes under sub rather than under
    // NoParentFolder.
    fm->AddFileFast(FileRecord(101, 11, u"in-sub.jpg"));
    // Its parent 100 is a file, so it can only ever sit under NoParentFolder.
    fm->AddFileFast(FileRecord(102, 100, u"under-a-file.jpg"));
    fm->AddFileFast(FileRecord(103, 999, u"never.jpg"));
    // Two folders that name each other: neither may end inside itself.
    fm->AddFileFast(FolderRecord(20, 21, u"p"));
    // Its parent p is already present, so q goes under p while p itself waits under
    // NoParentFolder.
    fm->AddFileFast(FolderRecord(21, 20, u"q"));
    fm->AddFileFast(FolderRecord(10, RootId, u"dir"));
    // Shown under "NoParentFolder" while the scan runs.
    EXPECT_EQ(ChildNames(Lost()),
              (std::vector<std::u16string>{u"early.jpg", u"sub", u"under-a-file.jpg", u"never.jpg", u"p"}));
    // early.jpg, in-sub.jpg, under-a-file.jpg and never.jpg are reported as they arrive, before
    // any rehoming.
    EXPECT_EQ(callback.files.size(), 4u);

    // Folder 10 has now arrived, so early.jpg and sub move under dir, while under-a-file.jpg,
    // never.jpg and p (with q below it) stay lost.
    fm->ProcessNoParentFolder();
    EXPECT_EQ(ChildNames(At({u"dir"})), (std::vector<std::u16string>{u"early.jpg", u"sub"}));
    EXPECT_NE(At({u"dir", u"sub", u"in-sub.jpg"}), nullptr);
    EXPECT_EQ(ChildNames(Lost()), (std::vector<std::u16string>{u"under-a-file.jpg", u"never.jpg", u"p"}));
    // Its parent id was rewritten to NoParent, so it is not looked up again.
    EXPECT_EQ(At({u"NoParentFolder", u"under-a-file.jpg"})->parentId, NoParent);
    EXPECT_NE(At({u"NoParentFolder", u"p", u"q"}), nullptr);
    EXPECT_EQ(ShowPath(At({u"dir", u"sub", u"in-sub.jpg"})), u"C:/dir/sub/");
    // The last-child index followed the moves: appends land at the end.
    fm->AddFileFast(FileRecord(104, NoParent, u"last.jpg"));
    fm->AddFileFast(FileRecord(105, 10, u"dir-last.jpg"));
    EXPECT_EQ(ChildNames(Lost()).back(), u"last.jpg");
    EXPECT_EQ(ChildNames(At({u"dir"})).back(), u"dir-last.jpg");

    // Bulk-path refusals.
    auto sizedFolder = FolderRecord(30, RootId, u"sized");
    sizedFolder->size = 1;
    fm->AddFileFast(sizedFolder);
    fm->AddFileFast(FolderRecord(10, RootId, u"dir-again"));
    auto empty = FileRecord(31, RootId, u"empty");
    empty->size = 0;
    fm->AddFileFast(empty);
    fm->AddFileFast(FileRecord(32, 32, u"self"));
    fm->AddFileFast(FileRecord(33, RootId, u""));
    EXPECT_EQ(ChildNames(Root()), (std::vector<std::u16string>{u"NoParentFolder", u"dir"}));
}

TEST_F(FileManagerTest, SetRootIdKeepsTheIndexComplete)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    // Moving the root id also updates NoParentFolder's parentId and drops the old id from the
    // index.
    fm->SetRootID(77);
    EXPECT_EQ(Root()->id, 77u);
    EXPECT_EQ(Lost()->parentId, 77u);
    EXPECT_EQ(fm->FindIndexed(RootId), nullptr);
    // Folder d, added under the old root id, is still indexed, so f attaches under it.
    fm->AddFile(FileRecord(11, 10, u"f"), BCAFM_Add);
    fm->AddFile(FileRecord(12, 77, u"top"), BCAFM_Add);
    EXPECT_NE(At({u"d", u"f"}), nullptr) << "a folder added before stays findable";
    EXPECT_NE(At({u"top"}), nullptr);
    EXPECT_EQ(fm->GetParkedFiles().Count(), 0u);
}

TEST_F(FileManagerTest, ResumeMergesFilesFoundAgain)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    fm->AddFile(FileRecord(37, 10, u"a.txt", 100, 200), BCAFM_Add);
    fm->AddFile(FileRecord(38, 999, u"orphan.jpg", 100, 300), BCAFM_Add);
    fm->AddFile(FileRecord(39, 998, u"parked.jpg", 100, 400), BCAFM_Add);
    // Moves orphan.jpg and the first parked.jpg under NoParentFolder.
    fm->ProcessNoParentFolder();
    // The same id added again after processing is parked once more, while its first copy already
    // sits under NoParentFolder.
    fm->AddFile(FileRecord(39, 998, u"parked.jpg", 100, 400), BCAFM_Add);
    ASSERT_EQ(fm->GetParkedFiles().Count(), 1u);
    fm->EnableResumeMerge();
    // Clears earlier reports so the counts below reflect only what is added after merging was
    // enabled.
    callback.files.clear();

    BFileInfor* kept = At({u"d", u"a.txt"});
    // Same id and parent as a.txt, with a new size, start cluster and time2: each of these is
    // copied into the kept record, which is reported again, and no second child appears.
    BFileInfor* again = FileRecord(37, 10, u"a.txt", 5000, 900);
    again->time2 = 1234;
    fm->AddFile(again, BCAFM_Add);
    EXPECT_EQ(kept->size, 5000u);
    EXPECT_EQ(kept->time2, 1234u);
    EXPECT_EQ(kept->runList->StartCluster(), 900u);
    ASSERT_EQ(callback.files.size(), 1u);
    EXPECT_EQ(callback.files[0], kept);
    EXPECT_EQ(ChildNames(At({u"d"})).size(), 1u);

    // An orphan found again with its own lost folder, on either path.
    fm->AddFileFast(FileRecord(38, 999, u"orphan.jpg", 200, 300));
    EXPECT_EQ(ChildNames(Lost()), (std::vector<std::u16string>{u"orphan.jpg", u"parked.jpg"}));
    EXPECT_EQ(At({u"NoParentFolder", u"orphan.jpg"})->size, 200u);
    // A parked file found again merges into the parked one.
    fm->AddFile(FileRecord(39, 998, u"parked.jpg", 300, 400), BCAFM_Add);
    EXPECT_EQ(fm->GetParkedFiles().Count(), 1u);
    EXPECT_EQ(fm->GetParkedFiles().GetAt(0)->size, 300u);
    // A hidden file lost its '.' when first added; found again it has it.
    fm->AddFile(FileRecord(41, 10, u".hidden.jpg"), BCAFM_Add);
    fm->AddFile(FileRecord(41, 10, u".hidden.jpg", 777), BCAFM_Add);
    EXPECT_EQ(At({u"d", u"hidden.jpg"})->size, 777u);
    // d now holds a.txt and hidden.jpg.
    EXPECT_EQ(ChildNames(At({u"d"})).size(), 2u);
    // Something new is added as usual.
    fm->AddFile(FileRecord(40, 10, u"b.txt"), BCAFM_Add);
    EXPECT_EQ(ChildNames(At({u"d"})).size(), 3u);
    EXPECT_EQ(callback.files.size(), 6u);
}

TEST_F(FileManagerTest, CarvedFilesMergeByClusterAndExtension)
{
    // The cluster and extension merge is checked with the device named "deep" and a tree restarted
    // by ClearFile.
    device.showName = BString(u"deep");
    fm->ClearFile();
    fm->AddFile(FolderRecord(10, RootId, u"jpg"), BCAFM_Add);
    fm->AddFile(FileRecord(11, 10, u"IMG_0007.JPG", 100, 81920), BCAFM_Add);
    fm->EnableResumeMerge();
    // Another carver index, same start and type.
    fm->AddFile(FileRecord(55, 10, u"00055.jpg", 900, 81920), BCAFM_Add);
    EXPECT_EQ(ChildNames(At({u"jpg"})), std::vector<std::u16string>{u"IMG_0007.JPG"});
    EXPECT_EQ(At({u"jpg", u"IMG_0007.JPG"})->size, 900u);
    // Same cluster but a different extension, so it becomes a second child.
    fm->AddFile(FileRecord(56, 10, u"00056.png", 900, 81920), BCAFM_Add);
    EXPECT_EQ(ChildNames(At({u"jpg"})).size(), 2u);
}

TEST_F(FileManagerTest, DiscardedOrphansLeaveNoTrace)
{
    fm->AddFile(FolderRecord(20, 10, u"lost-dir"), BCAFM_Add);
    fm->AddFile(FileRecord(21, 20, u"lost.jpg"), BCAFM_Add);
    fm->EnableResumeMerge();  // enters the parked records into the indexes
    fm->AddFile(FileRecord(22, 20, u"below.jpg"), BCAFM_Add);  // linked under the parked folder
    ASSERT_EQ(fm->FindIndexed(20), fm->GetParkedFolders().GetAt(0));
    // Drops the parked records and their index entries, reporting progress twice in the discarding
    // phase; done ends at 2, the parked folder and the parked file.
    fm->ClearNoParentList();
    EXPECT_EQ(fm->FindIndexed(20), nullptr);
    EXPECT_EQ(fm->FindIndexed(21), nullptr);
    EXPECT_EQ(fm->GetParkedFolders().Count() + fm->GetParkedFiles().Count(), 0u);
    ASSERT_EQ(callback.progress.size(), 2u);
    EXPECT_EQ(callback.progress[0].phase, uint32_t(BCPH_DiscardingOrphans));
    EXPECT_EQ(callback.progress[1].done, 2u);
    // Found again, they are new records.
    fm->AddFile(FileRecord(21, 20, u"lost.jpg"), BCAFM_Add);
    fm->AddFile(FolderRecord(20, RootId, u"lost-dir"), BCAFM_Add);
    // Re-added in reverse order, the file waits parked until processing puts it under the folder.
    fm->ProcessNoParentFolder();
    EXPECT_NE(At({u"lost-dir", u"lost.jpg"}), nullptr);
}

TEST_F(FileManagerTest, ClearFileStartsAfreshAndForgetsSelection)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    BFileInfor* f = FileRecord(11, 10, u"f", 10);
    fm->AddFile(f, BCAFM_Add);
    fm->AddFile(FileRecord(12, 99, u"parked"), BCAFM_Add);
    // f counts as a selected file; d, only partly checked, does not.
    fm->SetUITreeNodeState(f, BUTS_Checked);
    fm->SetUITreeNodeState(At({u"d"}), BUTS_Partly);
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 1u);
    fm->ClearFile();
    EXPECT_TRUE(BCSelectFile::IsEmpty()) << "no list keeps a freed record";
    EXPECT_EQ(ChildNames(Root()), std::vector<std::u16string>{u"NoParentFolder"});
    EXPECT_EQ(fm->FindIndexed(10), nullptr);
    EXPECT_EQ(fm->GetParkedFiles().Count(), 1u) << "parked records are not touched";
    // The parked record hangs under the fresh NoParentFolder.
    fm->ProcessNoParentFolder();
    EXPECT_NE(At({u"NoParentFolder", u"parked"}), nullptr);
}

TEST_F(FileManagerTest, SnapshotSeamRebuildsATree)
{
    // Empties the tree so records can be rebuilt one at a time; each AppendLoaded names the parent
    // record, null for the root.
    fm->ResetForLoad();
    BFileInfor* root = FolderRecord(5, ~uint64_t(0), u"C:");
    BFileInfor* dir = FolderRecord(10, 5, u"d");
    BFileInfor* file = FileRecord(11, 10, u"f");
    ASSERT_TRUE(fm->AppendLoaded(nullptr, root));
    ASSERT_TRUE(fm->AppendLoaded(root, dir));
    ASSERT_TRUE(fm->AppendLoaded(dir, file));
    BFileInfor* stray = FolderRecord(12, 11, u"under-file");
    // A record cannot go under a file; the refused record was not taken, so the test frees it
    // itself.
    EXPECT_FALSE(fm->AppendLoaded(file, stray));
    BFileInfor::FreeFileInfor(stray);
    // After loading, the root id comes from the loaded root and the record count is the three
    // appended.
    ASSERT_TRUE(fm->FinishLoad(nullptr, 3));
    EXPECT_EQ(fm->GetRootID(), 5u);
    EXPECT_EQ(fm->GetRecordCount(), 3u);
    EXPECT_EQ(fm->FindIndexed(11), file);
    // Without a "NoParentFolder" the manager makes one when it needs it.
    fm->AddFileFast(FileRecord(13, 404, u"lost"));
    ASSERT_NE(Lost(), nullptr);
    EXPECT_EQ(Lost()->parent, root);
    EXPECT_NE(At({u"NoParentFolder", u"lost"}), nullptr);
    fm->AddFile(FileRecord(14, 10, u"g"), BCAFM_Add);
    // AddFile after a load appends files in arrival order, as in the child-order test.
    EXPECT_EQ(ChildNames(dir), (std::vector<std::u16string>{u"f", u"g"}));
}

TEST_F(FileManagerTest, LegacyStubStreamEndsInsteadOfLooping)
{
    fm->AddFile(FileRecord(11, RootId, u"f"), BCAFM_Add);
    // A stream over a null target: Save succeeds, but reading it back into a fresh manager fails.
    BCSerialize stream(nullptr);
    EXPECT_TRUE(fm->Save(&stream));
    MemoryDevice other;
    BFileManager loaded(&other);
    EXPECT_FALSE(loaded.Load(&stream));
    // The failed load leaves the root id at its all-ones value.
    EXPECT_EQ(loaded.GetRootID(), ~uint64_t(0));
}

TEST_F(FileManagerTest, ParentStatesFollowChildren)
{
    fm->AddFile(FolderRecord(10, RootId, u"d"), BCAFM_Add);
    BFileInfor* a = FileRecord(11, 10, u"a");
    BFileInfor* b = FileRecord(12, 10, u"b");
    fm->AddFile(a, BCAFM_Add);
    fm->AddFile(b, BCAFM_Add);
    a->uiState = BUTS_Checked;
    // With one of two children checked the folder becomes Partly; once both are checked it becomes
    // Checked.
    fm->SetPareNodeState(a);
    EXPECT_EQ(At({u"d"})->uiState, BUTS_Partly);
    b->uiState = BUTS_Checked;
    fm->SetPareNodeState(b);
    EXPECT_EQ(At({u"d"})->uiState, BUTS_Checked);
    // Setting the folder pushes the state down to its children.
    fm->SetNodeState(At({u"d"}), BUTS_Unchecked);
    EXPECT_EQ(a->uiState, BUTS_Unchecked);
}

TEST(BCSelectFile, ListsFollowCheckStates)
{
    BFileInfor folder, f10, f20;
    folder.attributes = BFA_Directory;
    f10.attributes = f20.attributes = BFA_File;
    f10.size = 10;
    f20.size = 20;
    // Partly and Checked each add a folder entry (count 2); Unchecked then removes one.
    BCSelectFile::AndFileID(&folder, BUTS_Partly);
    BCSelectFile::AndFileID(&folder, BUTS_Checked);
    EXPECT_EQ(BCSelectFile::m_FolderIDList.Count(), 2u);
    BCSelectFile::AndFileID(&folder, BUTS_Unchecked);
    EXPECT_EQ(BCSelectFile::m_FolderIDList.Count(), 1u);

    // A partly checked file is not selected; it is once Checked, and the later Partly keeps it
    // selected.
    BCSelectFile::AndFileID(&f10, BUTS_Partly);
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 0u);
    BCSelectFile::AndFileID(&f10, BUTS_Checked);
    BCSelectFile::AndFileID(&f10, BUTS_Partly);
    BCSelectFile::AndFileID(&f20, BUTS_Checked);
    EXPECT_EQ(BCSelectFile::GetSelectFileCount(), 2u);
    // Sum of the two selected sizes, 10 + 20.
    EXPECT_EQ(BCSelectFile::GetAllSelectFileSize(), 30u);
    EXPECT_EQ(BCSelectFile::GetSelectFileID(1), &f20);
    // Index 1 is f20; index 2 is past the end and gives null.
    EXPECT_EQ(BCSelectFile::GetSelectFileID(2), nullptr);

    f10.uiState = f20.uiState = folder.uiState = BUTS_Checked;
    // Empties the static lists and resets each listed record to Unchecked; this also keeps the
    // lists from holding pointers to these stack objects into later tests.
    BCSelectFile::ClearSelectFileID();
    EXPECT_TRUE(BCSelectFile::IsEmpty());
    EXPECT_EQ(f10.uiState, BUTS_Unchecked);
    EXPECT_EQ(folder.uiState, BUTS_Unchecked);
}

} // namespace
