#pragma once

// A stored text from the input (UTF-8, malformed sequences as the
// replacement character) re-worded into German with the product's catalogs:
// whatever the text, the call returns, the same text gives the same result
// from the cache, and an empty text stays empty. A broken promise stops the
// run.

#include "app/LanguageManager.h"

#include <QCoreApplication>
#include <QString>

#include <cstdlib>

namespace fuzz {

inline void SavedTextCheck(bool holds)
{
    if (!holds)
        std::abort();
}

inline recovery::LanguageManager& SavedTextManager()
{
    // The harness may run inside a test executable that has an application
    // object already.
    static int argc = 1;
    static char name[] = "saved_text_fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    static recovery::LanguageManager manager(nullptr, QStringLiteral("de_DE"));
    (void)app;
    return manager;
}

inline void SavedTextOneInput(const uint8_t* data, size_t size)
{
    recovery::LanguageManager& manager = SavedTextManager();
    const QString label = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString first = manager.savedText(label);
    SavedTextCheck(label.isEmpty() == first.isEmpty());
    SavedTextCheck(manager.savedText(label) == first);
    SavedTextCheck(manager.cachedCount() <= recovery::LanguageManager::kCacheLimit);
}

} // namespace fuzz
