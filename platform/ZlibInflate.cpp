/*
 * Inflates a zlib buffer into a vector capped at a byte limit, feeding input in pieces a uInt can
 * count, and reports whether the cap or the stream's end was reached.
 */
#include "platform/ZlibInflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace platform {

bool InflatePrefix(const unsigned char* bytes, std::size_t size, std::size_t most, std::vector<unsigned char>& out) {
    out.clear();
    if (bytes == nullptr || size == 0 || most == 0) return false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    out.resize(most);
    std::size_t given = 0;
    int code = Z_OK;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(most, UINT_MAX));
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            if (given == size) break;
            const std::size_t piece = std::min<std::size_t>(size - given, UINT_MAX);
            stream.next_in = const_cast<Bytef*>(bytes + given);
            stream.avail_in = static_cast<uInt>(piece);
            given += piece;
        }
        code = inflate(&stream, Z_NO_FLUSH);
        if (code == Z_STREAM_END) break;
        if (code != Z_OK && code != Z_BUF_ERROR) break;
        // All input used and zlib still wants more: the data is cut short, and stopping here keeps
        // the loop from spinning.
        if (code == Z_BUF_ERROR && stream.avail_in == 0 && given == size) break;
    }
    const std::size_t produced = most - stream.avail_out;
    // Example: most 100 with a 40-byte stream gives 40 bytes and true; cut off at 40 gives false.
    const bool whole = code == Z_STREAM_END || produced == most;
    out.resize(produced);
    inflateEnd(&stream);
    return whole;
}

}  // namespace platform
