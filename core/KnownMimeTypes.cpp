/*
 * Gives an element the wide text and content type for its MIME bytes, reusing the pair kept for
 * equal bytes. New bytes are converted and classified, and are kept only while fewer than kKept
 * pairs are held. A new storage generation drops every kept pair first.
 */
#include "core/KnownMimeTypes.h"

#include "platform/TextCodec.h"

void CKnownMimeTypes::Apply(std::string_view bytes, CCacheElement& element) {
    // Texts kept in storage that has been released since are gone.
    if (m_storage && m_storage->Generation() != m_generation) {
        m_known.clear();
        m_generation = m_storage->Generation();
    }
    for (const Known& k : m_known) {
        if (k.bytes == bytes) {
            element.m_contentType = k.text;
            element.m_type = k.type;
            return;
        }
    }
    const std::wstring wide = platform::AnsiToWide(bytes);
    Known k{std::string(bytes), m_storage ? CEntryText::InArena(*m_storage, wide) : CEntryText(wide), CT_UNKNOWN};
    k.type = m_classify(bytes, wide);
    element.m_contentType = k.text;
    element.m_type = k.type;
    if (m_known.size() < kKept) m_known.push_back(std::move(k));
}
