#pragma once

#include <string>

#include "core/crypto/errore.h"

namespace tovrin {

// A failed disk command. The message is the host's text as the page receives it; the kind
// lets C++ callers branch without comparing texts.
class ErroreDisco : public Errore {
  public:
    enum class Tipo {
        nonTrovato,          // the sentinel: a missing file or block
        cartellaNonTrovata,  // neither the folder nor its parent: an unmounted volume
        occupato,            // another program held the lock past the wait
        argomento,           // a path or data the command refuses to use
        rifiutato,           // a file the command must not touch
        guasto,              // a damaged file that an append would cut
        io,                  // the system's failure, "{0} non riuscita ({1}): {2}"
    };

    ErroreDisco(Tipo tipo, const std::string& messaggio) : Errore(messaggio), tipo_(tipo) {}
    Tipo tipo() const noexcept { return tipo_; }

  private:
    Tipo tipo_;
};

}  // namespace tovrin
