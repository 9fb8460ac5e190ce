/*
 * Builds a block-file cache folder from the entries given to Add. Each entry's response info goes
 * into its own 1 KiB block of data_2, and each body goes into its own external file. A sparse
 * parent also gets a 64-byte header in data_2, and each of its children becomes a separate
 * "Range_" record with an index bitmap and an external data file. WriteTo then lays all records
 * into data_1 in the order they were added, chains them by next addresses, and points the index's
 * first bucket at record 0. The address that Add returns matches that order.
 */
#include "support/BlockFileCacheWriter.h"

#include <cstdio>

#include "support/SimpleCacheWriter.h"
#include "support/TestSupport.h"

namespace testing_support {

namespace {

// Writes the low `bytes` bytes of value little-endian at offset `at`, padding the string with
// zeros first if it is too short; e.g. Put(h, 8, 1, 2) stores 01 00 at h[8..9].
void Put(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
    if (out.size() < at + bytes) out.resize(at + bytes, '\0');
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The header takes a fixed 8192 bytes, so block 0 of the file's data starts right after it.
std::string BlockFileHeader(int number, int blockSize, int maxEntries) {
    std::string h(8192, '\0');
    Put(h, 0, 0xC104CAC3, 4);
    Put(h, 4, 0x20000, 4);
    Put(h, 8, number, 2);
    Put(h, 12, blockSize, 4);
    Put(h, 20, maxEntries, 4);
    return h;
}

// Gives six lowercase hex digits after "f_", e.g. 26 gives "f_00001a".
std::string ExternalName(int number) {
    char name[16];
    std::snprintf(name, sizeof name, "f_%06x", number);
    return name;
}

}  // namespace

// Packs the fields around the top bit: fileType in bits 28-30, blocks-1 in bits 24-27, file in
// bits 16-23 and start in the low 16 bits. For example, BlockAddress(2, 1, 3) is 0xA0010003.
std::uint32_t BlockFileCacheWriter::BlockAddress(int fileType, int file, int start, int blocks) {
    return 0x80000000u | (static_cast<std::uint32_t>(fileType) << 28) | (static_cast<std::uint32_t>(blocks - 1) << 24) |
           (static_cast<std::uint32_t>(file) << 16) | static_cast<std::uint32_t>(start);
}

// The type bits stay zero here, so only the top bit and the file number are set.
std::uint32_t BlockFileCacheWriter::ExternalAddress(int number) { return 0x80000000u | static_cast<std::uint32_t>(number); }

// Recounts every entry's records (the entry itself plus its children) on each call. Subtracting
// the new entry's children gives the block of its own record, because WriteTo writes each parent
// just before its children. For example, after an entry with two children, the next Add returns
// start 3.
std::uint32_t BlockFileCacheWriter::Add(Entry entry) {
    m_entries.push_back(std::move(entry));
    std::size_t records = 0;
    for (const Entry& e : m_entries) records += 1 + e.children.size();
    return BlockAddress(2, 1, static_cast<int>(records - 1 - m_entries.back().children.size()));
}

void BlockFileCacheWriter::WriteTo(const std::string& folder) const {
    MakeFolders(folder);
    std::string data1, data2;
    int externals = 0;
    int infos = 0;
    struct Record {
        std::string key;
        std::uint32_t longKey;
        std::uint32_t flags;
        std::uint32_t sizes[3];
        std::uint32_t addresses[3];
        std::size_t entry;  // index in m_entries, for parents and ordinary entries
    };
    std::vector<Record> records;
    // The counter is incremented before use, so the first external file is f_000001 and its
    // address carries number 1.
    auto external = [&](const std::string& bytes) {
        WriteFileBytes(folder + "/" + ExternalName(++externals), bytes);
        return ExternalAddress(externals);
    };
    // Each blob starts at its own 1 KiB boundary and the gap after it stays zero; the block number
    // becomes the address's start.
    auto info = [&](const std::string& bytes) {
        data2.resize(1024 * (infos + 1), '\0');
        data2.replace(1024 * infos, bytes.size(), bytes);
        return BlockAddress(3, 2, infos++);
    };
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        SimpleCacheWriter::Entry simple;
        simple.head = e.head;
        simple.responseTime = e.responseTime;
        const std::string pickle = SimpleCacheWriter::ResponseInfoBytes(simple);
        // Stream 0 of every record is the response-info pickle built by SimpleCacheWriter from the
        // entry's head and response time.
        Record r{e.key, e.longKey, 0, {static_cast<std::uint32_t>(pickle.size()), 0, 0}, {info(pickle), 0, 0}, i};
        // An entry with no children and without the parent flag is an ordinary entry, and its body
        // (if any) becomes stream 1.
        if (e.children.empty() && !e.parent) {
            if (!e.body.empty()) {
                r.sizes[1] = static_cast<std::uint32_t>(e.body.size());
                r.addresses[1] = external(e.body);
            }
            records.push_back(r);
            continue;
        }
        r.flags = 1;
        // The sparse header of a parent goes in stream 2: signature, then a fixed word, then the
        // key length.
        std::string sparse(64, '\0');
        Put(sparse, 0, e.signature, 8);
        Put(sparse, 8, 0xC103CAC3, 4);
        Put(sparse, 12, e.key.size(), 4);
        r.sizes[2] = static_cast<std::uint32_t>(sparse.size());
        r.addresses[2] = info(sparse);
        records.push_back(r);
        for (const Child& c : e.children) {
            // The child key is "Range_" + key + ":<signature hex>:<id hex>"; with the default
            // signature and id 3, the suffix is ":1234abcd:3".
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ":%llx:%llx", static_cast<unsigned long long>(e.signature),
                          static_cast<unsigned long long>(c.id));
            std::string index(64 + 128, '\0');
            Put(index, 0, e.signature, 8);
            Put(index, 8, 0xC103CAC3, 4);
            Put(index, 16, static_cast<std::uint32_t>(c.lastBlock), 4);
            Put(index, 20, c.lastBlockLength, 4);
            // Bit b%8 of byte 64+b/8 marks KiB block b as stored; for example, block 10 sets bit 2
            // of byte 65.
            for (std::size_t b = 0; b < c.blocks.size(); ++b) {
                if (c.blocks[b]) index[64 + b / 8] = static_cast<char>(index[64 + b / 8] | (1 << (b % 8)));
            }
            records.push_back({"Range_" + e.key + suffix, 0, 2, {0, static_cast<std::uint32_t>(c.data.size()),
                               static_cast<std::uint32_t>(index.size())}, {0, external(c.data), info(index)}, i});
        }
    }
    // Records in data_1, one block each, chained in one bucket.
    data1 = BlockFileHeader(1, 256, data1MaxEntries ? data1MaxEntries : static_cast<int>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        std::string store(256, '\0');
        // Record i sits at block i of data_1, so each record points to the next one and the last
        // points to 0, unless nextOverride replaces the link for that index.
        std::uint32_t next = i + 1 < records.size() ? BlockAddress(2, 1, static_cast<int>(i + 1)) : 0;
        for (auto [index, address] : nextOverride) {
            if (index == i) next = address;
        }
        Put(store, 4, next, 4);
        Put(store, 32, r.key.size(), 4);
        Put(store, 36, r.longKey, 4);
        for (int s = 0; s < 3; ++s) {
            Put(store, 40 + 4 * s, r.sizes[s], 4);
            Put(store, 56 + 4 * s, r.addresses[s], 4);
        }
        Put(store, 72, r.flags, 4);
        // Only an inline key is copied, cut to at most 159 bytes starting at offset 96; a long key
        // leaves that space zero.
        if (!r.longKey) store.replace(96, std::min<std::size_t>(r.key.size(), 159), r.key.substr(0, 159));
        data1 += store;
    }
    for (const auto& [name, bytes] : extraFiles) WriteFileBytes(folder + "/" + name, bytes);
    WriteFileBytes(folder + "/data_1", data1);
    WriteFileBytes(folder + "/data_2", BlockFileHeader(2, 1024, infos) + data2);
    // Putting bytes at 368 and at 380 grows this header to 384 bytes, leaving a four-word table:
    // bucket 0 holds the first record, and the other three buckets stay zero.
    std::string index(368, '\0');
    Put(index, 0, 0xC103CAC3, 4);
    Put(index, 4, 0x30000, 4);
    Put(index, 8, records.size(), 4);
    Put(index, 28, 4, 4);  // a table of four buckets
    Put(index, 368, records.empty() ? 0 : BlockAddress(2, 1, 0), 4);
    Put(index, 368 + 12, 0, 4);
    WriteFileBytes(folder + "/index", index);
}

}  // namespace testing_support
