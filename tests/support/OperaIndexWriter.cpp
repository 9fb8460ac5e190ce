/*
 * Builds an index in memory: the constructor writes the header, Record and Raw append to m_bytes,
 * Field frames a tag, a length and a value with the widths chosen at construction, and WriteTo
 * saves the bytes.
 */
#include "support/OperaIndexWriter.h"

#include "support/TestSupport.h"

namespace testing_support {

OperaIndexWriter::OperaIndexWriter(unsigned tagSize, unsigned lengthSize)
    : m_tagSize(tagSize), m_lengthSize(lengthSize) {
    m_bytes += Int(0x00020000, 4);  // header word 0 (unused by the reader)
    m_bytes += Int(0x00010000, 4);  // header word 1 (unused by the reader)
    m_bytes += Int(tagSize, 2);
    m_bytes += Int(lengthSize, 2);
}

// Most significant byte first; shifts of 64 or more give zero bytes, so Int(0x1234, 3) is 00 12 34
// and widths above 8 are padded with leading zeros.
std::string OperaIndexWriter::Int(std::uint64_t value, unsigned width) {
    std::string bytes(width, '\0');
    for (unsigned i = 0; i < width; ++i) {
        const unsigned shift = 8 * (width - 1 - i);
        bytes[i] = shift < 64 ? static_cast<char>((value >> shift) & 0xFF) : '\0';
    }
    return bytes;
}

std::string OperaIndexWriter::Field(std::uint64_t tag, const std::string& value) const {
    // The length counts the value's bytes; Int keeps only its low m_lengthSize bytes.
    return Int(tag, m_tagSize) + Int(value.size(), m_lengthSize) + value;
}

std::string OperaIndexWriter::UrlPayload(const UrlEntry& entry) const {
    std::string payload;
    payload += Field(3, Text(entry.url));
    payload += Field(9, Text(entry.mimeType));
    payload += Field(8, Int(entry.size, entry.sizeBytes));
    payload += Field(5, Int(entry.time, entry.timeBytes));
    payload += Field(13, Text(entry.fileName));
    if (entry.withStatus) payload += Field(7, Int(entry.status, 4));
    return payload;
}

OperaIndexWriter& OperaIndexWriter::Record(std::uint64_t tag, const std::string& payload) {
    m_bytes += Field(tag, payload);
    return *this;
}

OperaIndexWriter& OperaIndexWriter::Raw(const std::string& bytes) {
    m_bytes += bytes;
    return *this;
}

void OperaIndexWriter::WriteTo(const std::string& folder) const {
    WriteFileBytes(folder + "/dcache4.url", m_bytes);
}

}  // namespace testing_support
