#pragma once
// The SHA-1 digest, for caches that name and check their files by it
// (WebKit's network cache). Fed piece by piece, so that a body of any size
// is checked while it is copied.

#include <array>
#include <cstddef>
#include <memory>

namespace platform {

class Sha1Digest {
public:
    using Digest = std::array<unsigned char, 20>;

    Sha1Digest();
    ~Sha1Digest();
    Sha1Digest(const Sha1Digest&) = delete;
    Sha1Digest& operator=(const Sha1Digest&) = delete;

    void Add(const void* bytes, std::size_t length);
    // The digest of everything added since the start (or the last Finish),
    // which starts a new digest.
    Digest Finish();

    static Digest Of(const void* bytes, std::size_t length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
