#pragma once

namespace testsupport {

// True when the test process runs in a mount namespace of its own, taken
// before its first thread (XvfbTestMain.cpp): what a test mounts there is
// seen by every thread of the process and by nothing outside it.
bool privateMounts();

} // namespace testsupport
