#pragma once
// A text of a cache entry (its URL, MIME type, local file). It reads like a
// wide string but is stored compactly: text of ASCII characters only, which
// nearly every cache text is, one byte per character, any other text as wide
// characters. An assigned text keeps its characters in storage of its own;
// a reader places the texts of a scan in the scan's bulk storage, which the
// text then only points to (and copies of it share).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

class CEntryArena;

class CEntryText {
public:
    CEntryText() = default;
    explicit CEntryText(std::wstring_view text) { Assign(text); }
    CEntryText(const CEntryText& other);
    CEntryText(CEntryText&& other) noexcept : m_bits(other.m_bits) { other.m_bits = 0; }
    CEntryText& operator=(const CEntryText& other);
    CEntryText& operator=(CEntryText&& other) noexcept;
    CEntryText& operator=(std::wstring_view text) {
        Assign(text);
        return *this;
    }
    CEntryText& operator=(const wchar_t* text) { return *this = std::wstring_view(text); }
    ~CEntryText() { Free(); }

    // The text placed in a scan's storage: valid until that storage is
    // released.
    static CEntryText InArena(CEntryArena& arena, std::wstring_view text);
    // The same for bytes in the locale's encoding (decoded as the readers
    // decode cache texts).
    static CEntryText AnsiInArena(CEntryArena& arena, std::string_view bytes);
    // Such bytes in storage of the text's own.
    static CEntryText FromAnsi(std::string_view bytes);

    std::size_t size() const { return block() ? block()->size : 0; }
    bool empty() const { return size() == 0; }
    wchar_t back() const { return (*this)[size() - 1]; }
    wchar_t operator[](std::size_t i) const {
        return block()->wide ? WideChars()[i] : static_cast<wchar_t>(static_cast<unsigned char>(AsciiChars()[i]));
    }
    // Whether the text is stored one byte per character; Ascii() is then
    // the text, otherwise Wide() is.
    bool IsAscii() const { return !block() || !block()->wide; }
    std::string_view Ascii() const { return IsAscii() && block() ? std::string_view(AsciiChars(), block()->size) : std::string_view(); }
    std::wstring_view Wide() const { return IsAscii() ? std::wstring_view() : std::wstring_view(WideChars(), block()->size); }

    std::wstring str() const;
    operator std::wstring() const { return str(); }
    std::wstring substr(std::size_t pos, std::size_t count = std::wstring::npos) const;
    // As std::wstring::compare of [pos, pos + count) against text.
    int compare(std::size_t pos, std::size_t count, std::wstring_view text) const;
    bool starts_with(std::wstring_view text) const { return compare(0, text.size(), text) == 0; }

    friend bool operator==(const CEntryText& a, std::wstring_view b) { return a.compare(0, std::wstring::npos, b) == 0; }
    friend bool operator==(const CEntryText& a, const CEntryText& b);
    friend std::strong_ordering operator<=>(const CEntryText& a, const CEntryText& b);
    friend std::wstring operator+(std::wstring a, const CEntryText& b);
    friend std::wstring operator+(const CEntryText& a, std::wstring_view b) { return a.str().append(b); }

private:
    struct Block {
        std::uint32_t size;  // characters
        bool wide;           // wchar_t characters, else bytes
    };
    static constexpr std::size_t kHeader = 8;  // the characters start here, aligned for wchar_t
    static_assert(sizeof(Block) <= kHeader && kHeader % alignof(wchar_t) == 0);

    const char* AsciiChars() const { return reinterpret_cast<const char*>(block()) + kHeader; }
    const wchar_t* WideChars() const { return reinterpret_cast<const wchar_t*>(reinterpret_cast<const char*>(block()) + kHeader); }
    void Assign(std::wstring_view text);
    void Free();
    // Fills block (of BlockBytes(text) bytes) with text; the block made.
    static Block* Fill(void* block, std::wstring_view text, bool wide);
    static std::size_t BlockBytes(std::size_t size, bool wide) { return kHeader + size * (wide ? sizeof(wchar_t) : 1); }

    // Whether the characters are this text's own is kept in the lowest bit
    // of the pointer (blocks are aligned), not in the block: a text that
    // only points into released bulk storage must still be destroyed
    // without a look at it.
    static constexpr std::uintptr_t kOwned = 1;
    bool Owned() const { return m_bits & kOwned; }
    const Block* block() const { return reinterpret_cast<const Block*>(m_bits & ~kOwned); }
    void Set(const Block* block, bool owned) { m_bits = reinterpret_cast<std::uintptr_t>(block) | (owned ? kOwned : 0); }

    std::uintptr_t m_bits = 0;
};

// For test failure messages.
void PrintTo(const CEntryText& text, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const CEntryText& text);
