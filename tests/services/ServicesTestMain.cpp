// The main of the services tests: an event loop, and a home folder of its own
// so that the settings store, the data folder and the key file the tests
// write never touch the user's.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarkel"));
    QCoreApplication::setApplicationName(QStringLiteral("OrlenvueClient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.3"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
