// The DASH manifest parser (and the XML reader under it) over arbitrary
// text: it must not crash, read past its input, or give more segments than
// its bound, whatever the text holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "streams/DashManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CDashManifest manifest = CDashManifest::Parse(text, "http://h/dash/manifest.mpd");
    if (manifest.representations.size() > CDashManifest::kMostRepresentations) std::abort();
    for (const auto& rep : manifest.representations) {
        if (rep.segments.size() > CDashManifest::kMostSegments) std::abort();
    }
    CDashManifest::DurationSeconds(text);
    CDashManifest::ExpandTemplate(text, "id", 123, 456, 789);
    return 0;
}
