#pragma once

#include "backend/BoundedProcess.h"
#include "backend/OfficeContent.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace recovery {

// Reads a legacy OLE office document (doc, xls, ppt...) through the separate
// document-preview runtime beside the application. Blocks until the runtime
// answered, failed, timed out or the token moved away from `tokenValue` (a
// cancelled read returns an empty record). Only pages, error and note are set.
OfficeContent readLegacyOfficeContent(const QByteArray& bytes, const PreviewCancelToken& cancelToken,
                                      std::uint32_t tokenValue);

} // namespace recovery

namespace recovery {

// The bounds of one exchange with the runtime; tests shorten them.
using LegacyRuntimeLimits = ProcessLimits;

// The same, with the runtime folder (which holds jre/ and classes/) given.
OfficeContent readLegacyOfficeContent(const QByteArray& bytes, const PreviewCancelToken& cancelToken,
                                      std::uint32_t tokenValue, const QString& runtimeFolder,
                                      const LegacyRuntimeLimits& limits);

} // namespace recovery
