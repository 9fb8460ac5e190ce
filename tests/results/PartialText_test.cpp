/*
 * Checks CPartialText's text for cache entries. SizeText turns a byte count into bytes, KB, MB or
 * GB, rounding up or down as asked. TreeItemText, TreeItemTip and SaveQuestion build on it to mark
 * entries the cache holds only part of. Format fills resource strings with numbered arguments.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "res/Resource.h"
#include "results/PartialText.h"

namespace {

// Fills only the URL, stored size, partial flag and total; a total of 0 is how these tests give a
// partial file of unknown size.
CCacheElement Entry(const std::wstring& url, std::int64_t size, bool partial, std::int64_t total) {
    CCacheElement e;
    e.m_url = url;
    e.m_size = size;
    e.m_partial = partial;
    e.m_totalSize = total;
    return e;
}

// Sizes under 1 KB print whole bytes, and negatives print as 0 bytes; KB prints whole numbers, MB
// and GB one decimal. Example: 353668 / 1024 is about 345.4, so it reads 346 KB rounded up and 345
// KB down. MB - 1 rounded up stays in KB as 1024 KB rather than moving to 1 MB.
TEST(PartialTextTest, SizesReadAsAPersonReadsThem) {
    constexpr std::int64_t KB = 1024, MB = KB * KB, GB = MB * KB;
    const struct {
        std::int64_t bytes;
        bool up;
        const wchar_t* text;
    } cases[] = {
        {0, false, L"0 bytes"},
        {-5, true, L"0 bytes"},
        {1023, true, L"1023 bytes"},
        {KB, false, L"1 KB"},
        {KB + 1, false, L"1 KB"},
        {KB + 1, true, L"2 KB"},
        {51200, false, L"50 KB"},
        {353668, true, L"346 KB"},
        {353668, false, L"345 KB"},
        {MB - 1, true, L"1024 KB"},
        {MB, false, L"1 MB"},
        {MB + 1, false, L"1 MB"},
        {MB + 1, true, L"1.1 MB"},
        {5 * MB / 2, true, L"2.5 MB"},
        {GB, true, L"1 GB"},
        {5 * GB + 1, true, L"5.1 GB"},
        {std::numeric_limits<std::int64_t>::max(), false, L"8589934591.9 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPartialText::SizeText(c.bytes, c.up), c.text) << c.bytes << (c.up ? " up" : " down");
}

// However close the stored size is to the total, the two never read alike.
TEST(PartialTextTest, AStoredSizeNeverReadsAsItsTotal) {
    // Rounding a stored size down and its total up keeps them apart: for stored < total the two
    // strings always differ, checked at KB, MB and GB.
    for (std::int64_t unit : {std::int64_t{1024}, std::int64_t{1} << 20, std::int64_t{1} << 30}) {
        // Around every tenth of the unit from 1 to 4 units: where rounding turns.
        for (std::int64_t tenth = 10; tenth <= 40; ++tenth) {
            // Example: unit 1024 and tenth 15 give at = 1536; totals 1533 to 1539 are tried, each
            // against the three sizes just below it.
            const std::int64_t at = unit * tenth / 10;
            for (std::int64_t total = at - 3; total <= at + 3; ++total) {
                for (std::int64_t stored = total - 3; stored < total; ++stored)
                    EXPECT_NE(CPartialText::SizeText(stored, false), CPartialText::SizeText(total, true))
                        << stored << " of " << total;
            }
        }
    }
}

TEST(PartialTextTest, OnlyAPartialFileGetsAMarkerSizesAndATip) {
    const CCacheElement whole = Entry(L"http://h/whole.mp4", 353668, false, 0);
    EXPECT_EQ(CPartialText::TreeItemText(whole), L"http://h/whole.mp4");
    EXPECT_EQ(CPartialText::TreeItemTip(whole), L"");

    const CCacheElement cut = Entry(L"http://h/cut.mp4", 51200, true, 353668);
    EXPECT_EQ(CPartialText::TreeItemText(cut), L"(partial) http://h/cut.mp4 - 50 KB of 346 KB");
    EXPECT_EQ(CPartialText::TreeItemTip(cut), L"Only part of this file is in the browser's cache: 50 KB of 346 KB.");

    const CCacheElement unknown = Entry(L"http://h/u.webm", 700, true, 0);
    EXPECT_EQ(CPartialText::TreeItemText(unknown), L"(partial) http://h/u.webm - 700 bytes of an unknown size");
}

TEST(PartialTextTest, TheSaveQuestionSaysWhatTheSavedFileHolds) {
    const CCacheElement cut = Entry(L"http://h/cut.mp4", 51200, true, 353668);
    const std::wstring zeros = CPartialText::SaveQuestion(cut, true);
    // rfind with position 0 matches only at the start, so the question must open with the tip
    // sentence and a blank line.
    EXPECT_EQ(zeros.rfind(L"Only part of this file is in the browser's cache: 50 KB of 346 KB.\n\n", 0), 0u) << zeros;
    EXPECT_NE(zeros.find(L"filled with zeros"), std::wstring::npos);
    const std::wstring stored = CPartialText::SaveQuestion(cut, false);
    EXPECT_NE(stored.find(L"50 KB of 346 KB"), std::wstring::npos);
    EXPECT_EQ(stored.find(L"zeros"), std::wstring::npos) << stored;
    EXPECT_NE(stored.find(L"only that part"), std::wstring::npos);
}

TEST(PartialTextTest, FormatPutsArgumentsInOrderAndLeavesTheRest) {
    EXPECT_EQ(CPartialText::Format(IDS_PARTIAL_SIZE, {L"a", L"b"}), L"a of b");
    // %1 is replaced by "%2" and not scanned again; the missing second argument leaves its place
    // empty.
    EXPECT_EQ(CPartialText::Format(IDS_PARTIAL_SIZE, {L"%2"}), L"%2 of ");  // an argument is not read again
    EXPECT_EQ(CPartialText::Format(IDS_SUMMARY_PARTIAL_COUNT, {L"3"}), L"(3 partial)");
    EXPECT_EQ(CPartialText::Format(0, {L"x"}), L"");
}

}  // namespace
