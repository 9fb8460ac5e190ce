// WebKit network cache records over arbitrary bytes: the metadata and
// header decoders, and the reader itself over a cache folder holding the
// record, through the scan and the copy. Nothing may be read outside the
// bytes or the files, and no copy may be larger than its entry.
//
// Input: a first byte that chooses how the rest makes a record.
//   bit 0 set:   the metadata's checksum is computed and put after the
//                metadata fields, so that what lies behind the check is reached.
//   bit 1 set:   the record is also written into a cache folder (named by
//                its key digest, so that the reader takes it) and scanned
//                and copied out by the reader.
//   bit 2 set:   with bit 1, the bytes after the header are also the
//                record's blob.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "caches/webkit/WebKitCache.h"
#include "caches/webkit/WebKitRecord.h"
#include "platform/FileSystem.h"
#include "platform/Sha1Digest.h"

namespace {

// Walks the metadata fields as the encoder lays them out, feeding the
// checksum, and puts the checksum after them; false when the bytes end first.
bool InsertChecksum(std::vector<unsigned char>& record) {
    platform::Sha1Digest sha;
    std::size_t at = 0;
    auto take = [&](std::uint32_t kind, std::size_t n) {
        if (record.size() - at < n) return false;
        sha.Add(&kind, 4);
        sha.Add(record.data() + at, n);
        at += n;
        return true;
    };
    auto string = [&]() {
        if (record.size() - at < 4) return false;
        std::uint32_t length;
        std::memcpy(&length, record.data() + at, 4);
        if (!take(11, 4)) return false;
        if (length == 0xFFFFFFFFu) return true;
        if (record.size() - at < 1) return false;
        const bool is8Bit = record[at] == 1;
        if (!take(3, 1)) return false;
        return take(101, std::size_t{length} * (is8Bit ? 1 : 2));
    };
    if (!take(11, 4)) return false;
    for (int i = 0; i < 4; ++i) {
        if (!string()) return false;
    }
    if (!take(101, 20) || !take(101, 20) || !take(29, 8) || !take(101, 20) || !take(13, 8) || !take(101, 20) ||
        !take(13, 8) || !take(3, 1))
        return false;
    const platform::Sha1Digest::Digest digest = sha.Finish();
    record.insert(record.begin() + static_cast<std::ptrdiff_t>(at), digest.begin(), digest.end());
    return true;
}

// The cache folder of this process, made once.
struct Folder {
    std::string root, resource, version;
    Folder() {
        char pattern[] = "/tmp/vantrel-fuzz-webkit-XXXXXX";
        root = mkdtemp(pattern);
        version = root + "/WebKitCache/Version 17";
        resource = version + "/Records/" + std::string(40, 'A') + "/Resource";
        for (const std::string& p : {root + "/WebKitCache", version, version + "/Records",
                                     version + "/Records/" + std::string(40, 'A'), resource, version + "/Blobs"})
            mkdir(p.c_str(), 0700);
        Write(version + "/salt", std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    static void Write(const std::string& path, const std::string& bytes) {
        if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
};

void ThroughTheReader(const std::vector<unsigned char>& record, const CWebKitRecord& decoded, bool decodedOk, bool blob) {
    static Folder folder;
    const std::string name = decodedOk ? platform::NativePath(CWebKitRecord::HexName(decoded.keyHash)) : std::string(40, 'B');
    const std::string path = folder.resource + "/" + name;
    Folder::Write(path, std::string(record.begin(), record.end()));
    if (blob && decodedOk && decoded.headerOffset <= record.size()) {
        const std::uint64_t afterHeader = std::min<std::uint64_t>(decoded.BodyOffset(), record.size());
        Folder::Write(path + "-blob", std::string(record.begin() + static_cast<std::ptrdiff_t>(afterHeader), record.end()));
    }
    CWebKitCache reader;
    reader.SetCacheFolder(platform::WidePath(folder.root));
    reader.LoadEntries();
    const std::string target = folder.root + "/copy";
    for (const auto& entry : reader.GetEntries()) {
        unlink(target.c_str());
        try {
            if (reader.CopyEntry(*entry, platform::WidePath(target), false)) {
                struct stat st {};
                if (stat(target.c_str(), &st) == 0 && st.st_size != entry->m_size) __builtin_trap();
            }
        } catch (const CError&) {
        }
    }
    (void)reader.Notes();
    unlink(target.c_str());
    unlink((path + "-blob").c_str());
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    std::vector<unsigned char> record(data + 1, data + size);
    if (mode & 1) InsertChecksum(record);
    // An exact-size heap copy: one byte too far is a finding.
    record.shrink_to_fit();

    CWebKitRecord decoded;
    const bool ok = decoded.DecodeMetadata(record.data(), record.size()) == CWebKitRecord::Result::kOk;
    if (ok) {
        if (decoded.headerOffset > record.size()) __builtin_trap();
        if (decoded.headerSize <= record.size() - decoded.headerOffset) {
            std::vector<unsigned char> header(record.begin() + static_cast<std::ptrdiff_t>(decoded.headerOffset),
                                              record.begin() + static_cast<std::ptrdiff_t>(decoded.headerOffset + decoded.headerSize));
            decoded.DecodeHeader(header.data(), header.size());
        }
    }
    // The header decoder over the raw bytes, which it checks no checksum of.
    CWebKitRecord head;
    head.DecodeHeader(record.data(), record.size());

    if (mode & 2) ThroughTheReader(record, decoded, ok, (mode & 4) != 0);
    return 0;
}
