// The main of the Qt Quick test executables (QmlTestRun.h): offscreen unless
// QT_QPA_PLATFORM says otherwise.

#include "QmlTestRun.h"

int main(int argc, char** argv)
{
    return testsupport::runQmlTests(argc, argv);
}
