// Names read from a disk can hold markup. Shown by the shared controls they
// stay text: an <img> with a remote address must never be fetched.

#include "tests/ui/UiFixture.h"

#include "app/DataOnlyNetwork.h"

#include <QBuffer>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlComponent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace uitest;

// A one-pixel red picture as PNG bytes.
static QByteArray redPng()
{
    QImage picture(1, 1, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

class RemoteImageTest : public UiTest {
protected:
    // Answers the fetch with a picture, so that it ends as any fetch does.
    static void answer(QTcpServer& listener)
    {
        QTcpSocket* socket = listener.nextPendingConnection();
        QByteArray request;
        ASSERT_TRUE(testsupport::waitUntil([&] {
            request += socket->readAll();
            return request.contains("\r\n\r\n");
        }));
        const QByteArray png = redPng();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(png.size()) + "\r\n\r\n" + png);
        socket->disconnectFromHost();
        testsupport::waitUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; });
    }
};

TEST_F(RemoteImageTest, LabelsNeverFetchRemoteImages)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString name = QStringLiteral("<img src=\"http://127.0.0.1:%1/a.png\" width=\"20\" height=\"20\">照片")
                             .arg(listener.serverPort());
    const QByteArray document = R"QML(
import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue
ServicePage {
    id: page
    property string name
    property bool control: false
    width: 640
    height: 480
    title: name
    subtitle: name
    ActionButton { text: page.name }
    SelectionBox { text: page.name }
    ServiceText { text: page.name }
    ServiceCard { Layout.fillWidth: true; ServiceText { text: page.name } }
    // The same text where markup is allowed, to show that the listener
    // would see a fetch.
    Text { visible: page.control; text: page.control ? page.name : ""; textFormat: Text.RichText }
}
)QML";
    QObject* root = loadInline(QStringLiteral("Remote"), document, {{"name", name}});
    ASSERT_TRUE(root);
    frame();
    frame();
    // Loading an image would connect at once; give it every chance.
    testsupport::waitUntil([&] { return listener.hasPendingConnections(); }, 300);
    EXPECT_FALSE(listener.hasPendingConnections());

    // Where markup is allowed the engine asks for the image, and its network
    // access refuses every scheme but "data:".
    root->setProperty("control", true);
    frame();
    testsupport::waitUntil([&] { return listener.hasPendingConnections(); }, 300);
    EXPECT_FALSE(listener.hasPendingConnections());

    // The control: an engine with Qt's own network access does fetch, so
    // the listener works.
    {
        QQmlEngine bare;
        QQuickWindow window;
        QQmlComponent component(&bare);
        component.setData("import QtQuick\nText { textFormat: Text.RichText }", QUrl());
        std::unique_ptr<QQuickItem> text(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_TRUE(text);
        text->setParentItem(window.contentItem());
        text->setProperty("text", name);
        window.resize(200, 100);
        window.show();
        ASSERT_TRUE(testsupport::waitUntil([&] { return listener.hasPendingConnections(); }))
            << "markup text fetches the image: the listener works";
        answer(listener);
        text.reset();
    }
    // The engine goes before the listener.
    harness.reset();
}

// The engine's network access: "data:" is served, every other address ends
// in an error without a connection or a read.
TEST(DataOnlyNetworkTest, ServesDataAndRefusesEverythingElse)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    recovery::DataOnlyNetworkAccessManagerFactory factory;
    std::unique_ptr<QNetworkAccessManager> manager(factory.create(nullptr));
    const auto fetch = [&](const QString& address) {
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(QUrl(address))));
        EXPECT_TRUE(testsupport::waitUntil([&] { return reply->isFinished(); }));
        return std::make_pair(reply->error(), reply->readAll());
    };
    const auto [ok, data] = fetch(QStringLiteral("data:text/plain;base64,aGVsbG8="));
    EXPECT_EQ(ok, QNetworkReply::NoError);
    EXPECT_EQ(data, "hello");
    for (const QString& address :
         {QStringLiteral("http://127.0.0.1:%1/x.png").arg(listener.serverPort()),
          QStringLiteral("https://127.0.0.1:%1/x.png").arg(listener.serverPort()), QStringLiteral("file:///etc/hostname"),
          QStringLiteral("qrc:/qt/qml/Tarkel/Orlenvue/qml/Theme.qml"), QStringLiteral("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(address.toStdString());
        const auto [error, bytes] = fetch(address);
        EXPECT_NE(error, QNetworkReply::NoError);
        EXPECT_TRUE(bytes.isEmpty());
    }
    // A post, even to "data:", is not served either.
    std::unique_ptr<QNetworkReply> post(manager->post(QNetworkRequest(QUrl("data:,x")), QByteArray("y")));
    EXPECT_TRUE(testsupport::waitUntil([&] { return post->isFinished(); }));
    EXPECT_NE(post->error(), QNetworkReply::NoError);
    QTest::qWait(50);
    EXPECT_FALSE(listener.hasPendingConnections());
}

// Where markup is allowed (office pages), the engine's network factory is
// what keeps remote pictures out; data addresses, which thumbnails and
// previews use, still load.
TEST_F(RemoteImageTest, TheEngineLoadsOnlyDataAddresses)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QByteArray png = redPng();
    const QByteArray document = R"QML(
import QtQuick
import QtQuick.Controls.Basic
Item {
    property string page
    property string dataUrl
    property alias status: local.status
    width: 400
    height: 300
    TextArea { textFormat: TextEdit.RichText; text: parent.page; width: 400; height: 200 }
    Image { id: local; y: 200; source: parent.dataUrl; cache: false }
}
)QML";
    const QString page = QStringLiteral("<p>page</p><img src=\"http://127.0.0.1:%1/x.png\" width=20 height=20>")
                             .arg(listener.serverPort());
    QObject* root = loadInline(QStringLiteral("DataOnly"), document,
                               {{"page", page},
                                {"dataUrl", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())}});
    ASSERT_TRUE(root);
    frame();
    ASSERT_TRUE(testsupport::waitUntil([&] { return root->property("status").toInt() != 2; })); // Loading
    EXPECT_EQ(root->property("status").toInt(), 1); // Ready
    testsupport::waitUntil([&] { return listener.hasPendingConnections(); }, 300);
    EXPECT_FALSE(listener.hasPendingConnections());
    harness.reset();
}
