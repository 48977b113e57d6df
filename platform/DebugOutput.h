#pragma once

// Where the engine's debug lines go. On Windows they would reach an attached
// debugger; here they go to standard error unless a sink is installed (tests
// install one to read them).

#include <functional>
#include <string>

namespace platform {

using DebugSink = std::function<void(const std::string& utf8Line)>;

void debugOutput(const std::string& utf8Line);
// Installs `sink` (an empty one restores standard error); returns the old one.
DebugSink setDebugSink(DebugSink sink);

} // namespace platform
