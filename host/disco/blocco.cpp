#include "host/disco/blocco.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "host/disco/percorsi.h"

namespace tovrin {

namespace {

using Orologio = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<milliseconds::rep> intervalloMs{100};
std::atomic<milliseconds::rep> limiteMs{10'000};

// The open of apri_bloccato, telling whether it created the file.
Descrittore apri(const std::string& percorso, bool crea, bool& creato) {
    creato = false;
    for (;;) {
        // An existing file is reached through a link: users keep replicas linked from elsewhere.
        const int fd = open(percorso.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) return Descrittore(fd);
        if (errno != ENOENT || !crea) throw erroreIo("Apertura", percorso, errno);
        // A new file is never created through a link, so a dangling one cannot lead the write
        // to a file of the link's choosing: O_EXCL and O_NOFOLLOW make it EEXIST instead.
        const int nuovo =
            open(percorso.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModoFile);
        if (nuovo >= 0) {
            creato = true;
            // The umask may have taken the owner's bits; it never adds others'. A file system
            // with no modes (FAT) keeps its own.
            (void)fchmod(nuovo, kModoFile);
            return Descrittore(nuovo);
        }
        if (errno != EEXIST) throw erroreIo("Apertura", percorso, errno);
        // Missing for the open and there for the create: a dangling link, which would go
        // round this loop for ever, or someone else created the file in between (open theirs).
        if (collegamentoPendente(percorso)) throw collegamentoRifiutato("Apertura", percorso);
    }
}

}  // namespace

Descrittore& Descrittore::operator=(Descrittore&& altro) noexcept {
    if (this != &altro) {
        chiudi();
        fd_ = altro.rilascia();
    }
    return *this;
}

int Descrittore::rilascia() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Descrittore::chiudi() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void impostaAttesaBlocco(milliseconds intervallo, milliseconds limite) {
    intervalloMs = intervallo.count();
    limiteMs = limite.count();
}

FileBloccato apriBloccato(const std::string& percorso, bool crea, std::string_view testoOccupato) {
    const auto inizio = Orologio::now();
    const milliseconds intervallo(intervalloMs.load());
    const milliseconds limite(limiteMs.load());
    const auto occupato = [&] {
        return ErroreDisco(ErroreDisco::Tipo::occupato, std::string(testoOccupato));
    };
    for (;;) {
        FileBloccato file;
        file.fd = apri(percorso, crea, file.creato);
        while (flock(file.fd.fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) throw erroreIo("Blocco del file", percorso, errno);
            if (Orologio::now() - inizio > limite) throw occupato();
            std::this_thread::sleep_for(intervallo);
        }
        if (fstat(file.fd.fd(), &file.st) != 0)
            throw erroreIo("Lettura delle dimensioni", percorso, errno);
        struct stat ora {};
        if (stat(percorso.c_str(), &ora) == 0) {
            if (ora.st_dev == file.st.st_dev && ora.st_ino == file.st.st_ino) return file;
        } else if (errno != ENOENT) {
            throw erroreIo("Apertura", percorso, errno);
        }
        // Replaced or deleted while we waited: the lock we hold guards nothing.
        if (Orologio::now() - inizio > limite) throw occupato();
    }
}

}  // namespace tovrin
