/*
 * Checks that recovery::previewKind maps a file extension to its preview kind: the lookup ignores
 * case, and anything not exactly a known extension falls to "binary".
 */
#include "backend/PreviewKind.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(PreviewKind, KindOfAnExtension)
{
    // Mixed-case spellings show that matching ignores case. The empty string, a leading dot and a
    // trailing space all give "binary", so the extension is neither trimmed nor stripped of a dot.
    const std::pair<const char*, const char*> cases[] = {
        {"jpg", "image"},    {"JPG", "image"},    {"jPg", "image"},    {"PDF", "pdf"},
        {"", "binary"},      {".jpg", "binary"},  {"jpg ", "binary"},  {"ts", "text"},
        {"mts", "video"},    {"m2ts", "video"},   {"svg", "image"},    {"xml", "text"},
        {"html", "text"},    {"htm", "text"},     {"key", "office"},   {"pages", "office"},
        {"numbers", "office"}, {"rtf", "rtf"},    {"ogg", "audio"},    {"ogv", "video"},
        {"raw", "image"},    {"cr2", "image"},    {"nef", "image"},    {"arw", "image"},
        {"dng", "image"},    {"gz", "binary"},    {"zip", "binary"},   {"exe", "binary"},
        {"dat", "binary"},   {"docx", "office"},  {"wav", "audio"},    {"srt", "text"},
    };
    // The extension is streamed into each failure so that a mismatch names its case.
    for (const auto& [extension, kind] : cases)
        EXPECT_EQ(recovery::previewKind(QString::fromUtf8(extension)), QString::fromUtf8(kind)) << extension;
}

} // namespace
