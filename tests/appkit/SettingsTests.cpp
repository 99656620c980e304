// The settings the platform reads from the environment: the timeouts' defaults, as documented, and what
// a value must be to replace one; and the launcher's tokens, which are taken out of the environment.
// The other settings' parsing is the fuzz target's (fuzz/SettingsTarget.cpp); what each setting does, the
// tests of what it acts on.

#include "LogCapture.h"
#include "Process.h"

#include <Settings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace testing_support;

// Each timeout: its variable, where parseSettings takes it and where it leaves it.
struct Timeout {
    using Input = const char* appkit::SettingsInput::*;
    using Setting = std::chrono::nanoseconds appkit::Settings::*;
    const char* variable;
    Input input;
    Setting setting;
};
const Timeout kTimeouts[] = {
    {"APPKIT_CONNECT_TIMEOUT", &appkit::SettingsInput::connectTimeout, &appkit::Settings::connectTimeout},
    {"APPKIT_CONFIGURE_TIMEOUT", &appkit::SettingsInput::configureTimeout,
     &appkit::Settings::configureTimeout},
    {"APPKIT_SIGNAL_EXIT_TIMEOUT", &appkit::SettingsInput::signalExitTimeout,
     &appkit::Settings::signalExitTimeout},
};

// What docs/behaviour.md, the manual page and --help say.
TEST(EnvironmentSettings, TheTimeoutsDefaultToWhatTheDocumentationSays) {
    testing_support::LogCapture log;
    appkit::Settings unset = appkit::parseSettings({});
    EXPECT_EQ(unset.connectTimeout, 5s);
    EXPECT_EQ(unset.configureTimeout, 10s);
    EXPECT_EQ(unset.signalExitTimeout, 2s);
    EXPECT_TRUE(log.entries().empty());
}

TEST(EnvironmentSettings, ATimeoutIsAPositiveNumberOfSecondsUpToADayOrItIsLoggedAndIgnored) {
    struct Case {
        const char* value;
        std::chrono::nanoseconds taken; // 0: refused, the default kept
    };
    const Case cases[] = {
        {"3", 3s},
        {"0.5", 500ms},
        {"0.25", 250ms},
        {"007", 7s},
        {"0.000000001", 1ns},
        {"1.0000000019", 1s + 1ns}, // exact to the nanosecond: what is finer is dropped
        {"86400", 24h},
        {"", 0s},
        {"0", 0s},
        {"0.0", 0s},
        {"0.0000000001", 0s}, // less than a nanosecond
        {"86400.000000001", 0s},
        {"99999999999999999999", 0s},
        {"-1", 0s},
        {"+1", 0s},
        {" 1", 0s},
        {"1 ", 0s},
        {"1e3", 0s},
        {".5", 0s},
        {"5.", 0s},
        {"1.2.3", 0s},
        {"1,5", 0s},
        {"five", 0s},
        {"2\x1b[0m", 0s},
    };
    for (const Timeout& timeout : kTimeouts) {
        const std::chrono::nanoseconds byDefault = appkit::Settings{}.*timeout.setting;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(timeout.variable) + "=\"" + c.value + "\"");
            testing_support::LogCapture log;
            appkit::SettingsInput input;
            input.*timeout.input = c.value;
            appkit::Settings settings = appkit::parseSettings(input);
            for (const Timeout& other : kTimeouts) {
                if (other.setting != timeout.setting) {
                    EXPECT_EQ(settings.*other.setting, appkit::Settings{}.*other.setting) << other.variable;
                }
            }
            if (c.taken > 0s) {
                EXPECT_EQ(settings.*timeout.setting, c.taken);
                EXPECT_TRUE(log.entries().empty());
                continue;
            }
            EXPECT_EQ(settings.*timeout.setting, byDefault);
            ASSERT_EQ(log.entries().size(), 1u);
            EXPECT_EQ(log.entries()[0],
                      "AppKit: " + std::string(timeout.variable) + "=\"" + ns::printable(c.value) +
                          "\" is not a positive number of seconds, at most 86400; ignoring it");
        }
    }
}

// A launcher's tokens are the first window's alone: read once, and taken out of the environment, so that
// a program started from this one, which inherits its environment, does not take the focus with them.
TEST(LaunchTokens, AreTakenOutOfTheEnvironmentOnceRead) {
    setenv("XDG_ACTIVATION_TOKEN", "activation-token", 1);
    setenv("DESKTOP_STARTUP_ID", "startup-id", 1);
    appkit::Settings settings = appkit::settingsFromEnvironment();
    EXPECT_EQ(settings.activationToken, "activation-token");
    EXPECT_EQ(settings.startupId, "startup-id");
    ProcessResult started = run("/usr/bin/env", {});
    ASSERT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.out.find("XDG_ACTIVATION_TOKEN="), std::string::npos) << started.out;
    EXPECT_EQ(started.out.find("DESKTOP_STARTUP_ID="), std::string::npos) << started.out;
}

} // namespace
