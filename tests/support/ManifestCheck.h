#pragma once

// A recovery from a committed fixture volume compared with the fixture's
// manifest: each found file lies at its folder path below the job folder
// (the tree's root is named after the source) and, where the manifest knows
// it and its data was not overwritten, holds the original's bytes (SHA-256).

#include "backend/FileAccess.h"
#include "backend/RecoveredFile.h"
#include "tests/engine/scanners/FixtureScan.h"
#include "tests/support/Sha256.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace testsupport {

struct ManifestComparison {
    int compared = 0;  // files whose bytes were compared with the manifest's hash
    quint64 bytes = 0; // the found files' sizes together
};

// `written`: the files below the job folder, by path relative to it (filesBelow()).
inline ManifestComparison expectRecoveredAsManifest(const std::string& fixture,
                                                    const std::vector<recovery::RecoveredFile>& files,
                                                    const std::map<QString, QByteArray>& written)
{
    const std::vector<ManifestRow> rows = manifest(fixture);
    ManifestComparison result;
    for (const recovery::RecoveredFile& f : files) {
        const QString relative = recovery::FileAccess::safeRelativePath(f.path) + QLatin1Char('/') +
                                 recovery::FileAccess::safeName(f.name);
        SCOPED_TRACE(relative.toStdString());
        const auto found = written.find(relative);
        if (found == written.end()) {
            ADD_FAILURE() << "not written";
            continue;
        }
        const QByteArray& data = found->second;
        EXPECT_EQ(quint64(data.size()), f.bytes);
        result.bytes += f.bytes;
        const std::string volumePath = (f.path.section(QLatin1Char('/'), 1) + QLatin1Char('/') + f.name).toStdString();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ManifestRow& r) {
            return samePath(r.path, volumePath) || samePath(r.tskPath, volumePath) ||
                   samePath(r.path, volumePath.substr(volumePath.find('/') + 1));
        });
        if (row == rows.end()) {
            ADD_FAILURE() << "not in the manifest";
            continue;
        }
        if (row->state == "overwritten")
            continue;
        EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())), row->sha256);
        ++result.compared;
    }
    return result;
}

} // namespace testsupport
