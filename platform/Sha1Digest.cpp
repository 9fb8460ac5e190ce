/*
 * Computes a SHA-1 digest through a QCryptographicHash kept in State. Add feeds bytes over any
 * number of calls, Finish returns the digest and resets the hash for new input, and Of does both
 * for a single span.
 */
#include "platform/Sha1Digest.h"

#include <QCryptographicHash>
#include <cstring>

namespace platform {

struct Sha1Digest::State {
    QCryptographicHash hash{QCryptographicHash::Sha1};
};

Sha1Digest::Sha1Digest() : m_state(std::make_unique<State>()) {}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::Add(const void* bytes, std::size_t length) {
    // QByteArrayView takes a signed length: large spans go in pieces.
    const auto* p = static_cast<const char*>(bytes);
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    // A 3 GiB span goes in as three pieces of 1 GiB each.
    while (length > 0) {
        const std::size_t n = length < kPiece ? length : kPiece;
        m_state->hash.addData(QByteArrayView(p, static_cast<qsizetype>(n)));
        p += n;
        length -= n;
    }
}

Sha1Digest::Digest Sha1Digest::Finish() {
    Digest digest{};
    const QByteArrayView result = m_state->hash.resultView();
    // If Qt's result length differs from Digest's size, the returned digest stays all zeros.
    if (static_cast<std::size_t>(result.size()) == digest.size()) std::memcpy(digest.data(), result.data(), digest.size());
    // Without this reset, the next Add would extend the input already hashed.
    m_state->hash.reset();
    return digest;
}

Sha1Digest::Digest Sha1Digest::Of(const void* bytes, std::size_t length) {
    Sha1Digest sha;
    sha.Add(bytes, length);
    return sha.Finish();
}

}  // namespace platform
