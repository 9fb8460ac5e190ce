#pragma once
// A document whose readers are FakeReaders, so tests can drive whole
// scans (threads, thresholds, times, pages) over entries they describe.

#include "core/VantrelDoc.h"
#include "support/TestSupport.h"

namespace testing_support {

class ScanDoc : public CVantrelDoc {
public:
    explicit ScanDoc(platform::IProfile& profile) : CVantrelDoc(profile) {
        for (FakeReader* r : {&ie, &mozilla, &opera, &chromium, &webkit}) r->SetTempFolder(m_tempFolder);
    }
    ~ScanDoc() override { WaitForScan(); }  // the fakes die before the base waits

    CCacheBrowser& Reader(CacheId id) override {
        switch (id) {
        case CacheId::IE: return ie;
        case CacheId::Mozilla: return mozilla;
        case CacheId::Opera: return opera;
        case CacheId::WebKit: return webkit;
        case CacheId::Chromium: break;
        }
        return chromium;
    }

    FakeReader ie, mozilla, opera, chromium, webkit;
};

}  // namespace testing_support
