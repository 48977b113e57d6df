/*
 * Tests the folder model that the results page's folder tree reads. Callers feed it per-path count
 * deltas through addPaths; they pile up unseen until flush() or a single-shot 150 ms timer applies
 * them, creating every ancestor of a path and reporting changes as row signals. The fixture logs
 * those signals as short strings, so each test can compare the exact sequence a flush produced.
 * The last tests run FolderList, the sorted view over the model, and its pathLess ordering, alone
 * and fed from a FileModel.
 */
#include "backend/DirectoryModel.h"
#include "backend/FileModel.h"
#include "tests/support/ModelChecker.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"

#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using recovery::DirectoryModel;
using recovery::FileModel;
using testsupport::foundFile;
using testsupport::Q;

// One folder row as read through the model's roles; the defaulted == lets whole maps of rows be
// compared, and PrintTo names a failing one.
struct Row {
    QString label;
    QString path;
    qint64 depth;
    int count;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.path.toStdString() << " (" << row.label.toStdString() << ", " << row.depth << ", " << row.count << ")";
}

// The rows of a model by path, as the folder tree reads them.
std::map<QString, Row> rowsOf(const QAbstractItemModel& model)
{
    std::map<QString, Row> rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex at = model.index(r, 0);
        const Row row{at.data(DirectoryModel::LabelRole).toString(), at.data(DirectoryModel::PathRole).toString(),
                      at.data(DirectoryModel::DepthRole).toLongLong(), at.data(DirectoryModel::CountRole).toInt()};
        // emplace keeps the first row for a path and returns false on a repeat, so a model showing
        // one folder twice fails here.
        EXPECT_TRUE(rows.emplace(row.path, row).second) << row.path.toStdString();
    }
    return rows;
}

// Keeps row order, which rowsOf loses by keying on path.
QStringList pathsInOrder(const QAbstractItemModel& model)
{
    QStringList paths;
    for (int r = 0; r < model.rowCount(); ++r)
        paths << model.index(r, 0).data(DirectoryModel::PathRole).toString();
    return paths;
}

class DirectoryModelTest : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&folders, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            events << QStringLiteral("inserted %1-%2").arg(first).arg(last);
        });
        QObject::connect(&folders, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            events << QStringLiteral("removed %1-%2").arg(first).arg(last);
        });
        QObject::connect(&folders, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                             // Only the count of a row may change in place; any other role
                             // reported here fails the test.
                             EXPECT_EQ(roles, QList<int>{DirectoryModel::CountRole});
                             events << QStringLiteral("changed %1-%2").arg(from.row()).arg(to.row());
                         });
        QObject::connect(&folders, &QAbstractItemModel::modelReset, [this] { events << "reset"; });
    }

    // Hands back the log and empties it, so each check sees only what happened since the previous
    // take.
    QStringList takeEvents() { return std::exchange(events, {}); }
    // The first QTimer child of the model, inspected to tell whether a flush is pending.
    QTimer* timer() { return folders.findChild<QTimer*>(); }
    // -1 when the path has no row.
    int rowOfPath(const QString& path) { return int(pathsInOrder(folders).indexOf(path)); }

    DirectoryModel folders;
    // Declared after folders, so the model exists when the checker is given its address.
    testsupport::ModelChecker checker{&folders};
    QStringList events;
};

TEST_F(DirectoryModelTest, CountsFoldersAndTheirAncestors)
{
    folders.addPaths({{"DCIM/100CANON", 3}});
    // Deltas stay pending until a flush.
    EXPECT_EQ(folders.rowCount(), 0);
    folders.flush();
    EXPECT_EQ(takeEvents(), (QStringList{"inserted 0-1"}));
    EXPECT_EQ(rowsOf(folders), (std::map<QString, Row>{{"DCIM", {"DCIM", "DCIM", 0, 3}},
                                                       {"DCIM/100CANON", {"100CANON", "DCIM/100CANON", 1, 3}}}));

    folders.addPaths({{"DCIM", 1}});
    folders.flush();
    EXPECT_EQ(takeEvents(), (QStringList{QStringLiteral("changed %1-%1").arg(rowOfPath("DCIM"))}));
    EXPECT_EQ(rowsOf(folders).at("DCIM").count, 4);

    // The order of the two rows is the order of the flush's pending table.
    const QStringList expected =
        rowOfPath("DCIM") == 0 ? QStringList{"removed 1-1", "changed 0-0"} : QStringList{"changed 1-1", "removed 0-0"};
    // 100CANON drops from 3 to 0 and loses its row, while DCIM drops from 4 to 1; the lower row's
    // event comes first.
    folders.addPaths({{"DCIM/100CANON", -3}});
    folders.flush();
    EXPECT_EQ(takeEvents(), expected);
    EXPECT_EQ(rowsOf(folders), (std::map<QString, Row>{{"DCIM", {"DCIM", "DCIM", 0, 1}}}));
}

TEST_F(DirectoryModelTest, FlushReportsChangesInRunsFromTheBottom)
{
    // Rows in a known order: one flush per new folder.
    for (const char* path : {"a", "b", "c", "d", "e", "f"}) {
        folders.addPaths({{path, 2}});
        folders.flush();
    }
    takeEvents();
    // With a..f on rows 0..5 at count 2: a, d and e reach 0, b, c and f rise to 3, and g is new.
    // The new row is appended first, then changes and removals follow from the bottom up, adjacent
    // rows merged into one run, so row numbers not yet reported stay valid.
    folders.addPaths({{"a", -2}, {"b", 1}, {"c", 1}, {"d", -2}, {"e", -2}, {"f", 1}, {"g", 1}});
    folders.flush();
    EXPECT_EQ(takeEvents(), (QStringList{"inserted 6-6", "changed 5-5", "removed 3-4", "changed 1-2", "removed 0-0"}));
    EXPECT_EQ(pathsInOrder(folders), (QStringList{"b", "c", "f", "g"}));
    EXPECT_EQ(rowsOf(folders).at("b").count, 3);
}

TEST_F(DirectoryModelTest, IgnoresWhatCannotBeAFolder)
{
    // Empty segments from leading, trailing or doubled slashes are dropped, giving a and a/b.
    folders.addPaths({{"/a//b/", 1}});
    folders.flush();
    EXPECT_EQ(rowsOf(folders), (std::map<QString, Row>{{"a", {"a", "a", 0, 1}}, {"a/b", {"b", "a/b", 1, 1}}}));

    takeEvents();
    // A zero delta and paths with no segments neither start the timer nor produce events.
    folders.addPaths({{"a", 0}, {"", 4}, {"/", 2}, {"//", -1}});
    EXPECT_FALSE(timer()->isActive());
    folders.flush();
    EXPECT_TRUE(takeEvents().isEmpty());

    // Gained and lost within one window: nothing to show.
    folders.addPaths({{"x/y", 2}});
    // The two deltas net to zero: the timer still runs, but its flush shows nothing and stops it.
    folders.addPaths({{"x/y", -2}});
    EXPECT_TRUE(timer()->isActive());
    folders.flush();
    EXPECT_TRUE(takeEvents().isEmpty());
    EXPECT_FALSE(timer()->isActive());
}

TEST_F(DirectoryModelTest, AStrayDecreaseDoesNotHideTheFolderLater)
{
    folders.addPaths({{"Lost/Deep", -1}});
    folders.flush();
    EXPECT_EQ(folders.rowCount(), 0);
    // The earlier -1 left no negative balance behind; otherwise this +1 would give a count of 0
    // and no row.
    folders.addPaths({{"Lost/Deep", 1}});
    folders.flush();
    EXPECT_EQ(rowsOf(folders),
              (std::map<QString, Row>{{"Lost", {"Lost", "Lost", 0, 1}}, {"Lost/Deep", {"Deep", "Lost/Deep", 1, 1}}}));
}

TEST_F(DirectoryModelTest, FlushesOnAFixedDeadline)
{
    folders.addPaths({{"a", 1}});
    ASSERT_TRUE(timer()->isActive());
    EXPECT_EQ(timer()->interval(), 150);
    EXPECT_TRUE(timer()->isSingleShot());
    QThread::msleep(60);
    // About 90 ms remain here; a restart by this second delta would show nearly 150.
    folders.addPaths({{"b", 1}});
    // A restarted timer would have about 150 ms left again.
    EXPECT_LE(timer()->remainingTime(), 130);
    EXPECT_EQ(folders.rowCount(), 0);
    // qWaitFor runs the event loop, so the timer's own flush applies both rows in one insert.
    EXPECT_TRUE(QTest::qWaitFor([this] { return folders.rowCount() == 2; }, 5000));
    EXPECT_EQ(takeEvents(), (QStringList{"inserted 0-1"}));
    EXPECT_FALSE(timer()->isActive());

    // Flushing at once: the deltas apply now and the timer stops.
    folders.addPaths({{"c", 1}});
    folders.flush();
    EXPECT_EQ(folders.rowCount(), 3);
    EXPECT_FALSE(timer()->isActive());
    // Nothing is pending, so this second flush adds no event.
    folders.flush();
    EXPECT_EQ(takeEvents(), (QStringList{"inserted 2-2"}));
}

TEST_F(DirectoryModelTest, ClearDropsPendingChanges)
{
    folders.addPaths({{"a", 1}});
    folders.flush();
    folders.addPaths({{"b", 1}});
    takeEvents();
    // Only a reset is reported, and the pending b is dropped with the stopped timer.
    folders.clear();
    EXPECT_EQ(takeEvents(), (QStringList{"reset"}));
    EXPECT_FALSE(timer()->isActive());
    EXPECT_EQ(folders.rowCount(), 0);
    folders.flush();
    EXPECT_TRUE(takeEvents().isEmpty());
}

TEST_F(DirectoryModelTest, DeepFoldersAndBadIndexes)
{
    folders.addPaths({{"1/2/3/4/5/6/7/8/9/10/11/12", 1}});
    folders.flush();
    const auto rows = rowsOf(folders);
    ASSERT_EQ(rows.size(), 12u);
    std::set<qint64> depths;
    for (const auto& [path, row] : rows) {
        EXPECT_EQ(row.count, 1);
        EXPECT_EQ(row.depth, path.count('/'));
        depths.insert(row.depth);
    }
    EXPECT_EQ(depths.size(), 12u);
    EXPECT_EQ(*depths.rbegin(), 11);

    // A row has no children: the model is a flat list that carries depth as a role.
    EXPECT_EQ(folders.rowCount(folders.index(0)), 0);
    // A role past CountRole, a row past the end and an invalid index all yield an invalid value.
    EXPECT_FALSE(folders.data(folders.index(0), DirectoryModel::CountRole + 1).isValid());
    EXPECT_FALSE(folders.data(folders.index(12), DirectoryModel::PathRole).isValid());
    EXPECT_FALSE(folders.data(QModelIndex(), DirectoryModel::PathRole).isValid());
    EXPECT_EQ(folders.roleNames().value(DirectoryModel::DepthRole), "depth");
}

// The controller's wiring: found-file model -> folder model -> sorted view.
TEST(DirectoryNavigation, FollowsTheFoundFilesInPathOrder)
{
    FileModel files;
    DirectoryModel folders;
    recovery::FolderList navigation(&folders);
    QObject::connect(&files, &FileModel::pathsChanged, &folders, &DirectoryModel::addPaths);
    QObject::connect(&files, &QAbstractItemModel::modelReset, &folders, &DirectoryModel::clear);
    testsupport::ModelChecker checkFolders(&folders);
    testsupport::ModelChecker checkNavigation(&navigation);

    // A non-ASCII folder name, expected to sort after the ASCII ones.
    const QString lost = Q("丢失路径");
    files.append({foundFile(1, "a/x", "1.jpg"), foundFile(2, "a1", "2.jpg"), foundFile(3, "B", "3.jpg"),
                  foundFile(4, lost, "4.jpg")});
    folders.flush();
    files.append({foundFile(5, "a-b", "5.jpg"), foundFile(6, "a", "6.jpg"), foundFile(7, "9", "7.jpg"),
                  foundFile(8, "a/x", "8.jpg")});
    folders.flush();
    // a/x comes before a-b although '-' sorts before '/', because a folder's subfolders follow it
    // directly; "a" counts 3: two files in a/x and one in a.
    EXPECT_EQ(pathsInOrder(navigation), (QStringList{"9", "B", "a", "a/x", "a-b", "a1", lost}));
    EXPECT_EQ(rowsOf(navigation).at("a").count, 3);
    EXPECT_EQ(rowsOf(navigation).at(lost), (Row{lost, lost, 0, 1}));

    // Files leaving through a refresh take their folders with them.
    recovery::FileBatch gone{foundFile(1, "a/x", "1.jpg"), foundFile(8, "a/x", "8.jpg"), foundFile(3, "B", "3.jpg")};
    // The refreshed copies carry another category; afterwards a/x and B are gone and a drops to 1.
    for (auto& file : gone)
        file.category = Q("文档");
    files.refresh(gone);
    folders.flush();
    EXPECT_EQ(pathsInOrder(navigation), (QStringList{"9", "a", "a-b", "a1", lost}));
    EXPECT_EQ(rowsOf(navigation).at("a").count, 1);

    // clear resets the file model, whose reset clears the folders at once, with no flush.
    files.clear();
    EXPECT_EQ(navigation.rowCount(), 0);
}

} // namespace

// Every folder is followed by the folders below it before any sibling whose
// name merely starts the same, also for folders that arrive later.
TEST_F(DirectoryModelTest, FolderListKeepsEachFolderAboveItsOwnSubfolders)
{
    recovery::FolderList list(&folders);
    testsupport::ModelChecker checkList(&list);
    folders.addPaths({{Q("Photos-old"), 1}, {Q("Photos"), 1}, {Q("Photos 2019"), 1}, {Q("Photos/Beach"), 1}});
    folders.flush();
    // Beach follows Photos before the siblings, although space and '-' sort before '/'.
    EXPECT_EQ(pathsInOrder(list), (QStringList{"Photos", "Photos/Beach", "Photos 2019", "Photos-old"}));
    // Photos.bak/Beach also creates Photos.bak, which sorts after Photos-old since '.' follows
    // '-'.
    folders.addPaths({{Q("Photos/Beach/x"), 1}, {Q("Photos/A"), 1}, {Q("Photos.bak/Beach"), 1}, {Q("P"), 1}});
    folders.flush();
    EXPECT_EQ(pathsInOrder(list), (QStringList{"P", "Photos", "Photos/A", "Photos/Beach", "Photos/Beach/x",
                                               "Photos 2019", "Photos-old", "Photos.bak", "Photos.bak/Beach"}));

    const struct {
        const char* left;
        const char* right;
        bool less;
    } cases[] = {{"a", "a/x", true}, {"a/x", "a-b", true}, {"a-b", "a/x", false}, {"a/x", "a", false},
                 {"B", "a", true},   {"a", "a", false},    {"", "a", true},       {"a/b", "a/b/c", true}};
    for (const auto& c : cases)
        EXPECT_EQ(recovery::FolderList::pathLess(Q(c.left), Q(c.right)), c.less) << c.left << " " << c.right;
}
