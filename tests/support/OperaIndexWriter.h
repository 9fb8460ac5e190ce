#pragma once
// Writes Opera cache indexes ("dcache4.url") byte by byte for the tests: a
// 12-byte header stating the tag and length field widths, then tagged
// records, all integers big-endian. Nothing is checked, so that tests can
// write broken indexes as easily as sound ones.

#include <cstdint>
#include <string>

namespace testing_support {

class OperaIndexWriter {
public:
    // One URL record as Opera writes it.
    struct UrlEntry {
        std::string url = "http://example.com/clip.flv";
        std::string mimeType = "video/x-flv";
        std::string fileName = "g_0001\\opr0001A.tmp";
        std::uint64_t size = 1000;
        unsigned sizeBytes = 4;
        std::uint64_t time = 1300000000;
        unsigned timeBytes = 4;
        std::uint32_t status = 2;
        bool withStatus = true;
    };

    explicit OperaIndexWriter(unsigned tagSize = 1, unsigned lengthSize = 2);

    unsigned tagSize() const { return m_tagSize; }
    unsigned lengthSize() const { return m_lengthSize; }

    // value as a big-endian integer of width bytes.
    static std::string Int(std::uint64_t value, unsigned width);
    // A text value with its terminating NUL.
    static std::string Text(const std::string& text) { return text + std::string(1, '\0'); }

    // A tag, length and value (a sub-record, or a top-level record).
    std::string Field(std::uint64_t tag, const std::string& value) const;
    // A tag with no length and no value (its most significant bit is set).
    std::string FlagField(std::uint64_t tag) const { return Int(tag, m_tagSize); }
    // The sub-records of a URL record, in the order Opera writes them.
    std::string UrlPayload(const UrlEntry& entry) const;

    OperaIndexWriter& Record(std::uint64_t tag, const std::string& payload);
    OperaIndexWriter& Url(const UrlEntry& entry) { return Record(1, UrlPayload(entry)); }
    OperaIndexWriter& Raw(const std::string& bytes);

    const std::string& Bytes() const { return m_bytes; }
    // Writes folder/dcache4.url.
    void WriteTo(const std::string& folder) const;

private:
    unsigned m_tagSize;
    unsigned m_lengthSize;
    std::string m_bytes;
};

}  // namespace testing_support
