#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "core/crypto/byte.h"
#include "host/disco/blocco.h"

namespace tovrin {

// The whole file, or its first `massimo` bytes, read without a lock; nothing when it does not
// exist (a link to a missing file included). Other failures: "Lettura" on the path.
std::optional<Byte> leggiFile(const std::string& percorso,
                              std::size_t massimo = std::numeric_limits<std::size_t>::max());

// A new file next to the one it will become, invisible to listings (its name begins with
// "."): "." + nome + "." + pid + "-" + nanoseconds + ".tmp", created exclusively with modo,
// the final file's, so that it is never open to more people than the file it becomes. The
// destructor removes it unless it was handed on.
class Temporaneo {
  public:
    Temporaneo(const std::string& cartella, const std::string& nome, mode_t modo = kModoFile);
    Temporaneo(const Temporaneo&) = delete;
    Temporaneo& operator=(const Temporaneo&) = delete;
    ~Temporaneo();

    const std::string& percorso() const noexcept { return percorso_; }
    int fd() const noexcept { return fd_.fd(); }
    // Writes all of dati and syncs it: "Scrittura" or "Scrittura su disco" on its path.
    void scrivi(VistaByte dati);
    // Moved into place by the caller: keep it.
    void consegnato() noexcept { consegnato_ = true; }
    void chiudi() noexcept { fd_.chiudi(); }

  private:
    std::string percorso_;
    Descrittore fd_;
    bool consegnato_ = false;
};

// mkdir -p, each folder made kModoCartella; every folder made is synced into its parent. A
// failure is "Creazione della cartella" on cartella.
void creaCartelle(const std::string& cartella);

}  // namespace tovrin
