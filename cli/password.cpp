#include "cli/password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/crypto/errore.h"

namespace tovrin::cli {

namespace {

BufferSicuro senzaACapo(BufferSicuro letto, std::size_t n) {
    while (n > 0 && (letto.data()[n - 1] == '\n' || letto.data()[n - 1] == '\r'))
        --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

BufferSicuro passwordDaFile(const std::string& percorso) {
    const int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Errore("File della password non leggibile: " + percorso + ".");
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size > 65536) {
        ::close(fd);
        throw Errore("File della password non leggibile: " + percorso + ".");
    }
    BufferSicuro letto(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t n = 0;
    while (n < letto.size()) {
        const ssize_t r = ::read(fd, letto.data() + n, letto.size() - n);
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    // Only the line ending an editor adds goes; every other byte is the password's.
    if (n > 0 && letto.data()[n - 1] == '\n') --n;
    if (n > 0 && letto.data()[n - 1] == '\r') --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

BufferSicuro passwordDalTerminale(const char* domanda) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw ErroreUso("Nessuna password: imposta TOVRIN_PASSWORD o usa --password-file.");
    }
    termios prima{};
    const bool terminale = ::tcgetattr(tty, &prima) == 0;
    if (terminale) {
        termios muto = prima;
        muto.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &muto);
    }
    [[maybe_unused]] const auto scritti = ::write(tty, domanda, std::strlen(domanda));
    BufferSicuro letto(4096);
    std::size_t n = 0;
    char c = 0;
    while (n < letto.size() && ::read(tty, &c, 1) == 1 && c != '\n')
        letto.data()[n++] = static_cast<std::uint8_t>(c);
    c = 0;
    if (terminale) ::tcsetattr(tty, TCSAFLUSH, &prima);
    [[maybe_unused]] const auto acapo = ::write(tty, "\n", 1);
    ::close(tty);
    return senzaACapo(std::move(letto), n);
}

}  // namespace

BufferSicuro password(const Riga& riga, bool nuova) {
    if (const char* ambiente = std::getenv("TOVRIN_PASSWORD")) {
        return BufferSicuro::daTesto(ambiente);
    }
    if (const auto file = riga.valore("--password-file")) return passwordDaFile(*file);
    BufferSicuro p = passwordDalTerminale("Password: ");
    if (nuova) {
        const BufferSicuro ripetuta = passwordDalTerminale("Ripeti la password: ");
        if (p.testo() != ripetuta.testo()) throw Errore("Le due password non coincidono.");
    }
    return p;
}

}  // namespace tovrin::cli
