/*
 * Checks the AES-128-CBC decryptor against fixed known-answer vectors, held as hex text and turned
 * into bytes by Hex. Decrypt drives one decryptor per run: Update takes the ciphertext in pieces
 * and appends plaintext to one output vector, then Finish must succeed and leave the plaintext
 * without its padding. The other tests pin down that a finished decryptor refuses further calls,
 * and that a wrong key, cut or missing blocks, a changed padding byte or empty input make
 * decryption fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Aes128Cbc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& text) {
    Bytes bytes;
    // Reads two characters at a time as one base-16 byte, so "0aff" gives {0x0a, 0xff}; an empty
    // string gives no bytes, and a trailing odd character is dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Vector {
    const char* name;
    const char* key;
    const char* iv;
    const char* ciphertext;
    const char* plaintext;
};

// The CBC-AES128 example of NIST SP 800-38A (F.2.2) with the padding block
// a PKCS#7 encryptor adds after its four whole blocks; a short message and
// an empty one, as HLS keys and media-sequence IVs give them
// (both from `openssl enc -aes-128-cbc`).
const Vector kVectors[] = {
    {"nist", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"
     "8cb82807230e1321d3fae00d18cc2012",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"},
    {"short", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000007",
     "011d4b634cae9313b4fd4f95a6e76a9f", "484c53207365676d656e74" /* "HLS segment" */},
    {"empty", "000102030405060708090a0b0c0d0e0f", "00000000000000000000000000000007",
     "01e400fc345acd50ebe868420417e211", ""},
};

// Decrypts in pieces of the given size (0: all at once).
bool Decrypt(const Vector& v, const Bytes& ciphertext, std::size_t piece, Bytes& out, const char* key = nullptr) {
    const Bytes k = Hex(key ? key : v.key), iv = Hex(v.iv);
    platform::Aes128CbcDecryptor decryptor(k.data(), iv.data());
    // A piece of 0 means a single Update with the whole ciphertext.
    const std::size_t step = piece == 0 ? std::max<std::size_t>(ciphertext.size(), 1) : piece;
    for (std::size_t at = 0; at < ciphertext.size(); at += step) {
        // The last piece takes what is left: the first vector's 80 bytes in pieces of 33 go in as
        // 33, 33 and 14.
        if (!decryptor.Update(ciphertext.data() + at, std::min(step, ciphertext.size() - at), out)) return false;
    }
    return decryptor.Finish(out);
}

TEST(Aes128Cbc, KnownAnswersInPiecesOfAnySize) {
    for (const Vector& v : kVectors) {
        // Sizes below, at and just past the 16-byte block, and past two blocks, so blocks are
        // split across Update calls at many different points.
        for (std::size_t piece : {0, 1, 7, 15, 16, 17, 32, 33}) {
            Bytes out;
            EXPECT_TRUE(Decrypt(v, Hex(v.ciphertext), piece, out)) << v.name << " in pieces of " << piece;
            EXPECT_EQ(out, Hex(v.plaintext)) << v.name << " in pieces of " << piece;
        }
    }
}

TEST(Aes128Cbc, HoldsBackOnlyTheLastBlockUntilFinish) {
    const Vector& v = kVectors[0];
    const Bytes ciphertext = Hex(v.ciphertext);
    const Bytes k = Hex(v.key), iv = Hex(v.iv);
    platform::Aes128CbcDecryptor decryptor(k.data(), iv.data());
    Bytes out;
    ASSERT_TRUE(decryptor.Update(ciphertext.data(), ciphertext.size(), out));
    // The 80-byte ciphertext already yields all 64 plaintext bytes here, so only the fifth block,
    // which is all padding, is held back.
    EXPECT_EQ(out, Hex(v.plaintext));  // the padding block alone waits
    ASSERT_TRUE(decryptor.Finish(out));
    EXPECT_EQ(out, Hex(v.plaintext));
    EXPECT_FALSE(decryptor.Update(ciphertext.data(), 16, out));  // finished
    EXPECT_FALSE(decryptor.Finish(out));
}

TEST(Aes128Cbc, WrongKeyCutOrTamperedDataFailsAtFinish) {
    const Vector& v = kVectors[0];
    const Bytes whole = Hex(v.ciphertext);
    struct Case {
        const char* name;
        Bytes ciphertext;
        const char* key;
    };
    Bytes tampered = whole;
    // Index size-17 is the last byte of the second-to-last block, which CBC XORs into the last
    // decrypted byte of the final block.
    tampered[tampered.size() - 17] ^= 0x01;  // flips the last padding byte
    const Case cases[] = {
        {"wrong key", whole, "000102030405060708090a0b0c0d0e0f"},
        {"cut inside a block", Bytes(whole.begin(), whole.end() - 5), nullptr},
        {"padding block missing", Bytes(whole.begin(), whole.end() - 16), nullptr},
        {"tampered padding", tampered, nullptr},
        {"nothing at all", Bytes(), nullptr},
    };
    for (const Case& c : cases) {
        Bytes out;
        // Decrypt fails on a false from either Update or Finish. With 16-byte pieces, the cut case
        // ends in an 11-byte Update, and the empty case reaches Finish with no Update at all.
        EXPECT_FALSE(Decrypt(v, c.ciphertext, 16, out, c.key)) << c.name;
    }
}

}  // namespace
