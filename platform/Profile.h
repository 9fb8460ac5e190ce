#pragma once
// The application's per-user profile: named values in sections, plus the
// workspace values the document keeps. Reads never fail (an absent or
// unreadable value gives the default); writes report whether they reached
// the store, and callers decide whether that matters.

#include <memory>
#include <string>

namespace platform {

class IProfile {
public:
    virtual ~IProfile() = default;

    // An empty section names the profile's root.
    virtual std::wstring GetProfileString(const std::wstring& section, const std::wstring& entry) = 0;
    // A value that is absent or not a whole number gives defaultValue.
    virtual int GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue) = 0;
    virtual bool WriteProfileString(const std::wstring& section, const std::wstring& entry,
                                    const std::wstring& value) = 0;
    virtual bool WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value) = 0;

    // Workspace values (section "Workspace").
    int GetInt(const std::wstring& entry, int defaultValue) { return GetProfileInt(L"Workspace", entry, defaultValue); }
    bool WriteInt(const std::wstring& entry, int value) { return WriteProfileInt(L"Workspace", entry, value); }

    // Forget the saved workspace (window layout and workspace values).
    virtual bool CleanState() = 0;
};

// The profile of organisation "Telvorn Software", application "Vantrel",
// kept in the user's configuration folder. Safe to use from several threads.
std::unique_ptr<IProfile> CreateApplicationProfile();

}  // namespace platform
