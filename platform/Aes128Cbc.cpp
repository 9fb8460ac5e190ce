#include "platform/Aes128Cbc.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
constexpr std::size_t kBlock = AES_BLOCK_SIZE;
}

struct Aes128CbcDecryptor::State {
    aes128_ctx cipher;
    std::uint8_t chain[kBlock];   // the previous ciphertext block (the IV at first)
    std::uint8_t pending[kBlock]; // ciphertext held back: a partial block, or the block that may be the last
    std::size_t pendingLength = 0;
    bool finished = false;

    void DecryptBlocks(const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
        cbc_decrypt(&cipher, reinterpret_cast<nettle_cipher_func*>(&aes128_decrypt), kBlock, chain, length, out, in);
    }
};

Aes128CbcDecryptor::Aes128CbcDecryptor(const std::uint8_t key[16], const std::uint8_t iv[16])
    : m_state(std::make_unique<State>()) {
    aes128_set_decrypt_key(&m_state->cipher, key);
    std::memcpy(m_state->chain, iv, kBlock);
}

Aes128CbcDecryptor::~Aes128CbcDecryptor() {
    // The key schedule does not outlive its use in memory that is handed back.
    volatile std::uint8_t* bytes = reinterpret_cast<volatile std::uint8_t*>(m_state.get());
    for (std::size_t i = 0; i < sizeof(State); ++i) bytes[i] = 0;
}

bool Aes128CbcDecryptor::Update(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>& out) {
    State& s = *m_state;
    if (s.finished) return false;
    if (length == 0) return true;
    // Complete the held-back block first; it is decrypted only once more
    // input shows it is not the last.
    if (s.pendingLength < kBlock) {
        const std::size_t take = std::min(kBlock - s.pendingLength, length);
        std::memcpy(s.pending + s.pendingLength, in, take);
        s.pendingLength += take;
        in += take;
        length -= take;
        if (length == 0) return true;
    }
    // A full block is held and more input follows: that block is not the last.
    std::size_t whole = length / kBlock * kBlock;
    std::size_t tail = length - whole;
    if (tail == 0) {
        // Keep the last whole block of this input back for Finish.
        whole -= kBlock;
        tail = kBlock;
    }
    const std::size_t start = out.size();
    out.resize(start + kBlock + whole);
    s.DecryptBlocks(s.pending, kBlock, out.data() + start);
    if (whole > 0) s.DecryptBlocks(in, whole, out.data() + start + kBlock);
    std::memcpy(s.pending, in + whole, tail);
    s.pendingLength = tail;
    return true;
}

bool Aes128CbcDecryptor::Finish(std::vector<std::uint8_t>& out) {
    State& s = *m_state;
    if (s.finished) return false;
    s.finished = true;
    if (s.pendingLength != kBlock) return false;
    std::uint8_t last[kBlock];
    s.DecryptBlocks(s.pending, kBlock, last);
    const std::uint8_t pad = last[kBlock - 1];
    bool valid = pad >= 1 && pad <= kBlock;
    for (std::size_t i = 0; valid && i < pad; ++i) valid = last[kBlock - 1 - i] == pad;
    if (valid) out.insert(out.end(), last, last + (kBlock - pad));
    std::memset(last, 0, sizeof last);
    return valid;
}

}  // namespace platform
