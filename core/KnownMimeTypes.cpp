#include "core/KnownMimeTypes.h"

#include "platform/TextCodec.h"

void CKnownMimeTypes::Apply(std::string_view bytes, CCacheElement& element) {
    for (const Known& k : m_known) {
        if (k.bytes == bytes) {
            element.m_contentType = k.wide;
            element.m_type = k.type;
            return;
        }
    }
    Known k{std::string(bytes), platform::AnsiToWide(bytes), CT_UNKNOWN};
    k.type = m_classify(bytes, k.wide);
    element.m_contentType = k.wide;
    element.m_type = k.type;
    if (m_known.size() < kKept) m_known.push_back(std::move(k));
}
