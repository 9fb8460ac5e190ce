// libFuzzer target for the Chromium block-file walk. The input is a whole
// cache folder in memory: records of a name number (index, data_0 to
// data_3, f_000001 to f_000003), a 4-byte length and the file's bytes. Each
// file lives in a buffer of exactly its size, so that any read outside a
// file is an address sanitizer finding; every range the walk reports must
// lie inside the file it names.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "caches/chromium/ChromiumBlockFiles.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const wchar_t* const kNames[] = {L"index", L"data_0", L"data_1", L"data_2", L"data_3", L"f_000001", L"f_000002", L"f_000003"};

class MemoryFiles : public CChromiumBlockFiles::IFiles {
public:
    std::optional<std::uint64_t> Size(const std::wstring& name) override {
        const auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second.size();
    }
    bool Read(const std::wstring& name, std::uint64_t offset, void* buffer, std::size_t length) override {
        const auto it = files.find(name);
        if (it == files.end() || offset > it->second.size() || length > it->second.size() - offset) return false;
        if (length) std::memcpy(buffer, it->second.data() + offset, length);
        return true;
    }
    std::map<std::wstring, std::vector<unsigned char>> files;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryFiles files;
    std::size_t pos = 0;
    while (size - pos >= 5) {
        const std::wstring name = kNames[data[pos] % 8];
        std::uint32_t length;
        std::memcpy(&length, data + pos + 1, 4);
        pos += 5;
        length = static_cast<std::uint32_t>(std::min<std::size_t>(length, size - pos));
        files.files[name].assign(data + pos, data + pos + length);
        pos += length;
    }
    if (!CChromiumBlockFiles::IsBlockFileIndex(files)) return 0;
    CChromiumBlockFiles walk(files);
    walk.ReadAll([&](const CChromiumBlockFiles::Found& found) {
        for (const auto& range : found.ranges) {
            Check(range.source < found.sourceNames.size());
            const auto fileSize = files.Size(found.sourceNames[range.source]);
            Check(fileSize && range.fileOffset <= *fileSize && range.length <= *fileSize - range.fileOffset);
            // Nothing is placed beyond the largest body a save writes.
            Check(range.offset <= CChromiumCacheElement::kMaxBodySize && range.length <= CChromiumCacheElement::kMaxBodySize - range.offset);
        }
        // The records a save checks are the ones the walk read.
        for (const auto& record : found.records) Check(walk.StillHolds(record));
    });
    return 0;
}
