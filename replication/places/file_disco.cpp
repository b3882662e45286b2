#include "replication/places/file_disco.h"

#include <sys/stat.h>

#include "core/crypto/errore.h"
#include "host/disco/comandi_disco.h"
#include "replication/places/drive_desktop.h"
#include "replication/places/su_disco.h"

namespace tovrin {

namespace {

[[noreturn]] void troppoGrande(const std::string& percorso) {
    throw Errore("Il file " + percorso +
                 " è più grande di 1 GiB: non è una replica di un Bunch, e non lo leggo.");
}

// The size is looked at before anything is read; the read itself stops one byte past the
// largest, for a file that grows meanwhile.
Byte leggiEntroIlMassimo(const std::string& percorso) {
    struct stat info {};
    if (::stat(percorso.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) > kMassimoFileReplica) {
        troppoGrande(percorso);
    }
    Byte dati = fileLeggiInizio(percorso, kMassimoFileReplica + 1);
    if (dati.size() > kMassimoFileReplica) troppoGrande(percorso);
    return dati;
}

}  // namespace

FileDisco::FileDisco(std::string percorso, std::string etichetta)
    : percorso_(std::move(percorso)),
      etichetta_(etichetta.empty() ? percorso_ : std::move(etichetta)) {}

QCoro::Task<std::optional<Byte>> FileDisco::leggi() {
    auto comando = [p = percorso_] { return leggiEntroIlMassimo(p); };
    co_return co_await suDisco(std::move(comando));
}

QCoro::Task<std::optional<Byte>> FileDisco::leggiInizio(std::size_t n) {
    auto comando = [p = percorso_, n] { return fileLeggiInizio(p, n); };
    co_return co_await suDisco(std::move(comando));
}

QCoro::Task<bool> FileDisco::accoda(std::uint64_t posizione, Byte dati,
                                    std::uint64_t lunghezzaVista) {
    co_await vietaScrittureDriveDesktop(percorso_);
    auto comando = [p = percorso_, posizione, d = std::move(dati), lunghezzaVista] {
        return fileAccoda(p, posizione, d, lunghezzaVista);
    };
    auto esito = co_await suDisco(std::move(comando));
    // A file gone between the length check and the append is a changed length, not a success.
    co_return esito.value_or(false);
}

QCoro::Task<void> FileDisco::sostituisci(Byte dati) {
    auto comando = [p = percorso_, d = std::move(dati)] {
        return fileSostituisci(p, d, std::nullopt);
    };
    co_await suDisco(std::move(comando));
}

// A tombstone and a password-changed copy replace the file even inside a Google Drive for
// desktop folder: they end a replica rather than add to it.
QCoro::Task<void> FileDisco::sostituisciConLapide(Byte dati) {
    co_await sostituisci(std::move(dati));
}

QCoro::Task<bool> FileDisco::sostituisciSeUguale(Byte dati, std::uint64_t lunghezzaVista,
                                                 Byte improntaVista) {
    auto comando = [p = percorso_, d = std::move(dati), lunghezzaVista,
                    i = std::move(improntaVista)] {
        return fileSostituisciSeUguale(p, d, lunghezzaVista, i);
    };
    auto esito = co_await suDisco(std::move(comando));
    co_return esito.value_or(false);
}

QCoro::Task<void> FileDisco::distruggi() {
    auto comando = [p = percorso_] { fileDistruggi(p); };
    co_await suDisco(std::move(comando));
}

QCoro::Task<void> FileDisco::conBlocco(std::function<QCoro::Task<void>()> lavoro) {
    co_await serratura_.esegui(std::move(lavoro));
}

}  // namespace tovrin
