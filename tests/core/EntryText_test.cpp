#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/CacheBrowser.h"
#include "core/EntryArena.h"
#include "core/EntryText.h"

namespace {

// The texts a cache gives: empty, ASCII with the characters a listing
// escapes, Latin-1, beyond the Basic Multilingual Plane, and the stray byte
// of a file name that is not UTF-8.
const std::wstring kTexts[] = {L"", L"http://h/clip.flv?a=1", L"tab\there\\", L"caf\u00E9.flv", L"\U0001F600x",
                               L"\xDC80name"};

TEST(EntryText, ReadsAsTheWideTextItWasMadeFromOwnedOrInBulkStorage) {
    CEntryArena arena;
    for (const std::wstring& text : kTexts) {
        const CEntryText owned(text);
        const CEntryText placed = CEntryText::InArena(arena, text);
        for (const CEntryText* t : {&owned, &placed}) {
            EXPECT_EQ(t->str(), text);
            EXPECT_EQ(*t, text);
            EXPECT_EQ(t->size(), text.size());
            EXPECT_EQ(t->empty(), text.empty());
            for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ((*t)[i], text[i]);
            // ASCII is kept a byte per character; other text as it is.
            EXPECT_EQ(t->IsAscii(), std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c < 0x80; }));
        }
        EXPECT_EQ(owned, placed);
    }
}

TEST(EntryText, AnsiTextInBulkStorageIsDecodedAsTheReadersDecode) {
    CEntryArena arena;
    EXPECT_EQ(CEntryText::AnsiInArena(arena, "http://h/a.flv"), L"http://h/a.flv");
    EXPECT_TRUE(CEntryText::AnsiInArena(arena, "").empty());
    // A byte the locale's encoding cannot decode is kept as its Latin-1
    // character (the tests run in the C locale).
    EXPECT_EQ(CEntryText::AnsiInArena(arena, "caf\xE9"), L"caf\u00E9");
}

TEST(EntryText, ComparesAndJoinsLikeAWideString) {
    CEntryArena arena;
    const CEntryText a = CEntryText::InArena(arena, L"_CACHE_001_");
    const CEntryText b(L"_CACHE_002_");
    const CEntryText wide(L"_CACHE_\u00E9");
    EXPECT_LT(a, b);
    EXPECT_LT(b, wide);
    EXPECT_TRUE(a.starts_with(L"_CACHE"));
    EXPECT_FALSE(a.starts_with(L"_CACHE_001_X"));
    EXPECT_EQ(a.compare(0, 6, L"_CACHE"), 0);
    EXPECT_EQ(wide.substr(7), L"\u00E9");
    EXPECT_EQ(std::wstring(L"/c/") + wide, L"/c/_CACHE_\u00E9");
    EXPECT_NE(a, L"_CACHE_001");
    std::set<std::wstring> set{a, b};  // as the tests gather URLs
    EXPECT_EQ(set.count(L"_CACHE_002_"), 1u);
}

TEST(EntryText, CopiesOfOwnedTextsAreIndependentAndAssignmentFromItselfHolds) {
    CEntryText owned(L"http://h/first.flv");
    CEntryText copy = owned;
    owned = L"http://h/second.flv";
    EXPECT_EQ(copy, L"http://h/first.flv");
    EXPECT_EQ(owned, L"http://h/second.flv");
    // Assigning a text part of its own characters.
    CEntryText wide(L"caf\u00E9/clip.flv");
    wide = wide.Wide().substr(5);
    EXPECT_EQ(wide, L"clip.flv");
    const CEntryText& same = owned;
    owned = same;
    EXPECT_EQ(owned, L"http://h/second.flv");
    CEntryText moved = std::move(copy);
    EXPECT_EQ(moved, L"http://h/first.flv");
}

// A reader whose entries lie in its bulk storage, like the real readers'.
class BulkReader : public CCacheBrowser {
public:
    int made = 0;
    std::wstring GetLocalPath(const CCacheElement& e) const override { return e.m_localFile; }
    bool CopyEntry(const CCacheElement&, const std::wstring&, bool) override { return false; }
    void ReadEntries() override {
        for (int i = 0; i < 3000; ++i) {  // more than one block of storage
            auto e = NewEntry<CCacheElement>();
            e->m_url = CEntryText::InArena(m_arena, L"http://h/" + std::to_wstring(++made) + L".flv");
            e->m_localFile = CEntryText::InArena(m_arena, L"f" + std::to_wstring(made));
            m_entries.push_back(std::move(e));
        }
        // Made with new, as tests make them: deleted as usual.
        auto heap = std::make_unique<CCacheElement>();
        heap->m_url = L"http://h/heap.mp3";
        m_entries.push_back(std::move(heap));
    }
    using CCacheBrowser::m_arena;
};

class Gatherer : public CCacheBrowser {
public:
    BulkReader inner;
    std::wstring GetLocalPath(const CCacheElement& e) const override { return e.m_localFile; }
    bool CopyEntry(const CCacheElement&, const std::wstring&, bool) override { return false; }
    void ReadEntries() override {
        inner.LoadEntries();
        for (auto& e : inner.TakeEntries(m_arena)) m_entries.push_back(std::move(e));
    }
};

TEST(EntryText, EntriesInBulkStorageLiveUntilTheNextScanAndMoveWithTheirList) {
    // Run under AddressSanitizer: a text or entry used after its storage went
    // would be reported here.
    Gatherer reader;
    for (int scan = 0; scan < 3; ++scan) {
        reader.LoadEntries();
        ASSERT_EQ(reader.GetEntries().size(), 3001u);
        const int first = scan * 3000 + 1;
        EXPECT_EQ(reader.GetEntries()[0]->m_url, L"http://h/" + std::to_wstring(first) + L".flv");
        EXPECT_EQ(reader.GetEntries()[2999]->m_localFile, L"f" + std::to_wstring(first + 2999));
        EXPECT_EQ(reader.GetEntries()[3000]->m_url, L"http://h/heap.mp3");
        EXPECT_EQ(reader.GetEntries()[1]->m_type, CT_FLV);  // typed by its URL as before
        // A copy of an entry is an entry of its own, whatever the original.
        const CCacheElement copy = *reader.GetEntries()[5];
        EXPECT_EQ(copy.m_url, reader.GetEntries()[5]->m_url);
    }
    reader.ClearEntries();
    EXPECT_TRUE(reader.GetEntries().empty());
}

#if defined(__SANITIZE_ADDRESS__)
TEST(EntryTextDeathTest, AnEntryUsedAfterTheNextScanStartedIsReportedUnderAddressSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Storage kept for the next scan, and storage taken over by a reader
    // that gathers entries (released for good).
    BulkReader own;
    Gatherer gathering;
    for (CCacheBrowser* reader : {static_cast<CCacheBrowser*>(&own), static_cast<CCacheBrowser*>(&gathering)}) {
        reader->LoadEntries();
        const CCacheElement* stale = reader->GetEntries()[7].get();
        reader->ClearEntries();
        EXPECT_DEATH((void)stale->m_url.size(), "AddressSanitizer: (use-after-poison|heap-use-after-free)");
    }
}
#endif

}  // namespace
