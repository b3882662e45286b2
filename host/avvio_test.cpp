#include "host/avvio.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

namespace tovrin {
namespace {

TEST(DevTools, OnlyAPortNumberOpensTestMode) {
    struct Caso {
        const char* valore;
        std::optional<int> porta;
    };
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

TEST(DevTools, ChromiumSwitchesLoseOnlyTheDebuggingOnes) {
    struct Caso {
        const char* flag;
        const char* atteso;
    };
    const Caso casi[] = {
        {"", ""},
        {"--no-sandbox", "--no-sandbox"},
        {"--remote-debugging-port=9222", ""},
        {"--no-sandbox --remote-debugging-port=1 --disable-gpu", "--no-sandbox --disable-gpu"},
        {"--remote-debugging-address=0.0.0.0  --remote-debugging-pipe", ""},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(senzaDebugRemoto(c.flag), c.atteso) << c.flag;
}

TEST(DevTools, EnvironmentForTheWebEngine) {
    struct Caso {
        const char* test;  // TOVRIN_TEST_DEVTOOLS, nullptr: unset
        const char* remoto;
        const char* atteso;  // QTWEBENGINE_REMOTE_DEBUGGING afterwards, nullptr: unset
    };
    const Caso casi[] = {
        {"9333", nullptr, "127.0.0.1:9333"},
        {"9333", "0.0.0.0:1234", "127.0.0.1:9333"},
        {nullptr, "9222", nullptr},
        {"no", "0.0.0.0:9222", nullptr},
    };
    for (const Caso& c : casi) {
        if (c.test)
            setenv("TOVRIN_TEST_DEVTOOLS", c.test, 1);
        else
            unsetenv("TOVRIN_TEST_DEVTOOLS");
        if (c.remoto)
            setenv("QTWEBENGINE_REMOTE_DEBUGGING", c.remoto, 1);
        else
            unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --remote-debugging-port=9444", 1);
        preparaDevTools();
        const char* remoto = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
        EXPECT_EQ(remoto ? std::string(remoto) : "(unset)", c.atteso ? c.atteso : "(unset)");
        EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--no-sandbox");
    }
    unsetenv("TOVRIN_TEST_DEVTOOLS");
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(CoreDump, Disabled) {
    disattivaCoreDump();
    rlimit limite{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &limite), 0);
    EXPECT_EQ(limite.rlim_cur, 0u);
    EXPECT_EQ(limite.rlim_max, 0u);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace tovrin
