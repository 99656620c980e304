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
    {.variable = "APPKIT_CONNECT_TIMEOUT",
     .input = &appkit::SettingsInput::connectTimeout,
     .setting = &appkit::Settings::connectTimeout},
    {.variable = "APPKIT_CONFIGURE_TIMEOUT",
     .input = &appkit::SettingsInput::configureTimeout,
     .setting = &appkit::Settings::configureTimeout},
    {.variable = "APPKIT_SIGNAL_EXIT_TIMEOUT",
     .input = &appkit::SettingsInput::signalExitTimeout,
     .setting = &appkit::Settings::signalExitTimeout},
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
        {.value = "3", .taken = 3s},
        {.value = "0.5", .taken = 500ms},
        {.value = "0.25", .taken = 250ms},
        {.value = "007", .taken = 7s},
        {.value = "0.000000001", .taken = 1ns},
        {.value = "1.0000000019", .taken = 1s + 1ns}, // exact to the nanosecond: what is finer is dropped
        {.value = "86400", .taken = 24h},
        {.value = "", .taken = 0s},
        {.value = "0", .taken = 0s},
        {.value = "0.0", .taken = 0s},
        {.value = "0.0000000001", .taken = 0s}, // less than a nanosecond
        {.value = "86400.000000001", .taken = 0s},
        {.value = "99999999999999999999", .taken = 0s},
        {.value = "-1", .taken = 0s},
        {.value = "+1", .taken = 0s},
        {.value = " 1", .taken = 0s},
        {.value = "1 ", .taken = 0s},
        {.value = "1e3", .taken = 0s},
        {.value = ".5", .taken = 0s},
        {.value = "5.", .taken = 0s},
        {.value = "1.2.3", .taken = 0s},
        {.value = "1,5", .taken = 0s},
        {.value = "five", .taken = 0s},
        {.value = "2\x1b[0m", .taken = 0s},
    };
    for (const Timeout& timeout : kTimeouts) {
        const std::chrono::nanoseconds byDefault = appkit::Settings{}.*timeout.setting;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(timeout.variable) + "=\"" + c.value + "\"");
            [&] { // a failed assertion ends this case alone
                testing_support::LogCapture log;
                appkit::SettingsInput input;
                input.*timeout.input = c.value;
                appkit::Settings settings = appkit::parseSettings(input);
                for (const Timeout& other : kTimeouts) {
                    if (other.setting != timeout.setting) {
                        EXPECT_EQ(settings.*other.setting, appkit::Settings{}.*other.setting)
                            << other.variable;
                    }
                }
                if (c.taken > 0s) {
                    EXPECT_EQ(settings.*timeout.setting, c.taken);
                    EXPECT_TRUE(log.entries().empty());
                    return; // the next case
                }
                EXPECT_EQ(settings.*timeout.setting, byDefault);
                ASSERT_EQ(log.entries().size(), 1u);
                EXPECT_EQ(log.entries()[0],
                          "AppKit: " + std::string(timeout.variable) + "=\"" + ns::printable(c.value) +
                              "\" is not a positive number of seconds, at most 86400; ignoring it");
            }();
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
