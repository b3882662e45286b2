#pragma once

#include <span>

namespace tovrin {

enum class Modo {
    applicazione,
    // Started by a browser as the native-messaging host of the extension: no window.
    relay,
};

// argomenti: the command line after the program's own path.
Modo modoDaArgomenti(std::span<const char* const> argomenti);

}  // namespace tovrin
