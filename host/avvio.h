#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// No core files: a crash must not leave keys or passwords on disk.
void disattivaCoreDump();

// The port named by TOVRIN_TEST_DEVTOOLS, when it holds one (1 to 65535, digits only).
std::optional<int> portaDevTools(const char* valore);

// Chromium's own switches with those that open a debugging endpoint taken out.
std::string senzaDebugRemoto(std::string_view flag);

// Only test mode opens the DevTools protocol, and only on 127.0.0.1; otherwise every
// variable that would open it is cleared before the web engine starts.
void preparaDevTools();

}  // namespace tovrin
