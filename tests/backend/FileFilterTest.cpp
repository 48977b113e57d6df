#include "backend/FileFilter.h"
#include "tests/support/ModelChecker.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecoveredFiles.h"

#include <QIdentityProxyModel>
#include <QPersistentModelIndex>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

using recovery::FileBatch;
using recovery::FileFilter;
using recovery::FileModel;
using recovery::RecoveredFile;
using testsupport::foundFile;
using testsupport::Q;

FileBatch sixFiles()
{
    return {
        foundFile(1, "A/B", "Photo.JPG", 300),   foundFile(2, "A/B/C", "clip.mp4", 100, true),
        foundFile(3, "A/BC", "photo.png", 200),  foundFile(4, "A", "Song.mp3", 50, true),
        foundFile(5, "DCIM", "photo2.jpg", 300), foundFile(6, "DCIM2", "zeta.jpeg", 10),
    };
}

QList<int> shownIds(const FileFilter& view)
{
    QList<int> ids;
    for (int row = 0; row < view.count(); ++row)
        ids.append(view.idAt(row));
    return ids;
}

class FileFilterTest : public testing::Test {
protected:
    void SetUp() override
    {
        files.append(sixFiles());
        view.setSourceModel(&files);
        QObject::connect(&view, &QAbstractItemModel::modelReset, [this] { events << "reset"; });
        QObject::connect(&view, &QAbstractItemModel::layoutChanged, [this] { events << "layout"; });
        QObject::connect(&view, &FileFilter::countChanged, [this] { events << "count"; });
        QObject::connect(&view, &FileFilter::filterChanged, [this] { events << "filter"; });
    }

    QStringList takeEvents() { return std::exchange(events, {}); }

    FileModel files;
    FileFilter view;
    testsupport::ModelChecker checker{&view};
    QStringList events;
};

struct FilterCase {
    const char* kind;
    const char* value;
    const char* query;
    QList<int> ids;
};

const FilterCase kFilterCases[] = {
    {"", "", "", {1, 2, 3, 4, 5, 6}},
    {"category", "图片", "", {1, 3, 5, 6}},
    {"category", "视频", "", {2}},
    {"category", "Video", "", {}},
    {"extension", "JPG", "", {1, 5}},
    {"extension", "jpg", "", {1, 5}},
    {"extension", "jpeg", "", {6}},
    {"deleted", "1", "", {2, 4}},
    {"deleted", "0", "", {1, 3, 5, 6}},
    {"deleted", "", "", {1, 3, 5, 6}},
    {"path", "A/B", "", {1, 2}},
    {"path", "A", "", {1, 2, 3, 4}},
    {"path", "A/BC", "", {3}},
    {"path", "DCIM", "", {5}},
    {"path", "a/b", "", {}},
    {"folder", "A", "", {1, 2, 3, 4, 5, 6}},
    {"", "", "PHOTO", {1, 3, 5}},
    {"", "", "o.j", {1}},
    {"path", "A/B", "photo", {1}},
    {"category", "音频", "xyz", {}},
};

TEST_F(FileFilterTest, GroupsAndSearch)
{
    for (const FilterCase& c : kFilterCases) {
        view.filter(Q(c.kind), Q(c.value));
        view.search(Q(c.query));
        EXPECT_EQ(shownIds(view), c.ids) << c.kind << " " << c.value << " " << c.query;
        for (int id = 1; id <= 6; ++id)
            EXPECT_EQ(view.acceptsId(id), c.ids.contains(id)) << c.kind << " " << c.value << " " << id;
    }
}

// The search matches as QString::contains does without case, also where a
// name's non-ASCII letters fold to ASCII ones, or the query is not ASCII.
TEST(FileFilterSearch, FoldsLikeQString)
{
    FileModel files;
    files.append({foundFile(1, "A", QStringLiteral("\u212Aodak.jpg"), 1), foundFile(2, "A", "kodak.JPG", 1),
                  foundFile(3, "A", QStringLiteral("Stra\u00DFe.png"), 1), foundFile(4, "A", QStringLiteral("STRA\u00DFE.png"), 1),
                  foundFile(5, "A", QStringLiteral("ca\u017Fe.png"), 1)});
    FileFilter view;
    view.setSourceModel(&files);
    const struct {
        QString query;
        QList<int> ids;
    } cases[] = {
        {"KODAK", {1, 2}}, {"k", {1, 2}}, {QStringLiteral("\u00DF"), {3, 4}}, {"strasse", {}}, {"SE", {5}},
        {"a.j", {}}, {"k.jpg", {1, 2}}, {QStringLiteral("\u212A"), {1, 2}},
    };
    for (const auto& c : cases) {
        view.search(c.query);
        QList<int> expected;
        for (int row = 0; row < files.rowCount(); ++row) {
            if (files.fileAt(row).name.contains(c.query, Qt::CaseInsensitive))
                expected.append(files.fileAt(row).id);
        }
        EXPECT_EQ(shownIds(view), expected) << qPrintable(c.query);
        EXPECT_EQ(shownIds(view), c.ids) << qPrintable(c.query);
    }
}

// Names are matched through folded copies where the id allows one: renames
// that keep the length, names set before and after the view follows the
// model, ids no table holds and names with other characters all match as
// their current text does.
TEST(FileFilterSearch, MatchesEveryNameAsItIsNow)
{
    FileModel files;
    files.append({foundFile(0, "A", "abc.jpg", 1), foundFile(-5, "A", "ABX.jpg", 1)});
    FileFilter view;
    view.setSourceModel(&files);
    files.append({foundFile(1 << 24, "A", "xabc.png", 1), foundFile(7, "A", QStringLiteral("éabc.png"), 1),
                  foundFile(3, "A", "other.mp4", 1)});
    RecoveredFile renamed = files.fileAt(0);
    renamed.name = "xyz.jpg";
    const struct {
        QString query;
        QList<int> before, after;
    } cases[] = {
        {"ABC", {0, 1 << 24, 7}, {1 << 24, 7}},
        {"xyz", {}, {0}},
        {"ab", {0, -5, 1 << 24, 7}, {-5, 1 << 24, 7}},
        {".PNG", {1 << 24, 7}, {1 << 24, 7}},
    };
    for (const bool afterRename : {false, true}) {
        if (afterRename)
            files.refresh({renamed});
        for (const auto& c : cases) {
            view.search(c.query);
            EXPECT_EQ(shownIds(view), afterRename ? c.after : c.before) << qPrintable(c.query) << afterRename;
            view.search("");
        }
    }
}

TEST_F(FileFilterTest, SourceWithoutRecordsIsFilteredThroughItsRoles)
{
    // Any other source, even one that wraps the found-file model, goes through data().
    QIdentityProxyModel wrapper;
    wrapper.setSourceModel(&files);
    FileFilter other;
    other.setSourceModel(&wrapper);
    for (const FilterCase& c : kFilterCases) {
        other.filter(Q(c.kind), Q(c.value));
        other.search(Q(c.query));
        EXPECT_EQ(shownIds(other), c.ids) << c.kind << " " << c.value << " " << c.query;
    }
    other.filter("", "");
    other.search("");
    other.sortBy(1, false);
    EXPECT_EQ(shownIds(other), (QList<int>{6, 4, 2, 3, 1, 5}));
    EXPECT_FALSE(other.acceptsId(1));
}

TEST_F(FileFilterTest, ChangesAreOneResetAndOnlyWhenSomethingDiffers)
{
    view.filter("", "");
    view.search("");
    EXPECT_TRUE(takeEvents().isEmpty());

    // (countChanged is connected first, by the constructor.)
    view.filter("path", "A");
    EXPECT_EQ(takeEvents(), (QStringList{"count", "reset"}));
    view.filter("path", "A");
    EXPECT_TRUE(takeEvents().isEmpty());

    view.search("photo");
    EXPECT_EQ(takeEvents(), (QStringList{"count", "reset", "filter"}));
    view.search("photo");
    EXPECT_TRUE(takeEvents().isEmpty());
    EXPECT_EQ(view.property("query").toString(), "photo");

    // Writing the property only stores the text: the rows stay until the
    // next re-filter, but the focus check already sees the new text.
    view.setProperty("query", "song");
    EXPECT_EQ(takeEvents(), (QStringList{"filter"}));
    EXPECT_EQ(shownIds(view), (QList<int>{1, 3}));
    EXPECT_FALSE(view.acceptsId(1));
    EXPECT_TRUE(view.acceptsId(4));
    view.setProperty("query", "song");
    EXPECT_TRUE(takeEvents().isEmpty());

    view.sortBy(1, false);
    const QStringList sorted = takeEvents();
    EXPECT_TRUE(sorted.contains("layout"));
    EXPECT_FALSE(sorted.contains("filter"));
    view.sortBy(1, false);
    EXPECT_TRUE(takeEvents().isEmpty());
}

TEST_F(FileFilterTest, SortsByNameSizeAndExtension)
{
    const struct {
        int field;
        bool descending;
        QList<int> ids;
    } cases[] = {
        {0, false, {2, 1, 3, 5, 4, 6}}, {0, true, {6, 4, 5, 3, 1, 2}},
        {1, false, {6, 4, 2, 3, 1, 5}}, {1, true, {1, 5, 3, 2, 4, 6}}, // equal sizes keep the found order
        {2, false, {6, 1, 5, 4, 2, 3}}, {2, true, {3, 2, 4, 1, 5, 6}},
        {3, false, {2, 1, 3, 5, 4, 6}}, {-1, false, {2, 1, 3, 5, 4, 6}},
    };
    for (const auto& c : cases) {
        view.sortBy(c.field, c.descending);
        EXPECT_EQ(shownIds(view), c.ids) << c.field << " " << c.descending;
    }
    EXPECT_EQ(view.idAt(-1), -1);
    EXPECT_EQ(view.idAt(view.count()), -1);
}

TEST_F(FileFilterTest, SnapshotAndRestore)
{
    const QVariantMap initial = view.snapshot();
    EXPECT_EQ(initial,
              (QVariantMap{
                  {"kind", ""}, {"value", ""}, {"query", ""}, {"sorted", false}, {"field", 0}, {"descending", false}}));

    view.filter("path", "A");
    view.search("o");
    view.sortBy(2, true);
    const QVariantMap saved = view.snapshot();
    EXPECT_EQ(
        saved,
        (QVariantMap{
            {"kind", "path"}, {"value", "A"}, {"query", "o"}, {"sorted", true}, {"field", 2}, {"descending", true}}));
    const QList<int> shown = shownIds(view);

    FileFilter other;
    other.setSourceModel(&files);
    other.restore(saved);
    EXPECT_EQ(other.snapshot(), saved);
    EXPECT_EQ(shownIds(other), shown);

    const struct {
        QVariantMap snapshot;
        QVariantMap after;
        QList<int> ids;
    } cases[] = {
        // Fields above 2 mean the extension when restored.
        {{{"sorted", true}, {"field", 3}},
         {{"kind", ""}, {"value", ""}, {"query", ""}, {"sorted", true}, {"field", 2}, {"descending", false}},
         {6, 1, 5, 4, 2, 3}},
        {{{"sorted", true}, {"field", -4}, {"descending", true}},
         {{"kind", ""}, {"value", ""}, {"query", ""}, {"sorted", true}, {"field", 0}, {"descending", true}},
         {6, 4, 5, 3, 1, 2}},
        // Unsorted returns to the found order and keeps the last sort field.
        {{{"kind", "deleted"}, {"value", "0"}},
         {{"kind", "deleted"}, {"value", "0"}, {"query", ""}, {"sorted", false}, {"field", 0}, {"descending", false}},
         {1, 3, 5, 6}},
        // An unknown kind shows everything but keeps its value.
        {{{"kind", "folder"}, {"value", "X"}, {"query", "PHO"}},
         {{"kind", ""}, {"value", "X"}, {"query", "PHO"}, {"sorted", false}, {"field", 0}, {"descending", false}},
         {1, 3, 5}},
        {{}, initial, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        view.restore(c.snapshot);
        EXPECT_EQ(view.snapshot(), c.after);
        EXPECT_EQ(shownIds(view), c.ids);
    }

    view.sortBy(1, true);
    view.restore({{"sorted", false}});
    EXPECT_EQ(shownIds(view), (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(view.snapshot().value("sorted"), false);
    EXPECT_EQ(view.snapshot().value("field"), 1);
    EXPECT_EQ(view.snapshot().value("descending"), false);
}

TEST_F(FileFilterTest, FollowsItsSourceThroughEveryChange)
{
    testsupport::ModelChecker sourceChecker(&files);
    view.filter("category", Q("图片"));
    view.sortBy(0, false);
    EXPECT_EQ(shownIds(view), (QList<int>{1, 3, 5, 6}));

    files.append({foundFile(7, "A", "aaa.png"), foundFile(8, "A", "b.mp4"), foundFile(9, "B", "PHOTO1.gif")});
    EXPECT_EQ(shownIds(view), (QList<int>{7, 1, 3, 9, 5, 6}));

    // A rename moves the row; a category change out of the group drops it;
    // a file whose category leaves the scope leaves the model.
    FileBatch batch = sixFiles();
    batch[0].name = "zzz.jpg";
    batch[2].name = "pic.mov";
    batch[2].extension = "mov";
    batch[2].category = Q("视频");
    batch[4].category = Q("文档");
    files.refresh(batch);
    EXPECT_EQ(shownIds(view), (QList<int>{7, 9, 6, 1}));

    view.sortBy(1, true);
    view.filter("", "");
    view.search("a");
    EXPECT_EQ(shownIds(view), (QList<int>{7, 6}));
    files.selectAll(true);
    files.setThumbnail(7, "image://thumb/7");
    EXPECT_EQ(shownIds(view), (QList<int>{7, 6}));

    // A reset of the source empties the view and keeps the criteria.
    const QVariantMap criteria = view.snapshot();
    files.resetForCategories(recovery::fileCategories());
    EXPECT_EQ(view.count(), 0);
    EXPECT_EQ(view.snapshot(), criteria);
    EXPECT_FALSE(view.acceptsId(6));
    files.append(sixFiles());
    EXPECT_EQ(shownIds(view), (QList<int>{6}));
}

TEST_F(FileFilterTest, EqualKeysKeepTheFoundOrderThroughChanges)
{
    for (const bool descending : {false, true}) {
        view.sortBy(1, descending);
        FileBatch batch = sixFiles();
        batch[0].bytes = 100; // now equal to file 2, found after it
        batch[5].bytes = 100; // and file 6 equal to both, found last
        files.refresh(batch);
        EXPECT_EQ(shownIds(view), (descending ? QList<int>{5, 3, 1, 2, 6, 4} : QList<int>{4, 1, 2, 6, 3, 5}));
        files.append({foundFile(7, "A", "new.jpg", 100)});
        EXPECT_EQ(shownIds(view), (descending ? QList<int>{5, 3, 1, 2, 6, 7, 4} : QList<int>{4, 1, 2, 6, 7, 3, 5}));
        files.resetForCategories(recovery::fileCategories());
        files.append(sixFiles());
    }
}

TEST(FileFilter, WithoutSourceAcceptsNothingById)
{
    FileFilter view;
    EXPECT_FALSE(view.acceptsId(1));
    EXPECT_EQ(view.count(), 0);
    EXPECT_EQ(view.idAt(0), -1);
}

} // namespace

// The view ranks all rows once before a large sort and compares the ranks;
// rows added or renamed since are compared by their texts. Both must give the
// order of QString::compare without case, with equal names in found order.
TEST(FileFilterOrder, RankedSortMatchesTextComparison)
{
    QStringList names = {
        "a",
        "A",
        "ab",
        "aB",
        "Ab",
        "abc",
        "",
        "ß",
        "ss",
        "SS",
        "ẞ",
        "Σ",
        "σ",
        "ς",
        "İ",
        "i",
        "ı",
        "I",
        "𐐀",
        "𐐨",
        "\uE000",
        "\uFFFF",
        "😀",
        "é",
        "É",
        "e\u0301",
        "Ǆ",
        "ǅ",
        "ǆ",
        "ﬀ",
        "ff",
        "Ω",
        "ω",
        "\u2126",
        "\u212A",
        "k",
        "K",
        "𐐀a",
        "𐐨A",
        "IMG_0001.jpg",
        "img_0001.JPG",
        "IMG_0001.jpg2",
        "IMG_000",
        "IMG_0001",
        "IMG_00010",
        "Ǳx",
        "ǲX",
        "ǳx",
        "Ⅻ",
        "ⅻ",
        "Ⓐ",
        "ⓐ",
    };
    // Broken surrogates, as a damaged directory entry may hold them.
    for (const char16_t unit : {u'\xD801', u'\xDC00', u'\xDC28'})
        names << QStringLiteral("x") + QChar(unit) << QChar(unit) + QStringLiteral("x");
    FileModel files;
    FileFilter view;
    view.setSourceModel(&files);
    testsupport::ModelChecker checker(&view);
    FileBatch batch;
    for (int i = 0; i < names.size(); ++i)
        batch.append(foundFile(i, "P", names[i] + ".jpg"));
    // Half before the sort (ranked), half after it (compared by text).
    files.append(batch.mid(0, batch.size() / 2));

    const auto expected = [&](bool descending) {
        QList<int> ids;
        for (int i = 0; i < files.count(); ++i)
            ids.append(files.fileAt(i).id);
        std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
            const int order =
                files.fileAt(files.rowOf(a)).name.compare(files.fileAt(files.rowOf(b)).name, Qt::CaseInsensitive);
            return descending ? order > 0 : order < 0;
        });
        return ids;
    };
    view.sortBy(0, false);
    EXPECT_EQ(shownIds(view), expected(false));
    files.append(batch.mid(batch.size() / 2));
    EXPECT_EQ(shownIds(view), expected(false));
    view.sortBy(0, true);
    EXPECT_EQ(shownIds(view), expected(true));

    // Renamed rows move to their new places.
    FileBatch renamed{batch[3], batch[40]};
    renamed[0].name = "zzz.jpg";
    renamed[1].name = "AAA.jpg";
    files.refresh(renamed);
    EXPECT_EQ(shownIds(view), expected(true));
    view.search("i");
    view.search("");
    EXPECT_EQ(shownIds(view), expected(true));
}

// A change of many rows at once (here the selection) lets the view rank the
// rows first; the ranks must keep following appends, renames and removals.
TEST(FileFilterOrder, LargeViewsStaySorted)
{
    FileModel files;
    FileFilter view;
    view.setSourceModel(&files);
    view.sortBy(2, false);
    const QStringList extensions = {"jpg", "JPG", "png", "Mp4", "mov", "heic", "gif", "tif"};
    FileBatch batch;
    for (int id = 0; id < 6000; ++id) {
        const int mixed = (id * 7919) % 6000;
        batch.append(foundFile(id, QStringLiteral("D%1").arg(mixed % 13),
                               QStringLiteral("n%1.%2").arg(mixed).arg(extensions[mixed % extensions.size()]),
                               quint64(mixed % 97)));
    }
    files.append(batch.mid(0, 3000));
    const auto expectSorted = [&](int role) {
        for (int row = 1; row < view.count(); ++row) {
            const RecoveredFile& a = files.fileAt(files.rowOf(view.idAt(row - 1)));
            const RecoveredFile& b = files.fileAt(files.rowOf(view.idAt(row)));
            const bool inOrder = role == FileModel::BytesRole ? a.bytes <= b.bytes
                                 : role == FileModel::ExtensionRole
                                     ? a.extension.compare(b.extension, Qt::CaseInsensitive) <= 0
                                     : a.name.compare(b.name, Qt::CaseInsensitive) <= 0;
            ASSERT_TRUE(inOrder) << row;
            // Equal keys keep the found order.
            if (role == FileModel::BytesRole && a.bytes == b.bytes) {
                ASSERT_LT(files.rowOf(a.id), files.rowOf(b.id)) << row;
            }
        }
    };
    files.append(batch.mid(3000, 2000));
    files.selectAll(true);
    expectSorted(FileModel::ExtensionRole);

    view.sortBy(1, false);
    files.append(batch.mid(5000));
    FileBatch changed;
    for (int id = 0; id < 6000; id += 7) {
        changed.append(batch[id]);
        changed.last().bytes = quint64(id % 5);
        if (id % 3 == 0)
            changed.last().category = QString::fromUtf8("文档");
    }
    files.refresh(changed);
    files.selectAll(false);
    expectSorted(FileModel::BytesRole);
    view.sortBy(0, false);
    expectSorted(FileModel::FileNameRole);
    EXPECT_EQ(view.count(), files.count());

    // A change of many rows while the view shows none of them.
    view.search("no such name");
    testsupport::ModelChecker checker(&view);
    files.selectAll(true);
    EXPECT_EQ(view.count(), 0);
}

namespace {

// What the view must show: the files of the model that pass the filter,
// ordered by the key with equal keys in found order, written out plainly.
QList<int> expectedIds(const FileModel& files, const QVariantMap& criteria)
{
    const QString kind = criteria.value("kind").toString();
    const QString value = criteria.value("value").toString();
    const QString query = criteria.value("query").toString();
    QList<int> rows;
    for (int row = 0; row < files.count(); ++row) {
        const RecoveredFile& file = files.fileAt(row);
        bool shown = file.name.contains(query, Qt::CaseInsensitive);
        if (kind == "category")
            shown = shown && file.category == value;
        else if (kind == "extension")
            shown = shown && file.extension.toLower() == value.toLower();
        else if (kind == "deleted")
            shown = shown && file.deleted == (value == "1");
        else if (kind == "path")
            shown = shown && (file.path == value || file.path.startsWith(value + "/"));
        if (shown)
            rows.append(row);
    }
    if (criteria.value("sorted").toBool()) {
        const int field = criteria.value("field").toInt();
        const bool descending = criteria.value("descending").toBool();
        std::stable_sort(rows.begin(), rows.end(), [&](int left, int right) {
            const RecoveredFile& a = files.fileAt(left);
            const RecoveredFile& b = files.fileAt(right);
            const int order = field == 1   ? (a.bytes < b.bytes   ? -1
                                              : a.bytes > b.bytes ? 1
                                                                  : 0)
                              : field == 2 ? a.extension.compare(b.extension, Qt::CaseInsensitive)
                                           : a.name.compare(b.name, Qt::CaseInsensitive);
            return descending ? order > 0 : order < 0;
        });
    }
    QList<int> ids;
    for (const int row : rows)
        ids.append(files.fileAt(row).id);
    return ids;
}

// Names, sizes and extensions from small sets, so that equal keys are common.
RecoveredFile randomFile(std::mt19937& random, int id)
{
    static const char* const names[] = {"a", "B", "img_1", "IMG_1", "Photo", "photo", "Ω", "ω", "zz", "Song"};
    static const char* const extensions[] = {"jpg", "JPG", "png", "mp4", "mp3", "MOV", "txt"};
    static const char* const folders[] = {"A", "A/B", "A/BC", "A/B/C", "DCIM", "DCIM2", ""};
    RecoveredFile file =
        foundFile(id, Q(folders[random() % 7]), Q(names[random() % 10]) + "." + Q(extensions[random() % 7]),
                  random() % 5, random() % 3 == 0);
    file.extension = file.name.section('.', -1); // letter case as found
    return file;
}

// Every change the controller and the page make, in random order, with the
// model tester watching the view and the model: the view must always show
// exactly what the filter and the sort say.
TEST(FileFilterFollowsFiles, ShowsWhatTheCriteriaSayThroughRandomChanges)
{
    std::mt19937 random(11);
    FileModel files;
    FileFilter view;
    view.setSourceModel(&files);
    testsupport::ModelChecker viewChecker(&view);
    testsupport::ModelChecker filesChecker(&files);
    int nextId = 0;
    const auto knownFile = [&] { return files.fileAt(int(random() % unsigned(files.count()))); };
    for (int step = 0; step < 400; ++step) {
        const unsigned what = files.count() < 20 ? 0 : random() % 12;
        if (what <= 2) {
            FileBatch batch;
            for (int i = 1 + int(random() % 40); i > 0; --i)
                batch.append(randomFile(random, nextId++));
            files.append(batch);
        } else if (what <= 5) {
            // Renames, new sizes, other folders, deleted states and letter
            // cases; some files leave the scope, some records are new.
            FileBatch batch;
            for (int i = 1 + int(random() % 30); i > 0; --i) {
                RecoveredFile file = knownFile();
                const RecoveredFile other = randomFile(random, file.id);
                switch (random() % 6) {
                case 0:
                    file.name = other.name;
                    file.extension = other.extension;
                    file.category = other.category;
                    break;
                case 1:
                    file.bytes = other.bytes;
                    break;
                case 2:
                    file.path = other.path;
                    break;
                case 3:
                    file.deleted = !file.deleted;
                    break;
                case 4:
                    file.extension = file.extension.toUpper();
                    break;
                default:
                    file.category = Q("文档");
                    break;
                }
                batch.append(file);
            }
            batch.append(randomFile(random, nextId++));
            // Sometimes a run of neighbouring files leaves the scope at once.
            if (what == 5) {
                const int first = int(random() % unsigned(files.count() - 10));
                for (int row = first; row < first + 10; ++row) {
                    batch.append(files.fileAt(row));
                    batch.last().category = Q("文档");
                }
            }
            files.refresh(batch);
        } else if (what == 6) {
            files.toggle(knownFile().id);
            files.selectAll(random() % 2 == 0);
            files.setThumbnail(knownFile().id, QStringLiteral("image://thumb/%1").arg(step));
        } else if (what == 7) {
            const QString groups[][2] = {
                {"category", Q("图片")}, {"extension", "JPG"}, {"path", "A/B"}, {"deleted", "1"}, {"", ""},
                {"folder", "A"}};
            const auto& group = groups[random() % 6];
            view.filter(group[0], group[1]);
        } else if (what == 8) {
            // Longer texts after shorter ones narrow the listed rows.
            const char* const texts[] = {"", "o", "IMG", "ω", "x", "I", "im", "img_1", "G_"};
            view.search(texts[random() % 9]);
        } else if (what == 9) {
            view.sortBy(int(random() % 4), random() % 2 == 0);
        } else if (what == 10) {
            view.restore({{"kind", view.snapshot().value("kind")},
                          {"value", view.snapshot().value("value")},
                          {"query", view.snapshot().value("query")},
                          {"sorted", false}});
        } else if (random() % 8 == 0) {
            files.resetForCategories(recovery::fileCategories());
        }
        ASSERT_EQ(shownIds(view), expectedIds(files, view.snapshot())) << "step " << step << " change " << what;
    }
}

// A view's persistent indexes (the page's current card) stay on their file
// through sorting, files found before it, files removed before it and a
// rename that moves it; they become invalid when the file leaves the view.
TEST(FileFilterFollowsFiles, PersistentIndexesStayOnTheirFile)
{
    FileModel files;
    FileFilter view;
    view.setSourceModel(&files);
    testsupport::ModelChecker checker(&view);
    FileBatch batch;
    for (int id = 0; id < 50; ++id)
        batch.append(foundFile(id, "P", QStringLiteral("n%1.jpg").arg(id, 2, 10, QLatin1Char('0')), quint64(id)));
    files.append(batch);
    const QPersistentModelIndex focus = view.index(20, 0);
    const auto focusedId = [&] { return focus.data(FileModel::FileIdRole).toInt(); };

    view.sortBy(1, true);
    EXPECT_EQ(focus.row(), 29);
    EXPECT_EQ(focusedId(), 20);
    files.append({foundFile(50, "P", "a.jpg", 1000), foundFile(51, "P", "b.jpg", 0)});
    EXPECT_EQ(focus.row(), 30);
    FileBatch gone{batch[45], batch[3]};
    gone[0].category = gone[1].category = Q("文档");
    files.refresh(gone);
    EXPECT_EQ(focus.row(), 29);
    EXPECT_EQ(focusedId(), 20);

    FileBatch renamed{batch[20]};
    renamed[0].bytes = 5000;
    files.refresh(renamed);
    EXPECT_EQ(focus.row(), 0);
    EXPECT_EQ(focusedId(), 20);

    view.search("n2");
    EXPECT_FALSE(focus.isValid());
}

// The view changes from the found-file model to another source and back, and
// outlives its model, with indexes held throughout: nothing the view made for
// one source may reach the base class's handling of the other.
TEST(FileFilterFollowsFiles, ChangesOfSourceAndAVanishingModelAreSound)
{
    auto files = std::make_unique<FileModel>();
    files->append(sixFiles());
    QIdentityProxyModel wrapper;
    wrapper.setSourceModel(files.get());
    FileFilter view;
    testsupport::ModelChecker checker(&view);
    view.sortBy(0, false);
    for (QAbstractItemModel* source :
         {static_cast<QAbstractItemModel*>(files.get()), static_cast<QAbstractItemModel*>(&wrapper),
          static_cast<QAbstractItemModel*>(files.get())}) {
        view.setSourceModel(source);
        const QPersistentModelIndex held = view.index(1, 0);
        EXPECT_EQ(shownIds(view), (QList<int>{2, 1, 3, 5, 4, 6}));
        view.sortBy(1, false);
        EXPECT_EQ(held.data(FileModel::FileIdRole).toInt(), 1);
        view.sortBy(0, false);
        files->append({foundFile(7, "A", "0.jpg")});
        EXPECT_EQ(view.idAt(0), 7);
        files->refresh({foundFile(7, "A", "0.doc")});
        EXPECT_EQ(view.count(), 6);
    }
    const QPersistentModelIndex held = view.index(0, 0);
    files.reset();
    EXPECT_EQ(view.count(), 0);
    EXPECT_FALSE(held.isValid());
    EXPECT_EQ(view.idAt(0), -1);
}

} // namespace
