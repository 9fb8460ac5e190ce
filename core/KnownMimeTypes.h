#pragma once
// The wide text and content type of each distinct MIME text a reader meets,
// so that a scan of thousands of entries sharing a handful of MIME types
// converts and classifies each of them once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CacheBrowser.h"

class CKnownMimeTypes {
public:
    // How a reader types the MIME text it read: from its bytes as stored, or
    // from their wide conversion.
    using Classifier = ContentType (*)(std::string_view bytes, const std::wstring& wide);

    // With storage, the texts are kept there and every element of a type
    // shares its one text (they must not outlive the storage's contents);
    // without, each element gets a copy of its own.
    explicit CKnownMimeTypes(Classifier classify, CEntryArena* storage = nullptr)
        : m_classify(classify), m_storage(storage) {}

    // Sets the element's m_contentType and m_type for the MIME text bytes.
    void Apply(std::string_view bytes, CCacheElement& element);
    // Forget what was learnt, for example before a scan under another locale.
    void Clear() { m_known.clear(); }

private:
    struct Known {
        std::string bytes;
        CEntryText text;
        ContentType type;
    };
    // A hostile cache could give every entry its own MIME text; past this
    // bound the rest are converted each time instead of being remembered.
    static constexpr std::size_t kKept = 64;

    Classifier m_classify;
    CEntryArena* m_storage;
    std::uint64_t m_generation = 0;  // of the storage the kept texts lie in
    std::vector<Known> m_known;
};
