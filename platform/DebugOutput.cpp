/*
 * Sends debug lines to an installed sink, else to standard error; one mutex serialises both the
 * writing and the swapping of the sink.
 */
#include "DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex sinkMutex;
DebugSink& currentSink()
{
    // Built on first use, whatever the order of static initialisation.
    static DebugSink sink;
    return sink;
}
} // namespace

void debugOutput(const std::string& utf8Line)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (currentSink()) {
        currentSink()(utf8Line);
        return;
    }
    std::fwrite(utf8Line.data(), 1, utf8Line.size(), stderr);
}

DebugSink setDebugSink(DebugSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    DebugSink old = std::move(currentSink());
    currentSink() = std::move(sink);
    return old;
}

} // namespace platform
