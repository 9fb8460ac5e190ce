// The reader against libmsiecf's msiecfexport, a widely used reader of the
// same index format: both must find the same address and the same file for
// every record the reader lists.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core/IECache.h"
#include "support/IndexDatWriter.h"
#include "support/TestSupport.h"

using testing_support::IndexDatWriter;

namespace {

// The test is skipped when this path is absent.
constexpr const char* kTool = "/usr/bin/msiecfexport";

std::string RunTool(const std::string& indexFile) {
    // The index path is wrapped in single quotes so a temporary path with spaces stays one
    // argument; the tool's error output is discarded.
    const std::string command = std::string(kTool) + " '" + indexFile + "' 2>/dev/null";
    // pclose is the deleter, so the pipe is closed and the child reaped on every return. A failed
    // popen gives an empty output and so no records.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) return {};
    std::string out;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) out.append(chunk, n);
    return out;
}

// "Name<tabs>: value" -> value, for one line of the tool's output.
bool Field(const std::string& line, const std::string& name, std::string& value) {
    // rfind with position 0 is a prefix test: it matches only a line that begins with the name.
    if (line.rfind(name, 0) != 0) return false;
    // The value starts after the first ": ", so any tabs between the name and the colon are
    // skipped.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    value = line.substr(colon + 2);
    return true;
}

// (URL, local file) of every URL record the tool lists, with the local file
// built the way the cache lays it out: folder / directory / file name.
std::set<std::pair<std::string, std::string>> ToolRecords(const std::string& output, const std::string& folder) {
    std::set<std::pair<std::string, std::string>> records;
    // The two extra line feeds make sure the last record is followed by an empty line, so it is
    // stored like every other record.
    std::istringstream lines(output + "\n\n");
    std::string line, type, url, file, directory;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            // At each blank line the record collected so far is kept only if it is a URL record
            // with both a location and a file name.
            if (type == "URL" && !url.empty() && !file.empty()) {
                // "0 (0x00)(ABCD1234)" names the directory; "-2 (0xfe)" is the folder itself.
                const std::size_t open = directory.rfind('('), close = directory.rfind(')');
                // For "0 (0x00)(ABCD1234)", the last '(' is the one before ABCD1234 while the
                // first "(0x" comes earlier, so named is true and the name ABCD1234 is cut out.
                // For "-2 (0xfe)", the last '(' is the "(0x" itself, so the file sits directly in
                // folder.
                const bool named = open != std::string::npos && directory.find("(0x") != open;
                records.insert({url, named ? folder + "/" + directory.substr(open + 1, close - open - 1) + "/" + file : folder + "/" + file});
            }
            // The fields are cleared after each blank line so one record's values cannot carry
            // into the next.
            type.clear(), url.clear(), file.clear(), directory.clear();
            continue;
        }
        std::string value;
        // A line that matches none of the four names is ignored.
        if (Field(line, "Record type", value)) type = value;
        else if (Field(line, "Location", value)) url = value;
        else if (Field(line, "Filename", value)) file = value;
        else if (Field(line, "Cache directory index", value)) directory = value;
    }
    return records;
}

}  // namespace

TEST(IECacheMsiecf, ReaderAndMsiecfexportAgreeOnEveryListedRecord) {
    if (!testing_support::FileExists(kTool)) GTEST_SKIP() << "msiecfexport (libmsiecf-utils) is not installed";

    testing_support::TempDir dir;
    const std::string folder = dir.Sub("Content.IE5");
    IndexDatWriter writer(IndexDatWriter::kIE5Signature, /*entriesPerTable=*/50);
    for (const char* name : {"ABCD1234", "EFGH5678", "IJKL9012", "MNOP3456"}) writer.AddDirectory(name);
    const char* kinds[] = {"flv", "swf", "mp3", "mp4", "html"};
    std::size_t expectedKept = 0;
    // expectedKept counts only records that stay normal and keep their headers. The else-if order
    // gives cookie first, then history, then no headers, so i = 0 counts as a cookie only.
    for (int i = 0; i < 300; ++i) {
        IndexDatWriter::Url url;
        const char* ext = kinds[i % 5];
        // Every third URL carries a query. Record 17 also gets a 3000-byte pad, but 17 % 17 == 0
        // makes it a history entry, so only the tool lists it.
        url.url = "http://host" + std::to_string(i % 7) + ".example/path/" + std::to_string(i) + "." + ext + (i % 3 ? "" : "?q=1&r=2");
        if (i == 17) url.url += "&pad=" + std::string(3000, 'z');
        url.fileName = std::to_string(i) + "[1]." + ext;
        // Every 11th file sits in the cache folder itself; the others use directory i % 4 of the
        // four added above. For example, i = 22 goes in the folder and i = 23 in directory 3.
        url.directory = i % 11 == 0 ? IndexDatWriter::kInCacheFolder : static_cast<std::uint8_t>(i % 4);
        url.headers = "HTTP/1.1 200 OK\r\nContent-Type: application/x-" + std::string(ext) + "\r\n\r\n";
        url.fileSize = 1000 + i;
        url.syncTime = IndexDatWriter::DosDateTime(2011, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0);
        if (i % 13 == 0) url.entryType = IndexDatWriter::kCookieEntry;
        else if (i % 17 == 0) url.entryType = IndexDatWriter::kHistoryEntry;
        else if (i % 19 == 0) url.headers.reset();
        else ++expectedKept;
        writer.AddUrl(url);
        // After records 0, 80, 160 and 240 a LEAK record follows, and after 40, 120, 200 and 280 a
        // REDR record. ToolRecords drops both because their type is not URL.
        if (i % 40 == 0) writer.AddOtherRecord(i % 80 ? "REDR" : "LEAK", 1);
    }
    writer.WriteTo(folder);

    CIECache reader;
    reader.SetCacheFolder(testing_support::Wide(folder));
    reader.LoadEntries();
    ASSERT_EQ(reader.GetEntries().size(), expectedKept);

    const auto tool = ToolRecords(RunTool(folder + "/index.dat"), folder);
    // The tool also lists the cookie, history and headerless records, so only a lower bound holds
    // here.
    ASSERT_GE(tool.size(), expectedKept) << "msiecfexport listed fewer records than the reader";
    for (const auto& entry : reader.GetEntries()) {
        // The reader's local file has to equal the folder/directory/file path that ToolRecords
        // built for the same URL.
        const std::pair<std::string, std::string> record{testing_support::Narrow(entry->m_url), testing_support::Narrow(entry->m_localFile)};
        EXPECT_TRUE(tool.count(record)) << record.first.substr(0, 80) << " -> " << record.second;
    }
}
