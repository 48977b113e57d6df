// The history page over a controller double that holds what the page reads
// and counts what it calls: rows in both languages, the empty list, the load
// button's states, middle elision of a long name and the way back.

#include "tests/ui/UiFixture.h"

#include <QQuickItem>
#include <QRegularExpression>

namespace {

using uitest::child;

// Controller double that the page reads as its context property. Its three properties share one
// changed signal, so a test that writes the fields directly must emit changed before the page sees
// the new values.
class HistoryController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList history MEMBER history NOTIFY changed)
    Q_PROPERTY(bool busy MEMBER busy NOTIFY changed)
    Q_PROPERTY(bool scanStateLoading MEMBER scanStateLoading NOTIFY changed)

public:
    // Counts calls instead of acting, so a test can check that a button click reached the
    // controller exactly once.
    Q_INVOKABLE void chooseLoadScanState() { ++loads; }
    Q_INVOKABLE void returnToRecovery() { ++returns; }

    QVariantList history;
    bool busy = false;
    bool scanStateLoading = false;
    int loads = 0;
    int returns = 0;

signals:
    void changed();
};

// Builds one history entry with the four keys the page reads. The date is fixed so the whole
// expected name line can be written out in the test.
QVariantMap row(const QString& name, const QString& status, int count)
{
    return {{QStringLiteral("date"), QStringLiteral("2026-12-14 23:59")},
            {QStringLiteral("name"), name},
            {QStringLiteral("count"), count},
            {QStringLiteral("status"), status}};
}

class AuxiliaryPageTest : public uitest::UiTest {
protected:
    // The context property is set here, before page() loads anything, so the page's first bindings
    // already find the double.
    AuxiliaryPageTest() { harness->setContextProperty(QStringLiteral("recovery"), &double_); }
    ~AuxiliaryPageTest() override
    {
        // Resetting the harness first tears down the loaded page while double_, which its bindings
        // point at, still exists. The language then goes back to zh_CN so the next test starts
        // from the default.
        harness.reset();
        i18n->setSelected(QStringLiteral("zh_CN"));
    }

    // Loads the page at the given width and a height of 768. A failed load records a non-fatal
    // failure and returns null.
    QQuickItem* page(int width = 1366)
    {
        auto* root = qobject_cast<QQuickItem*>(
            load(QStringLiteral("AuxiliaryPage"), {{QStringLiteral("width"), width}, {QStringLiteral("height"), 768}}));
        EXPECT_NE(root, nullptr);
        return root;
    }

    HistoryController double_;
};

TEST_F(AuxiliaryPageTest, RowsShowNameDateStatusAndCountAndFollowTheLanguage)
{
    // History is filled before page() loads, so the first binding already sees one row and no
    // changed signal is needed.
    double_.history = {row(QStringLiteral("<b>USB</b>"), QStringLiteral("扫描完成"), 12)};
    QQuickItem* root = page();
    harness->waitForFrame();
    QList<QQuickItem*> names = uitest::itemsNamed(root, QStringLiteral("historyName"));
    ASSERT_EQ(names.size(), 1);
    // Name and date are joined by a spaced middle dot. The markup in the name must come through
    // literally, which the PlainText check below confirms.
    EXPECT_EQ(names[0]->property("text").toString(), QStringLiteral("<b>USB</b>   ·   2026-12-14 23:59"));
    EXPECT_EQ(names[0]->property("textFormat").toInt(), int(Qt::PlainText));
    const QString status = uitest::itemsNamed(root, QStringLiteral("historyStatus"))[0]->property("text").toString();
    EXPECT_EQ(status, QStringLiteral("扫描完成   ·   12 个文件"));
    EXPECT_FALSE(child<QQuickItem>(root, "emptyHistory")->isVisible());
    harness->screenshot(QStringLiteral("history-page-zh_CN-1366"));

    // The language switch re-evaluates the status text in place without reloading the page, and
    // the count suffix follows it.
    i18n->setSelected(QStringLiteral("en_US"));
    EXPECT_EQ(uitest::itemsNamed(root, QStringLiteral("historyStatus"))[0]->property("text").toString(),
              QStringLiteral("Scan complete   ·   12 files"));
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("history-page-en_US-1366"));
}

TEST_F(AuxiliaryPageTest, AnEmptyListSaysSoAndTheButtonsFollowTheController)
{
    // No history is set, so the list is empty and the placeholder shows.
    QQuickItem* root = page(800);
    EXPECT_TRUE(child<QQuickItem>(root, "emptyHistory")->isVisible());
    auto* load = child<QQuickItem>(root, "loadScanStateButton");
    EXPECT_TRUE(load->isEnabled());
    // Emitting the button's clicked signal directly keeps the test independent of mouse geometry.
    QMetaObject::invokeMethod(load, "clicked");
    EXPECT_EQ(double_.loads, 1);

    double_.busy = true;
    double_.scanStateLoading = true;
    // One emission updates all three bindings. With busy and loading both true, the button is
    // disabled and shows the loading label.
    emit double_.changed();
    EXPECT_FALSE(load->isEnabled());
    EXPECT_EQ(load->property("text").toString(), QStringLiteral("正在加载…"));

    QMetaObject::invokeMethod(child(root, "returnToRecoveryButton"), "clicked");
    EXPECT_EQ(double_.returns, 1);
    harness->waitForFrame();
    harness->screenshot(QStringLiteral("history-page-zh_CN-800"));
}

TEST_F(AuxiliaryPageTest, ALongNameIsShortenedInTheMiddle)
{
    // 200 characters with distinct end letters, far wider than an 800-pixel line.
    const QString name = QStringLiteral("A") + QString(198, QLatin1Char('x')) + QStringLiteral("Z");
    double_.history = {row(name, QStringLiteral("扫描完成"), 3)};
    QQuickItem* root = page(800);
    harness->waitForFrame();
    QQuickItem* line = uitest::itemsNamed(root, QStringLiteral("historyName"))[0];
    EXPECT_EQ(line->property("elide").toInt(), int(Qt::ElideMiddle));
    // truncated shows that elision actually happened at this width, not only that the mode is set.
    EXPECT_TRUE(line->property("truncated").toBool());
    EXPECT_LE(line->width(), 800);
}

} // namespace

#include "AuxiliaryPageTest.moc"
