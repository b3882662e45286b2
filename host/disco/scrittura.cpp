#include "host/disco/scrittura.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "host/disco/percorsi.h"
#include "host/disco/piattaforma.h"

namespace tovrin {

namespace {

std::string nomeTemporaneo(const std::string& cartella, const std::string& nome) {
    const auto dallEpoca = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(dallEpoca).count();
    return unisci(cartella, "." + (nome.empty() ? std::string("file") : nome) + "." +
                                std::to_string(getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns) +
                                ".tmp");
}

// Creates one folder; ENOENT when its parent is missing too.
int creaUna(const std::string& cartella) {
    if (mkdir(cartella.c_str(), kModoCartella) == 0) {
        // The umask may have taken the owner's bits; a link put in its place is not followed.
        (void)fchmodat(AT_FDCWD, cartella.c_str(), kModoCartella, AT_SYMLINK_NOFOLLOW);
        const std::string madre = madreDi(cartella);
        return madre.empty() ? 0 : sincronizzaCartella(madre);
    }
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (stat(cartella.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int creaConMadri(const std::string& cartella) {
    int e = creaUna(cartella);
    if (e != ENOENT) return e;
    const std::string madre = madreDi(cartella);
    if (madre.empty() || madre == cartella) return e;
    e = creaConMadri(madre);
    return e != 0 ? e : creaUna(cartella);
}

}  // namespace

std::optional<Byte> leggiFile(const std::string& percorso, std::size_t massimo) {
    // O_NONBLOCK: a path that names a pipe must not hang the open; it is refused below.
    const Descrittore fd(open(percorso.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        throw erroreIo("Lettura", percorso, errno);
    }
    struct stat st {};
    if (fstat(fd.fd(), &st) != 0) throw erroreIo("Lettura", percorso, errno);
    // Only regular files: a device or a pipe could be read for ever.
    if (!S_ISREG(st.st_mode)) {
        throw erroreIo("Lettura", percorso, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // The size is only a hint: the file may grow while we read, and we read to its end.
    Byte dati(std::min(static_cast<std::size_t>(st.st_size), massimo));
    std::size_t letti = 0;
    for (;;) {
        if (letti == massimo) break;
        if (letti == dati.size()) dati.resize(std::min(dati.size() + 64 * 1024, massimo));
        const ssize_t n = read(fd.fd(), dati.data() + letti, dati.size() - letti);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw erroreIo("Lettura", percorso, errno);
        }
        if (n == 0) break;
        letti += static_cast<std::size_t>(n);
    }
    dati.resize(letti);
    return dati;
}

Temporaneo::Temporaneo(const std::string& cartella, const std::string& nome, mode_t modo) {
    for (;;) {
        percorso_ = nomeTemporaneo(cartella, nome);
        const int fd =
            open(percorso_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
        if (fd >= 0) {
            fd_ = Descrittore(fd);
            // The umask only takes bits away, so until here it was never more open than modo;
            // this gives back what it took. A file system with no modes (FAT) keeps its own.
            (void)fchmod(fd, modo);
            return;
        }
        if (errno != EEXIST) throw erroreIo("Scrittura", percorso_, errno);
    }
}

Temporaneo::~Temporaneo() {
    fd_.chiudi();
    if (!consegnato_) unlink(percorso_.c_str());
}

void Temporaneo::scrivi(VistaByte dati) {
    if (const int e = scriviTutto(fd_.fd(), dati, 0)) throw erroreIo("Scrittura", percorso_, e);
    if (const int e = sincronizzaSuDisco(fd_.fd()))
        throw erroreIo("Scrittura su disco", percorso_, e);
}

void creaCartelle(const std::string& cartella) {
    if (const int e = creaConMadri(cartella))
        throw erroreIo("Creazione della cartella", cartella, e);
}

}  // namespace tovrin
