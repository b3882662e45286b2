/*
 * Tests the DevTools gate in three steps. First, which values of TOVRIN_TEST_DEVTOOLS count as a
 * port. Second, that every spelling of a remote debugging switch leaves the Chromium flags. Third,
 * what preparaDevTools leaves in the environment. The last test sets process environment variables
 * for each case and clears all three at its end.
 */
#include "host/avvio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tovrin {
namespace {

TEST(DevTools, OnlyAPortNumberOpensTestMode) {
    struct Caso {
        const char* valore;
        std::optional<int> porta;
    };
    // Only plain digits from 1 to 65535 pass. Signs, spaces, letters, zero and over-long strings
    // fail, and leading zeros are read away.
    const Caso casi[] = {
        {"9222", 9222},          {"1", 1},
        {"65535", 65535},        {"00080", 80},
        {nullptr, std::nullopt}, {"", std::nullopt},
        {"0", std::nullopt},     {"65536", std::nullopt},
        {"-1", std::nullopt},    {"+9222", std::nullopt},
        {" 9222", std::nullopt}, {"9222 ", std::nullopt},
        {"92a2", std::nullopt},  {"999999999999", std::nullopt},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(portaDevTools(c.valore), c.porta) << (c.valore ? c.valore : "(unset)");
}

// Every spelling Chromium reads opens the port: one dash or two, "=" or a separate word.
const char* const kSpellings[] = {
    "--remote-debugging-port=9557",
    "-remote-debugging-port=9557",
    "--remote-debugging-port 9557",
    "-remote-debugging-port 9557",
    "--no-sandbox -remote-debugging-port=9557 --disable-gpu",
    "--remote-debugging-address=0.0.0.0 --remote-debugging-port=9557",
    "-Remote-Debugging-Port=9557",
    "--remote-debugging-pipe",
};

TEST(DevTools, ChromiumSwitchesLoseTheDebuggingOnesInEverySpelling) {
    // Each spelling must leave behind neither "debugging" nor the port number, which also catches
    // a port kept as a separate word.
    for (const char* flag : kSpellings) {
        const std::string resto = senzaDebugRemoto(flag);
        EXPECT_EQ(resto.find("debugging"), std::string::npos) << flag;
        EXPECT_EQ(resto.find("9557"), std::string::npos) << flag;
    }
    struct Caso {
        const char* flag;
        const char* atteso;
    };
    const Caso casi[] = {
        {"", ""},
        {"--no-sandbox", "--no-sandbox"},
        {"--no-sandbox -remote-debugging-port=9557 --disable-gpu", "--no-sandbox --disable-gpu"},
        // A word after a switch that carries its value is not the switch's.
        {"--remote-debugging-port=1 2", "2"},
        {"--remote-debugging-port --disable-gpu", "--disable-gpu"},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(senzaDebugRemoto(c.flag), c.atteso) << c.flag;
}

TEST(DevTools, EnvironmentForTheWebEngine) {
    struct Caso {
        const char* test;  // TOVRIN_TEST_DEVTOOLS, nullptr: unset
        const char* flag;
        std::optional<int> porta;
        const char* remoto;    // QTWEBENGINE_REMOTE_DEBUGGING afterwards, nullptr: unset
        const char* flagDopo;  // QTWEBENGINE_CHROMIUM_FLAGS afterwards, nullptr: unset
    };
    // The first two cases show a valid test port overriding whatever the flags held, with the flag
    // string cut down to what remains, possibly to nothing.
    std::vector<Caso> casi = {
        {"9333", "--no-sandbox --remote-debugging-port=9444", 9333, "127.0.0.1:9333",
         "--no-sandbox"},
        {"9333", "-remote-debugging-address=0.0.0.0", 9333, "127.0.0.1:9333", ""},
        {nullptr, "--no-sandbox", std::nullopt, nullptr, nullptr},
        {"no", "--disable-gpu", std::nullopt, nullptr, nullptr},
    };
    // Each spelling is tried with the test variable unset and with it empty. Both must remove the
    // flags and the debugging endpoint entirely.
    for (const char* flag : kSpellings) {
        casi.push_back({nullptr, flag, std::nullopt, nullptr, nullptr});
        casi.push_back({"", flag, std::nullopt, nullptr, nullptr});
    }
    for (const Caso& c : casi) {
        SCOPED_TRACE(std::string(c.test ? c.test : "(unset)") + " / " + c.flag);
        if (c.test)
            setenv("TOVRIN_TEST_DEVTOOLS", c.test, 1);
        else
            unsetenv("TOVRIN_TEST_DEVTOOLS");
        // Seeding an open endpoint before each case shows that preparaDevTools overwrites or
        // removes it rather than leaving it in place.
        setenv("QTWEBENGINE_REMOTE_DEBUGGING", "0.0.0.0:9222", 1);
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", c.flag, 1);
        EXPECT_EQ(preparaDevTools(), c.porta);
        const auto valore = [](const char* nome) -> std::string {
            const char* v = std::getenv(nome);
            return v ? v : "(unset)";
        };
        EXPECT_EQ(valore("QTWEBENGINE_REMOTE_DEBUGGING"), c.remoto ? c.remoto : "(unset)");
        EXPECT_EQ(valore("QTWEBENGINE_CHROMIUM_FLAGS"), c.flagDopo ? c.flagDopo : "(unset)");
    }
    // Leaves the process environment clean for later tests in the same binary.
    unsetenv("TOVRIN_TEST_DEVTOOLS");
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}
}  // namespace
}  // namespace tovrin
