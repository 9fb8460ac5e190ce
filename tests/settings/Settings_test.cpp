/*
 * Checks CSettings against an in-memory profile and a fake home. Load reads the options or their
 * defaults and keeps the autostart desktop entry in step with StartWithStartUp; Save writes the
 * options back as 1 or 0 under Options.
 */
#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    std::string Entry() { return home.config() + "/autostart/Vantrel.desktop"; }
    FakeHome home;
    MemoryProfile profile;
};

// With an empty profile every flag defaults on, paths default empty, and the entry's Exec line
// quotes the program path; a later Load from another path rewrites it.
TEST_F(SettingsTest, FirstStartTurnsEverythingOnAndRegistersTheProgram) {
    CSettings settings(profile, L"/usr/bin/vantrel");
    ASSERT_TRUE(settings.Load());
    EXPECT_TRUE(settings.m_useIE && settings.m_useMozilla && settings.m_useMaxthon && settings.m_useOpera);
    EXPECT_TRUE(settings.m_startWithStartUp);
    EXPECT_TRUE(settings.m_showTrayMessage);
    EXPECT_EQ(settings.m_mozillaCachePath, L"");
    EXPECT_EQ(settings.m_operaCachePath, L"");
    EXPECT_NE(ReadFileBytes(Entry()).find("Exec=\"/usr/bin/vantrel\""), std::string::npos);

    // Started again from elsewhere: the entry follows the program.
    CSettings moved(profile, L"/opt/vantrel/vantrel");
    moved.Load();
    EXPECT_NE(ReadFileBytes(Entry()).find("Exec=\"/opt/vantrel/vantrel\""), std::string::npos);
}

// Any number other than 0 reads as on, so 5 is on; text that is not a number keeps the default,
// which is on for Maxthon.
TEST_F(SettingsTest, StoredValuesAreReadAsFlagsAndWrittenBackAsOneOrZero) {
    profile.SetRaw(L"Options", L"IE", L"5");
    profile.SetRaw(L"Options", L"Opera", L"0");
    profile.SetRaw(L"Options", L"Maxthon", L"not a number");  // wrong type: the default
    profile.SetRaw(L"Options", L"StartWithStartUp", L"0");
    profile.SetRaw(L"Options", L"OperaCachePath", L"/home/u/.opera/cache");
    WriteFileBytes(Entry(), "[Desktop Entry]\nExec=old\n");

    CSettings settings(profile, L"/usr/bin/vantrel");
    settings.Load();
    EXPECT_TRUE(settings.m_useIE);
    EXPECT_FALSE(settings.m_useOpera);
    EXPECT_TRUE(settings.m_useMaxthon);
    EXPECT_FALSE(settings.m_startWithStartUp);
    EXPECT_EQ(settings.m_operaCachePath, L"/home/u/.opera/cache");
    EXPECT_FALSE(FileExists(Entry()));  // the option is off: the entry goes

    settings.Save();
    EXPECT_EQ(profile.Raw(L"Options", L"IE"), L"1");
    EXPECT_EQ(profile.Raw(L"Options", L"Opera"), L"0");
    EXPECT_EQ(profile.Raw(L"Options", L"Maxthon"), L"1");
    EXPECT_EQ(profile.Raw(L"Options", L"MozillaCachePath"), L"");  // stored, though empty
    EXPECT_EQ(profile.Raw(L"Options", L"ShowTrayMessage"), L"1");
}

// Profile writes fail and the config path is a file, so no entry can be made. Save still returns
// true, the flag in memory stays false and the profile gets no Opera key; UpdateAutoStart returns
// false.
TEST_F(SettingsTest, WriteFailuresChangeNothingInMemory) {
    profile.failWrites = true;
    WriteFileBytes(home.config(), "a file where the config folder belongs");
    CSettings settings(profile, L"/usr/bin/vantrel");
    settings.Load();
    settings.m_useOpera = false;
    EXPECT_TRUE(settings.Save());
    EXPECT_FALSE(settings.m_useOpera);
    EXPECT_FALSE(settings.UpdateAutoStart());
    EXPECT_FALSE(profile.Raw(L"Options", L"Opera").has_value());
}

}  // namespace
