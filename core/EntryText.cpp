/*
 * Builds, copies and compares the compact entry texts. Each non-empty text is one block: a header
 * holding the length and width, then the characters. A block made with operator new is owned and
 * freed by its text; one made in a scan's arena is only pointed to and is shared by copies. Every
 * maker checks for ASCII first, so most texts take one byte per character, and comparisons take a
 * byte-wise path when both sides are ASCII.
 */
#include "core/EntryText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>
#include <stdexcept>

#include "core/EntryArena.h"
#include "platform/TextCodec.h"

namespace {

bool AllAscii(std::wstring_view text) {
    // No early exit: the compiler checks many characters at a time.
    std::uint32_t high = 0;
    for (wchar_t c : text) high |= static_cast<std::uint32_t>(c);
    return high < 0x80;
}

bool AllAscii(std::string_view bytes) {
    unsigned char high = 0;
    for (char c : bytes) high |= static_cast<unsigned char>(c);
    return high < 0x80;
}

// Texts are counted in 32 bits; no cache text comes near that.
std::wstring_view Capped(std::wstring_view text) {
    return text.substr(0, std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

CEntryText::Block* CEntryText::Fill(void* at, std::wstring_view text, bool wide) {
    // The header is placed at the start of the block and the characters begin kHeader bytes in.
    auto* block = new (at) Block{static_cast<std::uint32_t>(text.size()), wide};
    char* chars = static_cast<char*>(at) + kHeader;
    if (wide) {
        std::memcpy(chars, text.data(), text.size() * sizeof(wchar_t));
    } else {
        // Narrowing loses nothing here, because callers pass wide as false only for text that
        // AllAscii accepted.
        for (std::size_t i = 0; i < text.size(); ++i) chars[i] = static_cast<char>(text[i]);
    }
    return block;
}

void CEntryText::Assign(std::wstring_view text) {
    text = Capped(text);
    const std::uintptr_t old = m_bits;
    if (text.empty()) {
        m_bits = 0;
    } else {
        const bool wide = !AllAscii(text);
        // The new block is built and set before the old bits are looked at again, so assigning a
        // view of this text's own characters still reads intact storage.
        Set(Fill(::operator new(BlockBytes(text.size(), wide)), text, wide), true);
    }
    // Freed only now: text may lie in the old storage.
    if (old & kOwned) ::operator delete(reinterpret_cast<void*>(old & ~kOwned));
}

void CEntryText::Free() {
    // Only the owned bit decides whether to free, so a text pointing into arena storage is never
    // freed here and its block is never read.
    if (Owned()) ::operator delete(const_cast<Block*>(block()));
    m_bits = 0;
}

CEntryText::CEntryText(const CEntryText& other) {
    if (!other.Owned()) {
        m_bits = other.m_bits;  // shared with the scan's storage, or empty
        return;
    }
    // The whole block is duplicated, header included; a three-character ASCII text copies 8 + 3 =
    // 11 bytes.
    const std::size_t bytes = BlockBytes(other.size(), !other.IsAscii());
    void* copy = ::operator new(bytes);
    std::memcpy(copy, other.block(), bytes);
    Set(static_cast<const Block*>(copy), true);
}

CEntryText& CEntryText::operator=(const CEntryText& other) {
    if (this == &other) return *this;
    if (!other.Owned()) {
        Free();
        m_bits = other.m_bits;
    } else {
        // The copy is made before anything is given up, so if operator new throws, *this keeps its
        // old text.
        CEntryText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CEntryText& CEntryText::operator=(CEntryText&& other) noexcept {
    if (this != &other) {
        Free();
        m_bits = other.m_bits;
        // Clearing other means its destructor frees nothing; the block now has one owner.
        other.m_bits = 0;
    }
    return *this;
}

CEntryText CEntryText::InArena(CEntryArena& arena, std::wstring_view text) {
    CEntryText made;
    text = Capped(text);
    if (text.empty()) return made;
    const bool wide = !AllAscii(text);
    // Aligning to the larger of Block and wchar_t keeps the header and any wide characters
    // aligned, and leaves the low bit free for kOwned.
    made.Set(Fill(arena.Allocate(BlockBytes(text.size(), wide), alignof(Block) > alignof(wchar_t) ? alignof(Block) : alignof(wchar_t)), text,
                  wide),
             false);
    return made;
}

CEntryText CEntryText::FromAnsi(std::string_view bytes) {
    CEntryText made;
    if (!AllAscii(bytes)) {
        // Non-ASCII bytes are decoded first; Assign then picks the width from the decoded text.
        made.Assign(platform::AnsiToWide(bytes));
        return made;
    }
    bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), std::numeric_limits<std::uint32_t>::max()));
    if (bytes.empty()) return made;
    void* at = ::operator new(BlockBytes(bytes.size(), false));
    const Block* block = new (at) Block{static_cast<std::uint32_t>(bytes.size()), false};
    std::memcpy(static_cast<char*>(at) + kHeader, bytes.data(), bytes.size());
    made.Set(block, true);
    return made;
}

CEntryText CEntryText::AnsiInArena(CEntryArena& arena, std::string_view bytes) {
    if (!AllAscii(bytes)) return InArena(arena, platform::AnsiToWide(bytes));
    // ASCII reads the same in every locale encoding: the bytes are the text.
    CEntryText made;
    bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), std::numeric_limits<std::uint32_t>::max()));
    if (bytes.empty()) return made;
    // No wide characters follow, so the Block's own alignment is enough.
    void* at = arena.Allocate(BlockBytes(bytes.size(), false), alignof(Block));
    const Block* block = new (at) Block{static_cast<std::uint32_t>(bytes.size()), false};
    std::memcpy(static_cast<char*>(at) + kHeader, bytes.data(), bytes.size());
    made.Set(block, false);
    return made;
}

std::wstring CEntryText::str() const {
    if (!block()) return {};
    if (block()->wide) return std::wstring(WideChars(), block()->size);
    const std::string_view ascii = Ascii();
    return std::wstring(ascii.begin(), ascii.end());
}

std::wstring CEntryText::substr(std::size_t pos, std::size_t count) const {
    // pos equal to size() is allowed and gives an empty result; with size 5 and pos 3, a count of
    // npos is cut to 2.
    if (pos > size()) throw std::out_of_range("CEntryText::substr");
    count = std::min(count, size() - pos);
    std::wstring out(count, L'\0');
    for (std::size_t i = 0; i < count; ++i) out[i] = (*this)[pos + i];
    return out;
}

int CEntryText::compare(std::size_t pos, std::size_t count, std::wstring_view text) const {
    if (pos > size()) throw std::out_of_range("CEntryText::compare");
    count = std::min(count, size() - pos);
    // A null block has size 0, so pos is 0 here; it compares equal only to an empty text.
    if (!block()) return text.empty() ? 0 : -1;
    if (!IsAscii()) return Wide().substr(pos, count).compare(text);
    const std::size_t common = std::min(count, text.size());
    const char* chars = AsciiChars() + pos;
    for (std::size_t i = 0; i < common; ++i) {
        // Bytes are widened through unsigned char, so units are compared by value just as the wide
        // path compares them.
        const wchar_t a = static_cast<unsigned char>(chars[i]), b = text[i];
        if (a != b) return a < b ? -1 : 1;
    }
    // With an equal common prefix the shorter side is less: "ab" against "abc" gives -1.
    return count < text.size() ? -1 : count > text.size() ? 1 : 0;
}

bool operator==(const CEntryText& a, const CEntryText& b) {
    if (a.IsAscii() && b.IsAscii()) return a.Ascii() == b.Ascii();
    return (a <=> b) == 0;
}

std::strong_ordering operator<=>(const CEntryText& a, const CEntryText& b) {
    if (a.IsAscii() && b.IsAscii()) return a.Ascii().compare(b.Ascii()) <=> 0;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Compared unit by unit through operator[], which reads either stored form.
        if (a[i] != b[i]) return a[i] < b[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
}

std::wstring operator+(std::wstring a, const CEntryText& b) {
    if (b.IsAscii()) a.append(b.Ascii().begin(), b.Ascii().end());
    else a.append(b.Wide());
    return a;
}

void PrintTo(const CEntryText& text, std::ostream* out) {
    *out << '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // Printable ASCII is written as it is, and any other unit as hex, so U+00E9 prints as
        // \x{e9}.
        if (c >= 0x20 && c < 0x7F) *out << static_cast<char>(c);
        else *out << "\\x{" << std::hex << static_cast<std::uint32_t>(c) << std::dec << '}';
    }
    *out << '"';
}

std::ostream& operator<<(std::ostream& out, const CEntryText& text) {
    PrintTo(text, &out);
    return out;
}
