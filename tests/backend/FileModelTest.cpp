/*
 * Tests the recovered-file list model: how appends and refreshes take, update and drop files, and
 * how selection and groups follow. Events records every signal the model sends as short text, in
 * the order it arrives, and sums the per-folder deltas from pathsChanged. Each test compares that
 * record with the expected announcement order. expectConsistent rebuilds the row index, the
 * selected totals and the group counts from the rows alone and checks them against what the model
 * reports. The fixture builds the model first, so the checker and recorder can attach to it.
 */
#include "backend/FileModel.h"
#include "tests/support/ModelChecker.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using recovery::FileBatch;
using recovery::FileModel;
using recovery::RecoveredFile;
using testsupport::foundFile;
using testsupport::Q;

// Everything the model announces, in order, as short texts.
class Events {
public:
    // Each signal adds one text, so the list shows the emission order whatever the connect order
    // is.
    explicit Events(FileModel& model)
    {
        QObject::connect(&model, &FileModel::summaryChanged, [this] { m_list << "summary"; });
        QObject::connect(&model, &FileModel::categoryScopeChanged, [this] { m_list << "scope"; });
        QObject::connect(&model, &FileModel::countChanged, [this] { m_list << "count"; });
        QObject::connect(&model, &FileModel::selectionChanged, [this] { m_list << "selection"; });
        QObject::connect(&model, &FileModel::groupsChanged, [this] { m_list << "groups"; });
        // Deltas from several emissions are summed per path, so a path announced twice shows its
        // net change.
        QObject::connect(&model, &FileModel::pathsChanged, [this](const QHash<QString, int>& deltas) {
            m_list << "paths";
            for (auto it = deltas.cbegin(); it != deltas.cend(); ++it)
                m_deltas[it.key()] += it.value();
        });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            m_list << QStringLiteral("inserted %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            m_list << QStringLiteral("removed %1-%2").arg(first).arg(last);
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { m_list << "reset"; });
        // Role numbers are kept in the order the model lists them, so expected strings pin down
        // both the rows and the exact role list.
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             QStringList names;
                             for (int role : roles)
                                 names << QString::number(role);
                             m_list << QStringLiteral("changed %1-%2 %3")
                                           .arg(from.row())
                                           .arg(to.row())
                                           .arg(names.join(QLatin1Char(',')));
                         });
    }

    // Returns what was recorded and empties the record; tests call it to discard what earlier
    // steps announced.
    QStringList take() { return std::exchange(m_list, {}); }
    std::map<QString, int> takeDeltas() { return std::exchange(m_deltas, {}); }

private:
    QStringList m_list;
    std::map<QString, int> m_deltas;
};

// Rebuilds the row index, the selected size and every group from the rows
// and compares them with what the model answers.
void expectConsistent(const FileModel& model)
{
    quint64 selectedBytes = 0;
    int selected = 0;
    std::map<QString, std::pair<int, int>> groups; // key -> members, selected members
    for (int row = 0; row < model.rowCount(); ++row) {
        const RecoveredFile& file = model.fileAt(row);
        // ASSERT_EQ stops the helper at the first row whose id does not map back to that row.
        ASSERT_EQ(model.rowOf(file.id), row) << file.id;
        const bool chosen = model.isSelected(file.id);
        if (chosen) {
            selectedBytes += file.bytes;
            ++selected;
        }
        // One file can count in several groups, so a single selection can change the state of many
        // groups.
        for (const QString& key : FileModel::groupKeys(file)) {
            auto& group = groups[key];
            ++group.first;
            group.second += chosen ? 1 : 0;
        }
    }
    EXPECT_EQ(model.selectedCount(), selected);
    EXPECT_EQ(model.selectedBytes(), selectedBytes);
    for (const auto& [key, counts] : groups) {
        // The key splits at the first 0x1F character. Section from field 1 with no end takes the
        // rest, so a value that contains the separator stays whole.
        const QString kind = key.section(QChar(0x1F), 0, 0);
        const QString value = key.section(QChar(0x1F), 1);
        EXPECT_EQ(model.groupCount(kind, value), counts.first) << key.toStdString();
        // 0 means none selected, 2 means all and 1 means some; for example, 1 of 3 members gives
        // 1. Only groups with at least one member are checked.
        const int state = counts.second == 0 ? 0 : counts.second == counts.first ? 2 : 1;
        EXPECT_EQ(model.groupCheckState(kind, value), state) << key.toStdString();
    }
}

// Ten files: rows 0..9 hold ids 100..109.
FileBatch tenFiles()
{
    return {
        foundFile(100, "DCIM/Camera", "IMG_0001.JPG", 1000),
        foundFile(101, "DCIM/Camera", "IMG_0002.jpg", 2000, true),
        foundFile(102, "DCIM/Camera/2020", "clip.mp4", 30000),
        foundFile(103, "DCIM/CameraRoll", "b.png", 400),
        foundFile(104, "Music", "song.MP3", 5000, true),
        foundFile(105, "Music/Live", "live.wav", 6000),
        foundFile(106, "A/B", "x.jpg", 7),
        foundFile(107, "A/BC", "y.jpg", 8),
        foundFile(108, "A", "z.jpg", 9, true),
        foundFile(109, "A/B/C", "w.mov", 10),
    };
}

// The members build in declaration order, so the model must stay first: the checker and the
// recorder take it when they are constructed.
class FileModelTest : public testing::Test {
protected:
    FileModel model;
    testsupport::ModelChecker checker{&model};
    Events events{model};
};

TEST_F(FileModelTest, AppendTakesNewInScopeFilesOnceInOneBlock)
{
    FileBatch batch = tenFiles();
    batch.insert(3, foundFile(100, "Elsewhere", "again.jpg")); // repeated id: the first record wins
    batch.append(foundFile(110, "Docs", "report.pdf"));        // outside the default scope
    model.append(batch);
    // All ten files arrive in one inserted block. Then come paths, count, groups and summary;
    // there is no selection text because nothing is selected.
    EXPECT_EQ(events.take(), (QStringList{"inserted 0-9", "paths", "count", "groups", "summary"}));
    EXPECT_EQ(model.count(), 10);
    EXPECT_EQ(model.fileAt(0).path, "DCIM/Camera");
    EXPECT_EQ(model.rowOf(110), -1);
    // DCIM/Camera counts 2 (ids 100 and 101). The duplicate's "Elsewhere" folder is absent because
    // the first id-100 record won, and Docs is absent because 110 was not taken.
    EXPECT_EQ(events.takeDeltas(), (std::map<QString, int>{{"DCIM/Camera", 2},
                                                           {"DCIM/Camera/2020", 1},
                                                           {"DCIM/CameraRoll", 1},
                                                           {"Music", 1},
                                                           {"Music/Live", 1},
                                                           {"A/B", 1},
                                                           {"A/BC", 1},
                                                           {"A", 1},
                                                           {"A/B/C", 1}}));
    expectConsistent(model);

    // Appending ids already held, or an empty batch, announces nothing.
    model.append(tenFiles());
    model.append({});
    EXPECT_TRUE(events.take().isEmpty());
}

TEST_F(FileModelTest, CategoryScopeDecidesWhatIsTaken)
{
    // With only 视频 in scope, the jpg and png files are not taken.
    model.resetForCategories({Q("视频")});
    model.append({foundFile(1, "P", "a.jpg"), foundFile(2, "P", "b.png")});
    EXPECT_EQ(model.count(), 0);

    events.take();
    model.resetForCategories({Q("视频"), Q("图片"), Q("文档")});
    // 文档 is not kept, and the scope comes out with 图片 first whatever order was asked for.
    EXPECT_EQ(model.categoryScope(), (QStringList{Q("图片"), Q("视频")}));
    // A reset announces the model reset, then the count, selection, groups and summary, with scope
    // last.
    EXPECT_EQ(events.take(), (QStringList{"reset", "count", "selection", "groups", "summary", "scope"}));

    model.resetForCategories({Q("视频"), Q("图片")});
    // Scope is announced again even though the same two categories are asked for in another order.
    EXPECT_EQ(events.take().last(), "scope");

    model.append({foundFile(1, "P", "a.jpg")});
    // clear empties the rows but leaves the scope as it was.
    model.clear();
    EXPECT_EQ(model.count(), 0);
    EXPECT_EQ(model.categoryScope(), (QStringList{Q("图片"), Q("视频")}));
}

TEST_F(FileModelTest, GroupsByKindAndValue)
{
    model.append(tenFiles());
    // The cases show that the empty kind and value match every file, and extension matching
    // ignores case without prefix matches. Path groups take in subfolders by whole segments:
    // DCIM/Camera holds Camera/2020 but not CameraRoll. Paths match case-sensitively, a trailing
    // slash matches nothing, and an unknown kind counts 0.
    const struct {
        const char* kind;
        const char* value;
        int count;
    } cases[] = {
        {"", "", 10},
        {"category", "图片", 6},
        {"category", "视频", 2},
        {"category", "音频", 2},
        {"category", "文档", 0},
        {"extension", "jpg", 5},
        {"extension", "JPG", 5},
        {"extension", "Mp3", 1},
        {"extension", "mp", 0},
        {"deleted", "1", 3},
        {"deleted", "0", 7},
        {"deleted", "", 0},
        {"path", "DCIM", 4},
        {"path", "DCIM/Camera", 3},
        {"path", "DCIM/CameraRoll", 1},
        {"path", "DCIM/Camera/2020", 1},
        {"path", "A", 4},
        {"path", "A/B", 2},
        {"path", "A/BC", 1},
        {"path", "A/B/C", 1},
        {"path", "a", 0},
        {"path", "A/", 0},
        {"folder", "A", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.groupCount(Q(c.kind), Q(c.value)), c.count) << c.kind << " " << c.value;
    expectConsistent(model);
}

TEST_F(FileModelTest, GroupCheckStatesFollowTheSelection)
{
    // An empty model reports the all-files group as unchecked, and selectAll on it announces
    // nothing.
    EXPECT_EQ(model.groupCheckState("", ""), 0);
    model.selectAll(true);
    EXPECT_TRUE(events.take().isEmpty());

    model.append(tenFiles());
    events.take();
    model.toggle(106); // A/B
    // One toggle gives a single-row change with role 266, then selection, groups and summary.
    EXPECT_EQ(events.take(), (QStringList{"changed 6-6 266", "selection", "groups", "summary"}));
    // A/B is partial because A/B/C's file 109 is also a member and is unselected; A/BC is a
    // separate group, not a member of A/B.
    EXPECT_EQ(model.groupCheckState("path", "A/B"), 1);
    EXPECT_EQ(model.groupCheckState("path", "A/B/C"), 0);
    EXPECT_EQ(model.groupCheckState("path", "A/BC"), 0);
    EXPECT_EQ(model.groupCheckState("", ""), 1);

    model.selectGroup("path", "A/B", true);
    // Only row 9 (id 109) changes, because 106 was already selected.
    EXPECT_EQ(events.take(), (QStringList{"changed 9-9 266", "selection", "groups", "summary"}));
    EXPECT_EQ(model.groupCheckState("path", "A/B"), 2);
    EXPECT_EQ(model.groupCheckState("path", "A"), 1);
    model.selectGroup("path", "A/B", true); // all selected already
    EXPECT_TRUE(events.take().isEmpty());

    // Deselecting a group deselects its members in every other group too.
    model.selectGroup("extension", "JPG", true);
    // The jpg rows are 0, 1, 6, 7 and 8. Row 6 is already selected, so the changed rows 0, 1, 7
    // and 8 are announced as one span, 0-8.
    EXPECT_EQ(events.take().first(), "changed 0-8 266");
    EXPECT_EQ(model.groupCheckState("path", "DCIM/Camera"), 1);
    model.selectGroup("path", "DCIM", false);
    // Deselecting DCIM clears 100 and 101 but leaves 106-108, so jpg stays partial; deleted "1"
    // stays partial through 108.
    EXPECT_EQ(model.groupCheckState("extension", "jpg"), 1);
    EXPECT_EQ(model.groupCheckState("deleted", "1"), 1);
    EXPECT_EQ(model.groupCheckState("path", "DCIM/Camera"), 0);
    expectConsistent(model);

    model.selectGroup("deleted", "1", false);
    model.selectGroup("deleted", "0", false);
    EXPECT_EQ(model.groupCheckState("", ""), 0);
    EXPECT_EQ(model.selectedCount(), 0);
    model.selectGroup("deleted", "1", false); // nothing selected there
    model.selectGroup("path", "Nowhere", true);
    // The three calls that changed something each gave one dataChanged; the two no-op calls gave
    // none.
    EXPECT_EQ(events.take().filter("changed").size(), 3);

    // A group as large as the model goes the select-all way: one change of every row.
    model.selectGroup("", "", true);
    EXPECT_EQ(events.take().first(), "changed 0-9 266");
    EXPECT_EQ(model.groupCheckState("", ""), 2);
    EXPECT_EQ(model.groupCheckState("category", "视频"), 2);
    // The sum of all ten sizes, since every file is now selected.
    EXPECT_EQ(model.selectedSize(), recovery::formatBytes(1000 + 2000 + 30000 + 400 + 5000 + 6000 + 7 + 8 + 9 + 10));
    model.selectAll(false);
    EXPECT_EQ(model.groupCheckState("category", "视频"), 0);
    expectConsistent(model);
}

TEST_F(FileModelTest, SelectedIdsComeOutSorted)
{
    FileBatch batch;
    for (int i = 0; i < 300; ++i)
        batch.append(foundFile((i * 7919) % 1000, "P", QStringLiteral("f%1.jpg").arg(i)));
    model.append(batch);
    model.selectAll(true);
    model.selectAll(false);
    // Toggles rows 299, 296, … 2, which is 100 files in falling row order; the ids must still come
    // out sorted.
    for (int i = 299; i >= 0; i -= 3)
        model.toggle(batch.at(i).id);
    const QList<int> ids = model.selectedIds();
    EXPECT_EQ(ids.size(), 100);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST_F(FileModelTest, RefreshRemovesOutOfScopeRowsHighestRunFirst)
{
    model.append(tenFiles());
    model.toggle(103);
    model.toggle(105);
    events.take();
    events.takeDeltas();

    // Every id keeps answering its row while the removals are announced.
    int checks = 0;
    // Runs on every removal announcement and checks that the id-to-row index already matches the
    // rows left.
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.rowOf(model.fileAt(row).id), row);
            ++checks;
        }
    });
    FileBatch batch;
    // Id 109 appears twice, yet its row is removed only once.
    for (int id : {105, 109, 103, 104, 109}) {
        RecoveredFile file = tenFiles().at(id - 100);
        file.category = Q("文档");
        batch.append(file);
    }
    model.refresh(batch);
    // Row 9 goes first, then the run 3-5 (ids 103-105). Removing from the top keeps lower row
    // numbers valid for the later announcements.
    EXPECT_EQ(events.take(),
              (QStringList{"removed 9-9", "removed 3-5", "paths", "count", "selection", "groups", "summary"}));
    // Nine rows remain after the first removal and six after the second.
    EXPECT_EQ(checks, 9 + 6);
    EXPECT_EQ(events.takeDeltas(),
              (std::map<QString, int>{{"A/B/C", -1}, {"DCIM/CameraRoll", -1}, {"Music", -1}, {"Music/Live", -1}}));
    EXPECT_EQ(model.count(), 6);
    // Both selected files, 103 and 105, were among those removed.
    EXPECT_EQ(model.selectedCount(), 0);
    EXPECT_EQ(model.selectedBytes(), 0u);
    EXPECT_EQ(model.groupCount("path", "Music"), 0);
    EXPECT_EQ(model.groupCount("extension", "wav"), 0);
    EXPECT_EQ(model.groupCount("path", "A/B"), 1);
    // 106 moves from row 6 to row 3 once rows 3-5 are gone.
    EXPECT_EQ(model.rowOf(106), 3);
    expectConsistent(model);
}

TEST_F(FileModelTest, RefreshRemovesManyScatteredRows)
{
    FileBatch batch;
    for (int id = 0; id < 300; ++id)
        batch.append(foundFile(id, QStringLiteral("D%1/E%2").arg(id % 7).arg(id % 3), QStringLiteral("f%1.jpg").arg(id),
                               quint64(id) + 1, id % 2 == 0));
    model.append(batch);
    model.selectGroup("deleted", "1", true);
    FileBatch gone;
    for (int id = 0; id < 300; ++id) {
        // Removes ids that are multiples of 3 or 11, plus every id above 290.
        if (id % 3 == 0 || id % 11 == 0 || id > 290) {
            gone.append(batch.at(id));
            gone.last().category = Q("其他");
        }
    }
    events.take();
    model.refresh(gone);
    const QStringList removals = events.take().filter("removed");
    // The first announced run is the top block, ids 291-299. The last is row 0, because id 0 is a
    // multiple of 3.
    EXPECT_EQ(removals.first(), "removed 291-299");
    EXPECT_EQ(removals.last(), "removed 0-0");
    EXPECT_EQ(model.count(), 300 - int(gone.size()));
    for (const RecoveredFile& file : std::as_const(gone))
        EXPECT_EQ(model.rowOf(file.id), -1);
    expectConsistent(model);

    // The survivors can still be refreshed, selected and removed.
    model.append({foundFile(1000, "D0", "late.mp4")});
    model.selectAll(true);
    // Ids 1 and 2 survived the first refresh, so this removes two live rows from the front while
    // the late file stays last.
    gone = {batch.at(1), batch.at(2)};
    for (RecoveredFile& file : gone)
        file.category = Q("其他");
    model.refresh(gone);
    expectConsistent(model);
    EXPECT_EQ(model.fileAt(model.count() - 1).id, 1000);
}

// The controller grows the indexes ahead of the files of its queue, between
// slices: the steps end, announce nothing, and the model holds and answers
// the same as one that grew by itself, across storage chunks and after
// scattered removals shrink it again.
TEST_F(FileModelTest, GrowingAheadLeavesWhatTheModelHoldsAlone)
{
    FileBatch all;
    for (int id = 0; id < 6000; ++id)
        all.append(foundFile(id * 7, QStringLiteral("D%1/E%2").arg(id % 3).arg(id % 40),
                             QStringLiteral("f%1.jpg").arg(id), quint64(id) + 1, id % 4 == 0));
    FileModel plain;
    plain.append(all);
    events.take();
    int steps = 0;
    for (qsizetype first = 0; first < all.size(); first += 700) {
        // reserveStep takes the number of files still to come and returns true while it has more
        // to do; the 100-step bound keeps a stuck loop from running forever.
        for (int step = 0; model.reserveStep(all.size() - first); ++step) {
            ASSERT_LT(step, 100);
            ++steps;
        }
        EXPECT_EQ(events.take(), QStringList());
        model.append(all.mid(first, 700));
        events.take();
    }
    EXPECT_GT(steps, 0);
    ASSERT_EQ(model.count(), plain.count());
    for (int row = 0; row < model.count(); ++row)
        ASSERT_EQ(model.fileAt(row).id, plain.fileAt(row).id) << row;
    model.selectGroup("deleted", "1", true);
    expectConsistent(model);

    FileBatch gone;
    for (int id = 0; id < 6000; ++id) {
        // The survivors have id % 5 == 1 and id ≤ 5000: 1, 6, … 4996, which is 1000 files.
        if (id % 5 != 1 || id > 5000) {
            gone.append(all.at(id));
            gone.last().category = Q("其他");
        }
    }
    model.refresh(gone);
    EXPECT_EQ(model.count(), 1000);
    expectConsistent(model);
    // File ids are multiples of 7, so id 1 is new and lands in the last row.
    model.append({foundFile(1, "D0", "late.mp4")});
    EXPECT_EQ(model.fileAt(model.count() - 1).id, 1);
    expectConsistent(model);
}

TEST_F(FileModelTest, RefreshUpdatesChangedRecordsInCoalescedRuns)
{
    FileBatch files = tenFiles();
    model.append(files);
    model.toggle(101);
    events.take();
    events.takeDeltas();

    FileBatch batch = files;
    batch[0].thumbnail = "image://thumb/100"; // thumbnail only
    batch[1].bytes = 2500;                    // size of a selected file
    batch[2].bytes = 1;                       // size of an unselected file
    batch[4].extension = "Mp3";               // letter case only
    batch[5].extension = "Mp3";               // another extension group, same category
    batch[6].path = "A/BC";                   // moves to another folder
    batch[8].name = "renamed.jpg";
    batch[9].deleted = true;
    model.refresh(batch);
    // The unchanged rows 3 and 7 split the runs. Neighbours with the same role list merge (1-2,
    // 4-5), and row 6 stays apart because its roles differ. Row 4's case-only extension change is
    // still reported. There is no count text, because no row was added or removed.
    EXPECT_EQ(events.take(), (QStringList{
                                 "changed 0-0 265",
                                 "changed 1-2 262,263",
                                 "changed 4-5 260,268",
                                 "changed 6-6 259,268",
                                 "changed 8-8 258,268",
                                 "changed 9-9 267,268",
                                 "paths",
                                 "selection",
                                 "groups",
                                 "summary",
                             }));
    // Only the folder move of row 6 changes the path deltas.
    EXPECT_EQ(events.takeDeltas(), (std::map<QString, int>{{"A/B", -1}, {"A/BC", 1}}));
    EXPECT_EQ(model.fileAt(0).thumbnail, "image://thumb/100");
    // 101 is the only selected file, now at its new size of 2500.
    EXPECT_EQ(model.selectedBytes(), 2500u);
    EXPECT_EQ(model.groupCount("extension", "mp3"), 2);
    EXPECT_EQ(model.groupCount("extension", "wav"), 0);
    EXPECT_EQ(model.groupCount("path", "A/BC"), 2);
    expectConsistent(model);

    // An empty thumbnail keeps the stored one; the same records change nothing.
    batch[0].thumbnail.clear();
    model.refresh(batch);
    EXPECT_TRUE(events.take().isEmpty());
    EXPECT_EQ(model.fileAt(0).thumbnail, "image://thumb/100");

    // A size change alone is no change of groups.
    batch[1].bytes = 3000;
    model.refresh({batch[1]});
    // The selected file's size changed, so selection and summary are announced but not groups.
    EXPECT_EQ(events.take(), (QStringList{"changed 1-1 262,263", "selection", "summary"}));
}

TEST_F(FileModelTest, RefreshAppendsNewFiles)
{
    model.append(tenFiles().mid(0, 5));
    events.take();
    FileBatch batch = tenFiles();
    batch[0].name = "first.jpg";
    model.refresh(batch);
    EXPECT_EQ(events.take(),
              (QStringList{"inserted 5-9", "paths", "count", "groups", "summary", "changed 0-0 258,268", "summary"}));
    expectConsistent(model);
}

TEST_F(FileModelTest, RecordMapAndThumbnails)
{
    model.append(tenFiles());
    model.toggle(104);
    // An unknown id gives an empty map.
    EXPECT_TRUE(model.get(42).isEmpty());
    const QVariantMap map = model.get(104);
    EXPECT_EQ(map.size(), 12);
    EXPECT_EQ(map.value("fileId").toInt(), 104);
    EXPECT_EQ(map.value("fileName").toString(), "song.MP3");
    EXPECT_EQ(map.value("filePath").toString(), "Music");
    // The extension comes out lower case although the file name has MP3.
    EXPECT_EQ(map.value("extension").toString(), "mp3");
    EXPECT_EQ(map.value("category").toString(), Q("音频"));
    EXPECT_EQ(map.value("bytes").toULongLong(), 5000u);
    EXPECT_EQ(map.value("sizeText").toString(), recovery::formatBytes(5000));
    EXPECT_EQ(map.value("modified").toString(), "3-14-2021");
    EXPECT_EQ(map.value("thumbnail").toString(), "");
    EXPECT_TRUE(map.value("chosen").toBool());
    EXPECT_TRUE(map.value("deleted").toBool());
    // For this file, filterMetadata equals the file name.
    EXPECT_EQ(map.value("filterMetadata").toString(), "song.MP3");

    events.take();
    model.setThumbnail(104, "image://thumb/104");
    model.setThumbnail(104, "image://thumb/104");
    model.setThumbnail(42, "image://thumb/42");
    // Setting the same thumbnail again, or one for an unknown id, announces nothing.
    EXPECT_EQ(events.take(), (QStringList{"changed 4-4 265"}));
    // Unlike refresh, setThumbnail with an empty text clears the stored thumbnail.
    model.setThumbnail(104, "");
    EXPECT_EQ(model.get(104).value("thumbnail").toString(), "");

    // A row past the end, DisplayRole and an invalid index all give an invalid variant; rows have
    // no children.
    EXPECT_FALSE(model.data(model.index(10), FileModel::FileIdRole).isValid());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), FileModel::FileIdRole).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0);
}

} // namespace
