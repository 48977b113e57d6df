#pragma once

// A scan-state file from the input, read the way loading reads it: header,
// digest and framing, then the whole body through the block stream, and the
// end check. The digest is set right first, or nearly every input would stop
// there; the block stream is also run on its own, without the framing walk in
// front of it, so that its own checks meet the bad blocks too.

#include "backend/ScanStateFile.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace fuzz {

// Reads the whole body in pieces of growing size; false when a read fails.
inline bool StateBlocksReadBody(IBFile* stream)
{
    char buffer[70000];
    uint32_t piece = 1;
    while (stream->Tell() < stream->Size()) {
        const auto n = uint32_t(std::min<uint64_t>(piece, stream->Size() - stream->Tell()));
        if (stream->Read(buffer, n) != n)
            return false;
        piece = piece * 3 % 69997 + 1;
    }
    return true;
}

inline void StateBlocksOneInput(const uint8_t* data, size_t size)
{
    QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    if (file.size() > 32) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(file.constData(), file.size() - 32), QCryptographicHash::Sha256);
        std::memcpy(file.data() + file.size() - 32, digest.constData(), 32);
    }
    QBuffer in;
    in.setData(file);
    in.open(QIODevice::ReadOnly);

    recovery::ScanStateReader reader(in);
    if (!reader.readHeader().isEmpty())
        return;
    if (reader.verify().isEmpty()) {
        if (auto body = reader.openBody()) {
            StateBlocksReadBody(body->stream());
            body->finish();
        }
    }
    if (reader.isLegacy() || file.size() < 40)
        return;
    // The block stream alone, on the length field as it stands.
    const qint64 limit = file.size() - 40;
    quint64 bodyLength;
    std::memcpy(&bodyLength, file.constData() + limit, 8);
    bodyLength = std::min<quint64>(bodyLength, recovery::scanstate::kMaxBody);
    in.seek(reader.bodyOffset());
    recovery::StateBlockFile stream(in, false, nullptr, limit, bodyLength);
    StateBlocksReadBody(&stream);
    stream.finish();
}

} // namespace fuzz
