#pragma once

#include <QString>

namespace recovery {

// How the contents of a file with this extension (without its dot) are shown:
// "video", "audio", "pdf", "rtf", "office", "image", "text" or "binary".
QString previewKind(QString extension);

} // namespace recovery
