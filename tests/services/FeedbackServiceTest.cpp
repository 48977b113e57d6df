/*
 * Tests the feedback service against a local HTTPS server that records each request and answers
 * with a ticket id. The fixture points the service at that server, and `submit` sends one message
 * and returns the result and ticket from the first `feedbackFinished` signal. The tests cover the
 * exact JSON body and how its request id is reused, the checks on the message and address before
 * anything is sent, how server answers map to results, and that a submission in flight blocks
 * others. A fixture-free test covers the system-info text and the copy and save limits.
 */
#include "services/FeedbackService.h"

#include "tests/support/HttpsTestServer.h"
#include "tests/support/QtPrinters.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using recovery::services::FeedbackService;
using testsupport::HttpsTestServer;
using testsupport::Route;
using testsupport::TestCertificates;

// A well-formed ticket: the prefix followed by 32 lower-case hex digits. The answer cases below
// each break one part of this format.
const QString kTicket = QStringLiteral("FR-0123456789abcdef0123456789abcdef");

class Feedback : public testing::Test {
protected:
    void SetUp() override
    {
        // The locale is fixed so the body's `locale` field is a known value ("en-US"). `TearDown`
        // restores it so other tests see the C locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Without generated certificates there is no HTTPS server, so the test is skipped instead
        // of failed.
        if (!TestCertificates::get().error.isEmpty())
            GTEST_SKIP() << "no test certificates: " << TestCertificates::get().error.toStdString();
        TestCertificates::trustInThisProcess();
        ASSERT_TRUE(m_server.listen());
        // The default answer is a 201 carrying the valid ticket. Tests that need another answer
        // replace this route.
        m_server.route("POST", "/api/v1/feedback", Route::json(201, {{"id", kTicket}}));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // The client appends "v1/feedback" to this base, which gives the path checked in the first
    // test.
    QUrl base() const { return QUrl(m_server.baseUrl() + "/api/"); }

    // Submits and waits for the answer: {result, ticket}; empty when none came.
    QStringList submit(FeedbackService& feedback, const QString& message, bool includeSystem = false,
                       QUrl apiBase = {})
    {
        QSignalSpy finished(&feedback, &FeedbackService::feedbackFinished);
        feedback.submitFeedback(apiBase.isEmpty() ? base() : apiBase, message, includeSystem);
        // Refused input emits `feedbackFinished` inside `submitFeedback` itself. The spy may
        // already hold the answer, and waiting on it then would only time out.
        if (finished.isEmpty() && !finished.wait(10000))
            return {};
        // Once the answer has been emitted, the service must already report that it is no longer
        // busy.
        EXPECT_FALSE(feedback.feedbackBusy());
        return {finished[0][0].toString(), finished[0][1].toString()};
    }

    HttpsTestServer m_server;
    // The first argument is a null parent.
    FeedbackService m_feedback{nullptr, 2000};
};

TEST_F(Feedback, BodyIsSortedCompactJsonAndTheRequestIdFollowsTheContent)
{
    // Leading and trailing blanks are trimmed from the message before it is sent.
    EXPECT_EQ(submit(m_feedback, "  lost photos \n"), QStringList({"submitted", kTicket}));
    ASSERT_EQ(m_server.requests().size(), 1);
    const auto first = m_server.requests()[0];
    EXPECT_EQ(first.target, "/api/v1/feedback");
    EXPECT_EQ(first.header("content-type"), "application/json");
    const QString id = first.json().value("request_id").toString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch());
    // Keys appear in alphabetical order with no spaces. `contact` is empty, and `technical_info`
    // is empty when the system block is not requested.
    EXPECT_EQ(first.body, QByteArray(R"({"channel":"desktop","contact":"","locale":"en-US","message":"lost photos",)"
                                     R"("product_id":"tarkel.orlenvue","request_id":")") +
                              id.toLatin1() + R"(","technical_info":""})");

    // The same content keeps its id, even after a success; the technical
    // block toggled makes a new one, and toggled back another.
    submit(m_feedback, "lost photos");
    submit(m_feedback, "lost photos", true);
    submit(m_feedback, "lost photos");
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[1].json().value("request_id").toString(), id);
    EXPECT_NE(requests[2].json().value("request_id").toString(), id);
    // With the system block requested, the text sent equals `feedbackSystemInfo()` exactly.
    EXPECT_EQ(requests[2].json().value("technical_info").toString(), m_feedback.feedbackSystemInfo());
    EXPECT_NE(requests[3].json().value("request_id").toString(), requests[2].json().value("request_id").toString());
    EXPECT_NE(requests[3].json().value("request_id").toString(), id);
}

TEST_F(Feedback, InputIsCheckedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        QString message;
        QUrl base;
    };
    const QString fine = QStringLiteral("text");
    const QList<Case> refused = {
        {"6001 characters", QString(5990, ' ') + QString(11, 'x'), base()},
        {"only blanks", QStringLiteral(" \n\t \r\n"), base()},
        {"http to another host", fine, QUrl("http://example.com/")},
        {"user information", fine, QUrl(m_server.baseUrl().replace("https://", "https://ada@"))},
        {"query", fine, QUrl(m_server.baseUrl() + "/?a=1")},
        {"fragment", fine, QUrl(m_server.baseUrl() + "/#a")},
        {"not a URL", fine, QUrl()},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        QSignalSpy finished(&m_feedback, &FeedbackService::feedbackFinished);
        QSignalSpy busy(&m_feedback, &FeedbackService::feedbackBusyChanged);
        m_feedback.submitFeedback(c.base, c.message, false);
        // Every refusal answers synchronously with "error", never toggles busy and sends no
        // request.
        ASSERT_EQ(finished.size(), 1) << "answered inside the call";
        EXPECT_EQ(finished[0][0].toString(), "error");
        EXPECT_TRUE(busy.isEmpty());
    }
    EXPECT_TRUE(m_server.requests().isEmpty());

    // The length limit counts the untrimmed text. 5999 blanks plus one letter is 6000 characters
    // and is sent, while the 6001-character case above is refused.
    EXPECT_EQ(submit(m_feedback, QString(5999, ' ') + 'x').value(0), "submitted") << "6000 characters are sent";

    // Plain http is for this computer only: accepted, and then refused by a
    // port where nobody listens.
    for (const QString host : {"localhost", "127.0.0.1"}) {
        // Listening and then closing at once yields a local port where nothing listens, so the
        // connection attempt fails.
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        QSignalSpy finished(&m_feedback, &FeedbackService::feedbackFinished);
        m_feedback.submitFeedback(QUrl(QStringLiteral("http://%1:%2").arg(host).arg(port)), fine, false);
        // No synchronous answer here: the http address passed the checks and a real connection was
        // attempted.
        EXPECT_TRUE(finished.isEmpty()) << host.toStdString();
        EXPECT_TRUE(m_feedback.feedbackBusy());
        ASSERT_TRUE(finished.wait(5000));
        EXPECT_EQ(finished[0][0].toString(), "error");
    }
}

TEST_F(Feedback, AnswersBecomeResults)
{
    struct Case {
        const char* name;
        Route route;
        QString result;
    };
    // Even with a well-formed 201, this answer must end in "error" because it arrives too slowly.
    Route trickle = Route::json(201, {{"id", kTicket}, {"pad", QString(4000, 'p')}});
    trickle.trickleMs = 50;
    // The padding pushes the body past 65536 bytes, so the answer is refused despite the valid id.
    Route oversized = Route::json(201, {{"id", kTicket}, {"pad", QString(70000, 'p')}});
    const QList<Case> cases = {
        {"upper-case id", Route::json(201, {{"id", kTicket.toUpper()}}), "error"},
        {"31 digits", Route::json(201, {{"id", kTicket.left(34)}}), "error"},
        {"without FR-", Route::json(201, {{"id", kTicket.mid(3)}}), "error"},
        {"200 with a valid id", Route::json(200, {{"id", kTicket}}), "error"},
        {"429", Route::json(429, {{"message", "slow down"}}), "limited"},
        {"redirect", Route::json(302, {{"id", kTicket}}), "error"},
        {"larger than 65536 bytes", oversized, "error"},
        {"a byte now and then", trickle, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the route on the same path before it submits.
        m_server.route("POST", "/api/v1/feedback", c.route);
        EXPECT_EQ(submit(m_feedback, QString::fromLatin1(c.name)), QStringList({c.result, QString()}));
    }
}

TEST_F(Feedback, ASecondSubmissionWhileOneIsInFlightDoesNothing)
{
    Route slow = Route::json(201, {{"id", kTicket}});
    slow.delayMs = 300;
    m_server.route("POST", "/api/v1/feedback", slow);
    QSignalSpy finished(&m_feedback, &FeedbackService::feedbackFinished);
    m_feedback.submitFeedback(base(), "first", false);
    m_feedback.submitFeedback(base(), "second", false);
    // Even the empty message, which would otherwise fail synchronously, is ignored while a
    // submission is in flight.
    m_feedback.submitFeedback(base(), "", false);
    EXPECT_TRUE(finished.isEmpty());
    ASSERT_TRUE(finished.wait(5000));
    // Leaves time for any stray second answer to arrive before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(finished.size(), 1);
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_server.requests()[0].json().value("message").toString(), "first");
}

TEST(FeedbackOffline, SystemInfoCopyAndSave)
{
    // The language line follows the default locale: German in Germany gives "de-DE".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FeedbackService feedback;
    // The first line uses the application version, and the other lines come from Qt and
    // `QSysInfo`.
    EXPECT_EQ(feedback.feedbackSystemInfo(), QStringLiteral("Tarkel Orlenvue %1\nQt: %2\nOS: %3 %4\nArchitecture: %5\nLanguage: de-DE")
                                                 .arg(QCoreApplication::applicationVersion(), qVersion(),
                                                      QSysInfo::productType(), QSysInfo::productVersion(),
                                                      QSysInfo::currentCpuArchitecture()));
    QLocale::setDefault(QLocale::c());

    // 31999 letters plus a blank is 32000 characters, which is the limit. One more character is
    // refused.
    const QString longest = QString(31999, 'x') + ' ';
    EXPECT_TRUE(feedback.copyFeedback(longest));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), longest) << "copied unchanged, not trimmed";
    EXPECT_FALSE(feedback.copyFeedback(longest + 'x'));
    // Text made only of blanks is refused even though it is short.
    EXPECT_FALSE(feedback.copyFeedback(" \n "));

    QTemporaryDir folder;
    const QString path = folder.filePath("report.txt");
    ASSERT_TRUE(feedback.saveFeedback(QUrl::fromLocalFile(path), "第一 report\n"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QStringLiteral("第一 report\n").toUtf8());
    file.close();

    // Refused without touching anything: the file keeps its content and no
    // temporary file is left beside it.
    for (const QUrl& refused : {QUrl("https://example.com/report.txt"), QUrl("file://server/share/report.txt"),
                                QUrl::fromLocalFile(path).adjusted(QUrl::RemoveScheme)}) {
        EXPECT_FALSE(feedback.saveFeedback(refused, "other")) << refused.toString().toStdString();
    }
    EXPECT_FALSE(feedback.saveFeedback(QUrl::fromLocalFile(path), QString(32001, 'x')));
    EXPECT_FALSE(feedback.saveFeedback(QUrl::fromLocalFile(path), "  "));
    EXPECT_FALSE(feedback.saveFeedback(QUrl::fromLocalFile(folder.filePath("missing/report.txt")), "text"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QStringLiteral("第一 report\n").toUtf8());
    // Listing hidden files as well shows that no temporary file was left behind by the refused
    // saves.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"report.txt"}));
    // 32000 characters is the largest text that saving accepts, one fewer than the 32001 refused
    // above.
    EXPECT_TRUE(feedback.saveFeedback(QUrl::fromLocalFile(path), QString(32000, 'y')));
}

} // namespace
