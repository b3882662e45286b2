#include "host/modo.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

TEST(Modo, TheExtensionOriginAnywhereSelectsRelayMode) {
    struct Caso {
        std::vector<const char*> argomenti;
        Modo atteso;
    };
    // The prefix match is case-sensitive and anchored at the start, so uppercase, a leading space
    // or --origin= gives the application, and a longer string that only begins with the id does
    // not count.
    const Caso casi[] = {
        {{}, Modo::applicazione},
        {{"chrome-extension://x"}, Modo::relay},
        {{"chrome-extension://"}, Modo::relay},
        {{"--parent-window=0", "chrome-extension://abcdefgh/"}, Modo::relay},
        {{"a", "b", "chrome-extension://x", "c"}, Modo::relay},
        {{"chrome-extension:/"}, Modo::applicazione},
        {{"chrome-extension:x"}, Modo::applicazione},
        {{"CHROME-EXTENSION://x"}, Modo::applicazione},
        {{" chrome-extension://x"}, Modo::applicazione},
        {{"--origin=chrome-extension://x"}, Modo::applicazione},
        {{"/home/u/.mozilla/native-messaging-hosts/app.tovrin.json", "estensione@tovrin.app"},
         Modo::relay},
        {{"estensione@tovrin.app.evil"}, Modo::applicazione},
    };
    // A failure message shows the last argument, or (none) for an empty list.
    for (const Caso& c : casi) {
        EXPECT_EQ(modoDaArgomenti(c.argomenti), c.atteso)
            << (c.argomenti.empty() ? "(none)" : c.argomenti.back());
    }
}

}  // namespace
}  // namespace tovrin
