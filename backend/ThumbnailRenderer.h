#pragma once

// The final picture of a thumbnail: a video frame, a decoded image or a page
// of text, fitted into 280 x 200 and returned as a PNG data address. Internal
// to the thumbnail service (and reached by its tests and fuzz harness).

#include <QString>
#include <QVideoFrame>

namespace recovery {

// The first usable input wins: a valid `frame`, else `imageUrl` (a data
// address with a Base64 payload), else `text` (HTML when `html`) laid out on
// one 420 x 560 page. "" when there is nothing to draw. Touches nothing
// shared, so it runs on any thread.
QString thumbnailImage(QString imageUrl, QString text, bool html, QVideoFrame frame);

} // namespace recovery
