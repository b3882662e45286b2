#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrin {

// The port named by TOVRIN_TEST_DEVTOOLS, when it holds one (1 to 65535, digits only).
std::optional<int> portaDevTools(const char* valore);

// Chromium's own switches with those that open a debugging endpoint taken out, in every
// spelling Chromium reads: one dash or two, the value after "=" or as the next word.
std::string senzaDebugRemoto(std::string_view flag);

// Only test mode (TOVRIN_TEST_DEVTOOLS holding a port) opens the DevTools protocol, only on
// 127.0.0.1 and that port; the answer is the port then. Otherwise Chromium gets no switches
// and no port from the environment at all: a switch list is too easy to get past.
std::optional<int> preparaDevTools();

}  // namespace tovrin
