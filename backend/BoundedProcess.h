#pragma once

// A helper program that reads a found file in a process of its own, so that a
// parser stuck on damaged data, or one that crashes, costs a bounded wait and
// never the application: the preview of legacy office documents and of PDF
// pages run this way.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

namespace recovery {

// Raised by a preview session whenever its preview is cleared or replaced; a
// reader that captured another value gives up.
using PreviewCancelToken = std::shared_ptr<std::atomic<std::uint32_t>>;

// Whether the token moved away from the value a reader captured.
inline bool cancelled(const PreviewCancelToken& token, std::uint32_t value)
{
    return token && token->load() != value;
}

// The bounds of one exchange with a helper; tests shorten them.
struct ProcessLimits {
    int startMs = 3000;
    int totalMs = 15000;
    qsizetype outputBytes = 4 * 1024 * 1024;
    int pollMs = 50;
    int killGraceMs = 1000;
};

struct ProcessOutcome {
    enum class Ending {
        Answered,   // exited by itself, normally, with status 0
        Failed,     // exited by itself otherwise, or crashed
        NotStarted, // could not be started in time
        Stopped,    // over the time or output bound, and killed
        Cancelled,  // the token moved on, and it was killed
    };
    Ending ending = Ending::NotStarted;
    QByteArray output;
};

// The process runs with raised rights: a program it runs or loads that
// someone else could have replaced is not trusted. Sticky folders of root
// (/tmp) protect their entries and pass.
bool trustedPath(const QString& path);

// The caller's environment without the variables that make a program load
// code of someone else's choosing.
QProcessEnvironment scrubbedEnvironment();

// Starts `program` in a session and process group of its own, writes `input`
// to it and closes its input, and collects its output until it exits, a bound
// is passed or the token moves away from `tokenValue`. Whatever it started
// is killed with it in every outcome.
ProcessOutcome runBounded(const QString& program, const QStringList& arguments, const QString& workingFolder,
                          const QByteArray& input, const ProcessLimits& limits, const PreviewCancelToken& cancelToken,
                          std::uint32_t tokenValue);

} // namespace recovery
