#pragma once

namespace testsupport {

// Runs the GoogleTest tests of the executable inside a QApplication set up as
// the application sets itself up (QmlTestRun.cpp); the platform is offscreen
// unless QT_QPA_PLATFORM names another. Returns the tests' exit code.
int runQmlTests(int argc, char** argv);

} // namespace testsupport
