// The application profile over QSettings: sections are groups, the root
// holds values of the empty section.

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <mutex>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace platform {

namespace {

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

QString Key(const std::wstring& section, const std::wstring& entry) {
    return section.empty() ? Q(entry) : Q(section) + QLatin1Char('/') + Q(entry);
}

class QtProfile final : public IProfile {
public:
    // The same file QSettings would pick for the organisation and
    // application, named explicitly so the configuration folder is read
    // when the profile is made (QSettings caches it per process otherwise).
    QtProfile()
        : m_settings(Q(ConfigFolder()) + "/Telvorn Software/Vantrel.conf", QSettings::IniFormat) {}

    std::wstring GetProfileString(const std::wstring& section, const std::wstring& entry) override {
        std::lock_guard lock(m_lock);
        const QVariant value = m_settings.value(Key(section, entry));
        // A path that is not UTF-8 was kept as its bytes (see below).
        if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            return WidePath(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        return value.toString().toStdWString();
    }

    int GetProfileInt(const std::wstring& section, const std::wstring& entry, int defaultValue) override {
        std::lock_guard lock(m_lock);
        const QVariant value = m_settings.value(Key(section, entry));
        if (!value.isValid()) return defaultValue;
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        return ok ? number : defaultValue;
    }

    bool WriteProfileString(const std::wstring& section, const std::wstring& entry,
                            const std::wstring& value) override {
        std::lock_guard lock(m_lock);
        // A path whose name holds bytes that are not UTF-8 cannot be text in
        // the file; it is kept as those bytes, so it reaches the file system
        // again unchanged.
        if (HoldsStrayBytes(value)) {
            const std::string bytes = NativePath(value);
            m_settings.setValue(Key(section, entry), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        } else {
            m_settings.setValue(Key(section, entry), Q(value));
        }
        return Sync();
    }

    bool WriteProfileInt(const std::wstring& section, const std::wstring& entry, int value) override {
        std::lock_guard lock(m_lock);
        m_settings.setValue(Key(section, entry), value);
        return Sync();
    }

    bool CleanState() override {
        std::lock_guard lock(m_lock);
        m_settings.remove("Workspace");
        return Sync();
    }

private:
    bool Sync() {
        m_settings.sync();
        return m_settings.status() == QSettings::NoError;
    }

    std::mutex m_lock;
    QSettings m_settings;
};

}  // namespace

std::unique_ptr<IProfile> CreateApplicationProfile() { return std::make_unique<QtProfile>(); }

}  // namespace platform
