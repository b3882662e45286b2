// The file_ commands: whole-file access to single-file replicas, under the file's lock.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/crypto/codifiche.h"
#include "core/crypto/confronti.h"
#include "core/crypto/impronte.h"
#include "host/disco/blocco.h"
#include "host/disco/coda.h"
#include "host/disco/comandi_disco.h"
#include "host/disco/percorsi.h"
#include "host/disco/piattaforma.h"
#include "host/disco/scrittura.h"

namespace tovrin {

namespace {

constexpr std::string_view kFirma = "TOVRIN-F1\n";

constexpr std::string_view kCodaConBlocchi =
    "Il file del Bunch è guasto: dopo il punto in cui scriverei ci sono ancora blocchi "
    "integri, che andrebbero persi. Non scrivo: usa «Verifica e ripara».";

// The file the path leads to, so that replacing it keeps a symbolic link a link (and a name
// reached through linked folders is replaced in the real one).
std::string destinazioneDi(const std::string& percorso) {
    struct Libera {
        void operator()(char* p) const noexcept { free(p); }
    };
    const std::unique_ptr<char, Libera> reale(realpath(percorso.c_str(), nullptr));
    return reale ? std::string(reale.get()) : percorso;
}

// A file this call created and then did not fill goes again, so that a refused or failed
// write leaves nothing behind. Still under its lock, so nobody else has written to it.
class CreatoDaTogliere {
  public:
    CreatoDaTogliere(const FileBloccato& file, const std::string& percorso)
        : percorso_(percorso), attivo_(file.creato) {}
    CreatoDaTogliere(const CreatoDaTogliere&) = delete;
    CreatoDaTogliere& operator=(const CreatoDaTogliere&) = delete;
    ~CreatoDaTogliere() {
        if (attivo_) unlink(percorso_.c_str());
    }
    void tieni() noexcept { attivo_ = false; }

  private:
    const std::string& percorso_;
    bool attivo_;
};

// Replaces the locked file's content with dati without ever writing over it: a new file in
// the same folder, synced, renamed over the old one while its lock is held, then the folder
// synced. Until the rename the old file is untouched; after it the new one is complete.
void sostituisciConNuovo(const FileBloccato& file, const std::string& percorso, VistaByte dati,
                         CreatoDaTogliere& creato) {
    const std::string destinazione = destinazioneDi(percorso);
    const std::string cartella = madreDi(destinazione);
    // The replacement keeps the permissions the file had, from its creation on.
    Temporaneo nuovo(cartella, nomeDi(destinazione),
                     file.creato ? kModoFile : file.st.st_mode & 07777);
    nuovo.scrivi(dati);
    // Locked before it appears under the name: a writer that opens it at once waits until
    // the rename is durable, so its own append cannot land in a file the folder forgets.
    (void)flock(nuovo.fd(), LOCK_EX | LOCK_NB);
    if (const int e = rinomina(nuovo.percorso(), destinazione))
        throw erroreIo("Scrittura", percorso, e);
    nuovo.consegnato();
    // Under the name now is the new, complete file, which others may open as soon as its lock
    // goes: whatever happens next, it is not taken away again.
    creato.tieni();
    if (const int e = sincronizzaCartella(cartella))
        throw erroreIo("Scrittura su disco", cartella, e);
}

std::uint64_t lunghezzaDi(const FileBloccato& file, const std::string& percorso) {
    struct stat st {};
    if (fstat(file.fd.fd(), &st) != 0) throw erroreIo("Lettura delle dimensioni", percorso, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

Byte leggiDa(int fd, std::uint64_t da, std::uint64_t a, const std::string& percorso) {
    Byte dati(static_cast<std::size_t>(a - da));
    std::size_t letti = 0;
    while (letti < dati.size()) {
        const ssize_t n =
            pread(fd, dati.data() + letti, dati.size() - letti, static_cast<off_t>(da + letti));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw erroreIo("Lettura", percorso, errno);
        if (n == 0) break;
        letti += static_cast<std::size_t>(n);
    }
    dati.resize(letti);
    return dati;
}

}  // namespace

Byte decodificaDati(std::string_view dati) {
    try {
        return daBase64Url(dati);
    } catch (const Errore& e) {
        throw ErroreDisco(ErroreDisco::Tipo::argomento,
                          std::string("Dati non validi: ") + e.what());
    }
}

Byte fileLeggi(const std::string& percorso) {
    percorsoAssoluto(percorso);
    auto dati = leggiFile(percorso);
    if (!dati) throw nonTrovato();
    return std::move(*dati);
}

Byte fileLeggiInizio(const std::string& percorso, std::size_t n) {
    percorsoAssoluto(percorso);
    auto dati = leggiFile(percorso, n);
    if (!dati) throw nonTrovato();
    return std::move(*dati);
}

bool fileAccoda(const std::string& percorso, std::uint64_t posizione, VistaByte dati,
                std::uint64_t lunghezzaVista) {
    percorsoAssoluto(percorso);
    const FileBloccato file = apriBloccato(percorso, posizione == 0, kOccupatoBunch);
    CreatoDaTogliere creato(file, percorso);
    const std::uint64_t lunghezza = lunghezzaDi(file, percorso);
    if (lunghezza != lunghezzaVista || posizione > lunghezza) return false;

    if (posizione == 0) {
        sostituisciConNuovo(file, percorso, dati, creato);
        return true;
    }
    if (posizione < lunghezza) {
        // The caller cuts what it read as an interrupted last block. A damaged length field
        // reads the same way and would take every later block with it: refuse that.
        if (bloccoIntegroIn(leggiDa(file.fd.fd(), posizione, lunghezza, percorso)))
            throw ErroreDisco(ErroreDisco::Tipo::guasto, std::string(kCodaConBlocchi));
        if (const int e = tronca(file.fd.fd(), static_cast<off_t>(posizione)))
            throw erroreIo("Troncamento", percorso, e);
    }
    if (const int e = scriviTutto(file.fd.fd(), dati, static_cast<off_t>(posizione)))
        throw erroreIo("Scrittura", percorso, e);
    if (const int e = sincronizzaSuDisco(file.fd.fd()))
        throw erroreIo("Scrittura su disco", percorso, e);
    return true;
}

bool fileSostituisci(const std::string& percorso, VistaByte dati,
                     std::optional<std::uint64_t> lunghezzaVista) {
    percorsoAssoluto(percorso);
    const FileBloccato file = apriBloccato(percorso, !lunghezzaVista, kOccupato);
    CreatoDaTogliere creato(file, percorso);
    if (lunghezzaVista && lunghezzaDi(file, percorso) != *lunghezzaVista) return false;
    sostituisciConNuovo(file, percorso, dati, creato);
    return true;
}

bool fileSostituisciSeUguale(const std::string& percorso, VistaByte dati,
                             std::uint64_t lunghezzaVista, VistaByte improntaVista) {
    percorsoAssoluto(percorso);
    if (improntaVista.size() < 16 || improntaVista.size() > 64)
        throw ErroreDisco(ErroreDisco::Tipo::argomento, "Impronta del contenuto non valida.");
    const FileBloccato file = apriBloccato(percorso, false, kOccupato);
    CreatoDaTogliere creato(file, percorso);
    if (lunghezzaDi(file, percorso) != lunghezzaVista) return false;
    const Byte ora = leggiDa(file.fd.fd(), 0, lunghezzaVista, percorso);
    const Byte impronta = blake2b(ora, improntaVista.size());
    if (ora.size() != lunghezzaVista || !stessiByte(impronta, improntaVista)) return false;
    sostituisciConNuovo(file, percorso, dati, creato);
    return true;
}

void fileDistruggi(const std::string& percorso) {
    percorsoAssoluto(percorso);
    if (!percorso.ends_with(".tovrin"))
        throw ErroreDisco(ErroreDisco::Tipo::rifiutato, "Si cancellano solo file .tovrin.");
    FileBloccato file;
    try {
        file = apriBloccato(percorso, false, kOccupato);
    } catch (const ErroreDisco&) {
        if (!esiste(percorso)) return;
        throw;
    }
    char inizio[kFirma.size()];
    ssize_t letti;
    do {
        letti = pread(file.fd.fd(), inizio, sizeof inizio, 0);
    } while (letti < 0 && errno == EINTR);
    if (letti < 0) throw erroreIo("Lettura", percorso, errno);
    if (static_cast<std::size_t>(letti) != kFirma.size() ||
        std::memcmp(inizio, kFirma.data(), kFirma.size()) != 0)
        throw ErroreDisco(ErroreDisco::Tipo::rifiutato,
                          "Questo file non è un Bunch tovrin: non lo cancello.");
    // Deleted before the lock goes, so that a writer waiting for it finds the name gone
    // instead of appending to a file that no longer exists.
    if (unlink(percorso.c_str()) != 0) throw erroreIo("Cancellazione", percorso, errno);
}

}  // namespace tovrin
