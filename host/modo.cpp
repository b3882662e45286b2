#include "host/modo.h"

#include <algorithm>
#include <string_view>

namespace tovrin {

Modo modoDaArgomenti(std::span<const char* const> argomenti) {
    // Chromium-family browsers put the extension's origin among the arguments, not always
    // first; Firefox gives the manifest's path and the extension's id.
    const bool daBrowser = std::any_of(argomenti.begin(), argomenti.end(), [](const char* a) {
        return a != nullptr && (std::string_view(a).starts_with("chrome-extension://") ||
                                std::string_view(a) == TOVRIN_ID_GECKO);
    });
    return daBrowser ? Modo::relay : Modo::applicazione;
}

}  // namespace tovrin
