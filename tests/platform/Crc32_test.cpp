/*
 * Checks the CRC-32 function against the standard check value and against an empty input, and
 * checks that one CRC can be carried on across two parts of a buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Crc32.h"

namespace {

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(Crc32, IsTheCrcOfZlibAndContinuesAcrossParts) {
    // The check value of CRC-32/ISO-HDLC.
    EXPECT_EQ(platform::Crc32(Bytes("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(platform::Crc32(nullptr, 0), 0u);
    std::string long_(100000, '\0');
    for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i * 31 + i / 977);
    const std::uint32_t whole = platform::Crc32(Bytes(long_), long_.size());
    // The first part's CRC is passed as the starting value for the rest, so the two calls together
    // must match the CRC of the whole buffer.
    const std::uint32_t first = platform::Crc32(Bytes(long_), 12345);
    EXPECT_EQ(platform::Crc32(Bytes(long_) + 12345, long_.size() - 12345, first), whole);
}

}  // namespace
