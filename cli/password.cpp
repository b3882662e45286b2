#include "cli/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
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
    // Read to its end into guarded memory: a pipe or /dev/stdin tells no size beforehand.
    constexpr std::size_t kMassimo = 65536;
    const int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Errore("File della password non leggibile: " + percorso + ".");
    BufferSicuro letto(kMassimo + 1);
    std::size_t n = 0;
    bool errore = false;
    while (n < letto.size()) {
        const ssize_t r = ::read(fd, letto.data() + n, letto.size() - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            errore = r < 0;
            break;
        }
        n += static_cast<std::size_t>(r);
    }
    ::close(fd);
    if (errore || n > kMassimo) {
        throw Errore("File della password non leggibile: " + percorso + ".");
    }
    // Only the line ending an editor adds goes; every other byte is the password's.
    if (n > 0 && letto.data()[n - 1] == '\n') --n;
    if (n > 0 && letto.data()[n - 1] == '\r') --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

// The terminal as it was before the prompt, put back when a signal ends the program while echo
// is off (Ctrl-C at the prompt would otherwise leave the shell typing blind).
int ttyMuto = -1;
termios ttyPrima{};
constexpr std::array kSegnaliFatali = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void ripristinaEMuori(int segnale) {
    if (ttyMuto >= 0) ::tcsetattr(ttyMuto, TCSAFLUSH, &ttyPrima);
    ::signal(segnale, SIG_DFL);
    ::raise(segnale);
}

BufferSicuro passwordDalTerminale(const char* domanda) {
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw ErroreUso("Nessuna password: imposta TOVRIN_PASSWORD o usa --password-file.");
    }
    const bool terminale = ::tcgetattr(tty, &ttyPrima) == 0;
    std::array<struct sigaction, kSegnaliFatali.size()> gestoriPrima{};
    if (terminale) {
        ttyMuto = tty;
        struct sigaction ripristino {};
        ripristino.sa_handler = ripristinaEMuori;
        sigemptyset(&ripristino.sa_mask);
        for (std::size_t i = 0; i < kSegnaliFatali.size(); ++i)
            ::sigaction(kSegnaliFatali[i], &ripristino, &gestoriPrima[i]);
        termios muto = ttyPrima;
        muto.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &muto);
    }
    [[maybe_unused]] const auto scritti = ::write(tty, domanda, std::strlen(domanda));
    // Well under the terminal's own line of 4095 bytes, which it would cut without a word.
    BufferSicuro letto(1024);
    std::size_t n = 0;
    bool troppoLunga = false;
    char c = 0;
    while (::read(tty, &c, 1) == 1 && c != '\n') {
        // A password cut short would open nothing, or create a Bunch with another password.
        if (n == letto.size()) {
            troppoLunga = true;
            continue;
        }
        letto.data()[n++] = static_cast<std::uint8_t>(c);
    }
    c = 0;
    if (terminale) {
        ::tcsetattr(tty, TCSAFLUSH, &ttyPrima);
        ttyMuto = -1;
        for (std::size_t i = 0; i < kSegnaliFatali.size(); ++i)
            ::sigaction(kSegnaliFatali[i], &gestoriPrima[i], nullptr);
    }
    [[maybe_unused]] const auto acapo = ::write(tty, "\n", 1);
    ::close(tty);
    if (troppoLunga) throw Errore("Password troppo lunga: al massimo 1024 byte.");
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
