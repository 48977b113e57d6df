/*
 * Runs a QAbstractItemModelTester in warning mode. While any checker lives, a message handler
 * turns Qt warnings, critical and fatal messages into GoogleTest failures and passes other
 * messages on to the handler it replaced.
 */
#include "tests/support/ModelChecker.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// Counts live checkers, so overlapping checkers install the handler once, and the last one
// destroyed restores the previous handler.
int g_checkers = 0;
QtMessageHandler g_previous = nullptr;

void failOnWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        ADD_FAILURE() << (context.category ? context.category : "") << ": " << message.toStdString();
    else if (g_previous)
        g_previous(type, context, message);
}

} // namespace

ModelChecker::ModelChecker(QAbstractItemModel* model)
{
    // Listen before the tester runs its first checks in its constructor.
    if (g_checkers++ == 0)
        g_previous = qInstallMessageHandler(failOnWarning);
    m_tester =
        std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning);
}

ModelChecker::~ModelChecker()
{
    m_tester.reset();
    if (--g_checkers == 0)
        qInstallMessageHandler(g_previous);
}

} // namespace testsupport
