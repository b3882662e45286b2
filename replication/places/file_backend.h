#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/byte.h"

namespace tovrin {

// The length of the content fingerprint of a compare-and-swap by content.
inline constexpr std::size_t kImprontaContenuto = 32;

// An earlier version of a file kept by its service (Drive), for taking back lost blocks.
struct VersioneFile {
    std::int64_t quando = 0;
    Byte contenuto;
};

// A plain byte file with a conditional write and a lock: what the single-file container needs
// of a disk file, a Drive file or memory. The operations after leggi() are optional; ha*()
// tells which this backend offers, and calling one it lacks raises an Errore.
class FileBackend {
  public:
    virtual ~FileBackend() = default;

    virtual std::string tipo() const = 0;
    virtual std::string descrizione() const = 0;

    // The whole content; nothing when the file does not exist.
    virtual QCoro::Task<std::optional<Byte>> leggi() = 0;
    // The current length (0 for a missing file); by default the length of a full read.
    virtual QCoro::Task<std::uint64_t> lunghezza();

    // The first n bytes only (all of a shorter file); nothing when the file does not exist.
    virtual bool haLeggiInizio() const { return false; }
    virtual QCoro::Task<std::optional<Byte>> leggiInizio(std::size_t n);

    // Conditional write: when the file's length is still lunghezzaVista, cut it at posizione
    // and write dati there, answering true; otherwise change nothing and answer false.
    virtual bool haAccoda() const { return false; }
    virtual QCoro::Task<bool> accoda(std::uint64_t posizione, Byte dati,
                                     std::uint64_t lunghezzaVista);
    // Replaces the whole content (backends that cannot append).
    virtual bool haRiscrivi() const { return false; }
    virtual QCoro::Task<void> riscrivi(Byte dati);
    // Replaces the whole content with a tombstone file, without condition.
    virtual bool haSostituisciConLapide() const { return false; }
    virtual QCoro::Task<void> sostituisciConLapide(Byte dati);
    // Replaces the whole content only when it is still what was read: lunghezzaVista bytes
    // whose blake2b (kImprontaContenuto bytes) is improntaVista; otherwise changes nothing and
    // answers false (a replica rewritten in place under a new password).
    virtual bool haSostituisciSeUguale() const { return false; }
    virtual QCoro::Task<bool> sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                                  Byte improntaVista);
    virtual bool haDistruggi() const { return false; }
    virtual QCoro::Task<void> distruggi();
    // Versions after `dopo` whose content holds names outside nomiNoti.
    virtual bool haVersioniRecenti() const { return false; }
    virtual QCoro::Task<std::vector<VersioneFile>> versioniRecenti(std::int64_t dopo,
                                                                   std::set<std::string> nomiNoti);
    // Drops the earlier versions that hold no block the sync would take back beyond
    // `presenti` (after blocks were taken out on purpose, so they do not linger there).
    virtual bool haDimenticaVersioni() const { return false; }
    virtual QCoro::Task<void> dimenticaVersioni(std::set<std::string> presenti);

    // Forget what is known of the file, so the next read asks the service afresh.
    virtual void rinfresca() {}

    // Runs the job holding the file's exclusive lock.
    virtual QCoro::Task<void> conBlocco(std::function<QCoro::Task<void>()> lavoro) = 0;
};

}  // namespace tovrin
