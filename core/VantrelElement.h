#pragma once
// One listed media file: a pointer to the cache entry it stands for. The
// document's lists own these; the entries belong to the reader of the scan
// that made them.

#include "core/CacheBrowser.h"

class CVantrelElement {
public:
    explicit CVantrelElement(const CCacheElement* entry) : m_pEntry(entry) {}
    virtual ~CVantrelElement() = default;

    const CCacheElement* GetEntry() const { return m_pEntry; }

private:
    const CCacheElement* m_pEntry;
};
