#pragma once

#include <functional>
#include <string>

#include "core/crypto/errore.h"

namespace tovrin::test {

// The kind and the text of the Errore an action raises, as one value to compare; "nessun
// errore" when it raises none.
inline std::string erroreDi(const std::function<void()>& azione) {
    try {
        azione();
    } catch (const Errore& e) {
        return std::string(e.nome()) + ": " + e.what();
    }
    return "nessun errore";
}

}  // namespace tovrin::test
