#include "PreviewDecodeHarness.h"

#include <QGuiApplication>
#include <QImageReader>

// The decoder needs what the application gives it: a GUI application on the
// offscreen platform (PDF rendering, SVG) and its image allocation limit.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    QImageReader::setAllocationLimit(128);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::PreviewDecodeOneInput(data, size);
    return 0;
}
