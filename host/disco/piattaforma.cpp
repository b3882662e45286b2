/*
 * Wraps the POSIX calls the disk commands need, so that each returns 0 or an errno value instead
 * of throwing. Every wrapper first asks a per-thread fault hook, set with impostaGuastoDisco,
 * whether to fail its kind of call. A non-zero answer is returned without touching the disk, which
 * lets tests reach each failure path. nonSupportato groups the codes that mean a mechanism is not
 * offered on this system.
 */
#include "host/disco/piattaforma.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tovrin {

namespace {

// thread_local, so a hook set by one thread affects only the calls made on that thread.
thread_local GuastoDisco guastoCorrente;

int guasto(ChiamataDisco chiamata) {
    return guastoCorrente ? guastoCorrente(chiamata) : 0;
}

int errnoDi(int risultato) {
    // Must run straight after the call, before anything else can change errno.
    return risultato == 0 ? 0 : errno;
}

int sincronizza(int fd) {
#if defined(__APPLE__)
    // F_FULLFSYNC asks the drive to empty its cache; file systems that cannot (some network
    // and FAT volumes) refuse it, and a plain fsync is the best they offer.
    if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
    // Any other error from F_FULLFSYNC is a real failure and is not retried as a plain fsync.
    if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return errno;
#endif
    return errnoDi(fsync(fd));
}

}  // namespace

void impostaGuastoDisco(GuastoDisco g) {
    guastoCorrente = std::move(g);
}

int scriviTutto(int fd, VistaByte dati, off_t da) {
    if (const int e = guasto(ChiamataDisco::scrittura)) return e;
    std::size_t scritti = 0;
    while (scritti < dati.size()) {
        const ssize_t n = pwrite(fd, dati.data() + scritti, dati.size() - scritti,
                                 da + static_cast<off_t>(scritti));
        if (n < 0) {
            // Interrupted before writing anything, so the same range is tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // No progress would loop forever, so it is reported as EIO.
        if (n == 0) return EIO;
        scritti += static_cast<std::size_t>(n);
    }
    return 0;
}

int sincronizzaSuDisco(int fd) {
    if (const int e = guasto(ChiamataDisco::sincronizzazione)) return e;
    return sincronizza(fd);
}

int sincronizzaCartella(const std::string& cartella) {
    if (const int e = guasto(ChiamataDisco::sincronizzazioneCartella)) return e;
    // O_DIRECTORY makes a path that is not a folder fail here instead of being synced.
    const int fd = open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = sincronizza(fd);
    // Some file systems cannot sync a folder at all; their entries are as durable as they get.
    if (e == EINVAL || e == ENOTSUP || e == EBADF) e = 0;
    // Closed on every path after a successful open; a close error is not reported.
    close(fd);
    return e;
}

int tronca(int fd, off_t lunghezza) {
    if (const int e = guasto(ChiamataDisco::troncamento)) return e;
    return errnoDi(ftruncate(fd, lunghezza));
}

int rinomina(const std::string& da, const std::string& a) {
    if (const int e = guasto(ChiamataDisco::rinomina)) return e;
    // rename replaces an existing target.
    return errnoDi(rename(da.c_str(), a.c_str()));
}

int rinominaSeLibero(const std::string& da, const std::string& a) {
    if (const int e = guasto(ChiamataDisco::rinominaSeLibero)) return e;
#if defined(__APPLE__)
    // Fails with EEXIST instead of replacing when the target name is taken.
    return errnoDi(renamex_np(da.c_str(), a.c_str(), RENAME_EXCL));
#elif defined(__linux__)
    return errnoDi(renameat2(AT_FDCWD, da.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE));
#else
    // Other systems report ENOSYS, one of the codes nonSupportato accepts.
    return ENOSYS;
#endif
}

int collega(const std::string& da, const std::string& a) {
    if (const int e = guasto(ChiamataDisco::collegamento)) return e;
    // link also fails with EEXIST on a taken name, and it leaves da in place.
    return errnoDi(link(da.c_str(), a.c_str()));
}

bool nonSupportato(int errore) noexcept {
    // EPERM and EMLINK are included, so a refused or exhausted hard link also counts as
    // unsupported.
    return errore == EINVAL || errore == ENOSYS || errore == ENOTSUP || errore == EOPNOTSUPP ||
           errore == EPERM || errore == EMLINK;
}

}  // namespace tovrin
