#pragma once
// What the document asks of the two views of the main window. The scan
// worker calls them from its own thread: an implementation must carry the
// work over to the thread that owns the window, without waiting for it.

#include <string>

class IElementsView {
public:
    virtual ~IElementsView() = default;
    // Rebuild the tree from the document's three lists.
    virtual void FillTree() = 0;
};

class IPreviewView {
public:
    virtual ~IPreviewView() = default;
    // Show the file at this path.
    virtual void Navigate(const std::wstring& path) = 0;
    virtual int GetClientWidth() const = 0;
    virtual int GetClientHeight() const = 0;
};
