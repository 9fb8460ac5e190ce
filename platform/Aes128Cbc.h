#pragma once
// AES-128 in CBC mode with PKCS#7 padding, decryption only: what an HLS
// playlist's "METHOD=AES-128" asks of each segment. The plaintext is handed
// out as the ciphertext arrives, so a segment of any size is decrypted in a
// fixed amount of memory; only the last block waits for Finish, which is
// the one that carries the padding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class Aes128CbcDecryptor {
public:
    Aes128CbcDecryptor(const std::uint8_t key[16], const std::uint8_t iv[16]);
    ~Aes128CbcDecryptor();
    Aes128CbcDecryptor(const Aes128CbcDecryptor&) = delete;
    Aes128CbcDecryptor& operator=(const Aes128CbcDecryptor&) = delete;

    // Appends the plaintext of every block that is surely not the last to
    // out. False after Finish.
    bool Update(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>& out);
    // Decrypts the last block, checks its PKCS#7 padding and appends it
    // without the padding. False (and nothing appended) when the
    // ciphertext was not a whole number of blocks, was empty, or its
    // padding is not valid: the key or the IV is wrong, or the data was
    // cut. Once called, the object takes no more input.
    bool Finish(std::vector<std::uint8_t>& out);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
