#pragma once

// The engine's own scans of an image beside the scan backend's: what the
// engine reported (each record once, directories left out) against what
// reached the main thread, both as {path, name, bytes, deleted}.

#include "engine/BCDeviceEnum.h"
#include "engine/BCFile.h"
#include "engine/BCFileManager.h"
#include "tests/support/EngineWorker.h"
#include "tests/support/ImageScan.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>
#include <unordered_set>

namespace testsupport {

using SeenFile = std::tuple<QString, QString, quint64, bool>; // path, name, bytes, deleted

inline QString fromEngine(const BString& value)
{
    return QString(reinterpret_cast<const QChar*>(value.Buffer()), value.Length());
}

inline BString toEngine(const QString& value)
{
    return BString(reinterpret_cast<const char16_t*>(value.utf16()), int(value.size()));
}

inline BScanType scanTypeOfMode(int mode)
{
    return mode == 1 ? BST_Deleted : mode == 2 ? BST_DeepStructure : mode == 3 ? BST_Carve : BST_DeepAll;
}

// The engine alone on `image`: every file it reported, once, kept when of a
// chosen category. `made` tells whether the factory had a scan for it.
inline std::multiset<SeenFile> engineFinds(const QString& image, int mode, const QStringList& categories, bool& made)
{
    ImageScan scan;
    EXPECT_TRUE(scan.Open(image.toStdString()));
    // Named as the engine's device list names an image it adds: the tree's root takes the name.
    if (scan.Device())
        scan.Device()->SetShowName(BFile(toEngine(image)).ShowName());
    const bool complete = scan.Scan(scanTypeOfMode(mode));
    made = scan.Made();
    EXPECT_TRUE(complete || !made);
    std::multiset<SeenFile> found;
    std::unordered_set<void*> reported;
    for (void* id : scan.callback.files) {
        void* owner = nullptr;
        if (!id || !reported.insert(id).second || !BCDeviceEnum::GetFileManagerFromFileID(id, &owner) || !owner)
            continue;
        auto* manager = static_cast<IBFileManager*>(static_cast<BFileManager*>(owner));
        uint32_t attributes = 0;
        manager->syGetFileAttributes(id, attributes);
        const QString name = fromEngine(manager->GetShortFileName(id));
        const QString extension = name.contains('.') ? name.mid(name.lastIndexOf('.') + 1) : QString();
        if ((attributes & BFA_Directory) || !categories.contains(recovery::categoryFor(extension)))
            continue;
        const QString path = fromEngine(manager->GetShowPath(id, true)).split('/', Qt::SkipEmptyParts).join('/');
        found.emplace(path, name, manager->GetFileSize(id), (attributes & BFA_Deleted) != 0);
    }
    return found;
}

inline std::multiset<SeenFile> seenFiles(const std::vector<recovery::RecoveredFile>& files)
{
    std::multiset<SeenFile> all;
    for (const recovery::RecoveredFile& f : files)
        all.emplace(f.path, f.name, f.bytes, f.deleted);
    return all;
}

// Scans `image` in `mode` for each set of categories, by the engine alone
// (after `prepare`, which sets the engine up as the backend does) and through
// the backend: exactly the engine's files of those categories arrive, found
// and refreshed, in batches of at most 256, with one end signal. Where the
// engine has no scan for the volume and mode, the backend says so and
// delivers nothing.
inline void expectBackendDeliversEngineFiles(const QString& image, int mode,
                                             const std::vector<QStringList>& categorySets,
                                             const std::function<void(const QStringList&)>& prepare = {})
{
    for (const QStringList& categories : categorySets) {
        if (prepare)
            prepare(categories);
        bool made = false;
        const std::multiset<SeenFile> expected = engineFinds(image, mode, categories, made);

        EngineWorker worker;
        worker.scan(image, true, mode, categories);
        ASSERT_TRUE(worker.waitFinished());
        settle(50);
        ASSERT_EQ(worker.finished.size(), 1u);
        if (!made) {
            EXPECT_FALSE(worker.finished[0].ok);
            EXPECT_EQ(worker.finished[0].message, QStringLiteral("当前文件系统不支持此扫描方式，请选择智能诊断。"));
            EXPECT_TRUE(worker.found.empty());
            continue;
        }
        EXPECT_TRUE(worker.finished[0].ok) << worker.finished[0].message.toStdString();
        EXPECT_EQ(seenFiles(worker.files()), expected);
        EXPECT_EQ(seenFiles(worker.files(true)), expected);
        for (const auto* batches : {&worker.found, &worker.refreshed})
            for (const recovery::FileBatch& batch : *batches)
                EXPECT_LE(batch.size(), 256);
        if (categories.size() == 3) {
            EXPECT_FALSE(expected.empty());
        }
    }
}

} // namespace testsupport
