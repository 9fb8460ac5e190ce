/*
 * Builds the texts shown for entry sizes and partial cache entries from the string table. Format
 * fills the %1 to %9 placeholders of a loaded string, and SizeText picks bytes, KB, MB or GB. The
 * tree item, its tip and the save question all show the stored size against the total through
 * StoredOfTotal.
 */
#include "results/PartialText.h"

#include "core/JoinedEntry.h"

#include "res/StringTable.h"

std::wstring CPartialText::Format(int id, std::initializer_list<std::wstring> args) {
    const std::wstring_view text = LoadResString(id);
    std::wstring out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only %1 to %9 are placeholders; one without a matching argument expands to nothing, and
        // any other '%' (a trailing one too) is copied as is.
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - L'1');
            if (n < args.size()) out += *(args.begin() + n);
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

namespace {

// value / unit in tenths, rounded as asked.
std::int64_t Tenths(std::int64_t value, std::int64_t unit, bool roundUp) {
    const std::int64_t whole = value / unit;
    const std::int64_t rest = value % unit;
    // rest * 10 cannot overflow: unit is at most 2^30.
    std::int64_t tenths = rest * 10 / unit;
    // Example with roundUp: 1572865 bytes over 1048576 gives whole 1 and rest 524289; 5242890 /
    // 1048576 is 5 with a remainder, so tenths become 6 and the result is 16.
    if (roundUp && rest * 10 % unit != 0) ++tenths;
    return whole * 10 + tenths;
}

std::wstring TenthsText(std::int64_t tenths) {
    std::wstring text = std::to_wstring(tenths / 10);
    // A zero tenth is left off: 20 gives "2", 16 gives "1.6".
    if (tenths % 10 != 0) text += L'.' + std::to_wstring(tenths % 10);
    return text;
}

}  // namespace

std::wstring CPartialText::SizeText(std::int64_t bytes, bool roundUp) {
    constexpr std::int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
    if (bytes < 0) bytes = 0;
    if (bytes < kKB) return Format(IDS_SIZE_BYTES, {std::to_wstring(bytes)});
    if (bytes < kMB) {
        // KB are whole numbers: 1025 bytes give 2 KB when rounding up and 1 KB otherwise.
        const std::int64_t kb = bytes / kKB + (roundUp && bytes % kKB != 0 ? 1 : 0);
        return Format(IDS_SIZE_KB, {std::to_wstring(kb)});
    }
    if (bytes < kGB) return Format(IDS_SIZE_MB, {TenthsText(Tenths(bytes, kMB, roundUp))});
    return Format(IDS_SIZE_GB, {TenthsText(Tenths(bytes, kGB, roundUp))});
}

std::wstring CPartialText::StoredOfTotal(const CCacheElement& entry) {
    const std::wstring stored = SizeText(entry.m_size, false);
    // A total of zero or less counts as unknown.
    if (entry.m_totalSize <= 0) return Format(IDS_PARTIAL_SIZE_UNKNOWN, {stored});
    // Stored is rounded down and total up, so a stored size below the total never shows as larger
    // than it.
    return Format(IDS_PARTIAL_SIZE, {stored, SizeText(entry.m_totalSize, true)});
}

std::wstring CPartialText::TreeItemText(const CCacheElement& entry) {
    // A stream: its playlist's URL and how many of its pieces the cache holds.
    // The mark goes in front, like the partial marker: it stays visible when
    // a long URL is cut at the pane's edge.
    if (const auto* joined = dynamic_cast<const CJoinedEntry*>(&entry)) {
        std::wstring mark = joined->Mark();
        // The mark's leading space is dropped so that exactly one space separates it from the URL.
        if (!mark.empty() && mark.front() == L' ') mark.erase(0, 1);
        return mark + L" " + std::wstring(entry.m_url);
    }
    if (!entry.m_partial) return entry.m_url;
    return Format(IDS_PARTIAL_TREE_ITEM, {entry.m_url, StoredOfTotal(entry)});
}

std::wstring CPartialText::TreeItemTip(const CCacheElement& entry) {
    if (!entry.m_partial) return {};
    return Format(IDS_PARTIAL_TREE_TIP, {StoredOfTotal(entry)});
}

std::wstring CPartialText::SaveQuestion(const CCacheElement& entry, bool gapsZero) {
    return Format(gapsZero ? IDS_SAVE_PARTIAL_GAPS_ZERO : IDS_SAVE_PARTIAL_STORED_ONLY, {StoredOfTotal(entry)});
}
