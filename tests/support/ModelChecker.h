#pragma once

// Runs Qt's item-model checks over a model for as long as the checker lives
// and turns every complaint, and any other Qt warning in that time (such as a
// proxy reporting inconsistent changes of its source), into a test failure.

#include <QAbstractItemModelTester>

#include <memory>

namespace testsupport {

class ModelChecker {
public:
    explicit ModelChecker(QAbstractItemModel* model);
    ~ModelChecker();
    ModelChecker(const ModelChecker&) = delete;
    ModelChecker& operator=(const ModelChecker&) = delete;

private:
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace testsupport
