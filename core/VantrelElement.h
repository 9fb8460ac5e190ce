#pragma once
// One listed media file: a pointer to the cache entry it stands for. The
// document's lists own these; the entries belong to the reader of the scan
// that made them.

#include "core/CacheBrowser.h"

class CVantrelElement {
public:
    // reader: the reader whose scan made the entry, when the element outlives
    // later scans of other readers (the window keeps each browser's files).
    explicit CVantrelElement(const CCacheElement* entry, CCacheBrowser* reader = nullptr)
        : m_pEntry(entry), m_pReader(reader) {}
    virtual ~CVantrelElement() = default;

    const CCacheElement* GetEntry() const { return m_pEntry; }
    CCacheBrowser* GetReader() const { return m_pReader; }

private:
    const CCacheElement* m_pEntry;
    CCacheBrowser* m_pReader;
};
