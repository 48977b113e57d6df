// The main of the preview tests: GoogleTest inside a QGuiApplication on the
// offscreen platform, with the image allocation limit the application starts
// with, so that decodes meet the same memory bound.

#include <QGuiApplication>
#include <QImageReader>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(128);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
