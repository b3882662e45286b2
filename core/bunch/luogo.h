#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"

namespace tovrin {

struct BloccoNominato {
    std::string nome;
    Byte dati;
};

// Where one replica of a Bunch lives, seen as a store of named, immutable blocks. The engine,
// the sync and the check read and write replicas only through this, whatever the place is.
// A missing block or folder is never an error: leggi gives nothing, elenca an empty list;
// an error means the place could not be reached or refused.
class Luogo {
  public:
    virtual ~Luogo() = default;

    // The place kind ("disco", "drive", "memoria", ...) and the label the user sees.
    virtual std::string tipo() const = 0;
    virtual std::string descrizione() const = 0;

    // Names directly inside a folder ("seg"), or at the top level when empty; no repeats.
    virtual QCoro::Task<std::vector<std::string>> elenca(std::string sotto) = 0;
    virtual QCoro::Task<std::optional<Byte>> leggi(std::string percorso) = 0;
    // Writes only when no block of that name exists; false when one was already there.
    virtual QCoro::Task<bool> scriviSeNonEsiste(std::string percorso, Byte dati) = 0;

    // Optional: every missing block of the list in one write; the number added.
    virtual bool haScriviMolti() const { return false; }
    virtual QCoro::Task<std::size_t> scriviMolti(std::vector<BloccoNominato> blocchi);
    // Optional: forget cached reads, so the next read sees the place as it is now.
    virtual void rinfresca() {}
    // Optional: why the place would refuse any write now (damaged or unreadable content),
    // from what it last read; nothing when it would take one.
    virtual QCoro::Task<std::optional<std::string>> rifiutaScritture();

    // Whose blocks the place takes. Its owner, once it knows which Bunch the place holds, sets
    // a check that raises when a header (the one the place holds, or the one a write brings
    // into a place that has none) is not that Bunch's; each place runs it where a write is
    // decided, under its lock when it has one, so no block ever lands beside another Bunch's
    // header.
    // A place that only wraps another hands the check on to it.
    using ControlloTestata = std::function<void(VistaByte testata)>;
    virtual void impostaControlloTestata(ControlloTestata controllo) {
        controlloTestata_ = std::move(controllo);
    }
    bool haControlloTestata() const noexcept { return static_cast<bool>(controlloTestata_); }

  protected:
    void controllaTestata(VistaByte testata) const {
        if (controlloTestata_) controlloTestata_(testata);
    }

  private:
    ControlloTestata controlloTestata_;
};

}  // namespace tovrin
