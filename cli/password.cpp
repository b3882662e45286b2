/*
 * Gets every secret the command line needs: the Bunch password, a new password, a recovery code
 * and item values. It reads each one only into BufferSicuro memory, never from an argument.
 * Environment variables are copied into function-local statics and wiped once, at start-up. Later
 * calls take a copy of the stored value before trying a --…-file option or the terminal. At the
 * terminal, echo is turned off, and handlers for fatal signals put the terminal back if the
 * program is killed at the prompt.
 */
#include "cli/password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/messages/messaggi.h"
#include "cli/testo.h"
#include "core/crypto/errore.h"

namespace tovrin::cli {

namespace {

// Drops every trailing \n and \r, not just one: "abc\r\n\n" with n = 6 gives "abc". Only the first
// n bytes are copied into a buffer of exactly that size.
BufferSicuro senzaACapo(BufferSicuro letto, std::size_t n) {
    while (n > 0 && (letto.data()[n - 1] == '\n' || letto.data()[n - 1] == '\r'))
        --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

std::string illeggibile(FileSegreto cosa, const std::string& percorso) {
    return senzaControlli(cosa == FileSegreto::password
                              ? traduci("File della password non leggibile: {0}.", percorso)
                              : traduci("File del valore non leggibile: {0}.", percorso));
}

// Read to its end into guarded memory: a pipe or /dev/stdin tells no size beforehand.
BufferSicuro leggiSegreto(int fd, const std::string& percorso, FileSegreto cosa) {
    constexpr std::size_t kMassimo = 65536;
    // One byte more than the limit, so a file of exactly 65536 bytes fits, while a 65537th byte
    // fills the buffer and marks the secret as too long.
    BufferSicuro letto(kMassimo + 1);
    std::size_t n = 0;
    bool errore = false;
    // The loop ends when the buffer is full, at end of file (r == 0), or on a read error. A
    // partial read just continues.
    while (n < letto.size()) {
        const ssize_t r = ::read(fd, letto.data() + n, letto.size() - n);
        // A read interrupted by a signal is retried instead of being treated as an error.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            errore = r < 0;
            break;
        }
        n += static_cast<std::size_t>(r);
    }
    if (errore || n > kMassimo) throw Errore(illeggibile(cosa, percorso));
    // Only the line ending an editor adds goes; every other byte is the secret's.
    if (n > 0 && letto.data()[n - 1] == '\n') --n;
    if (n > 0 && letto.data()[n - 1] == '\r') --n;
    return BufferSicuro::da(VistaByte(letto.data(), n));
}

// The terminal as it was before the prompt, put back when a signal ends the program while echo
// is off (Ctrl-C at the prompt would otherwise leave the shell typing blind).
int ttyMuto = -1;
// Filled by tcgetattr in passwordDalTerminale, before echo is changed.
termios ttyPrima{};
constexpr std::array kSegnaliFatali = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// After restoring the terminal, it goes back to the default action and raises the same signal. The
// raised signal stays blocked while the handler runs and is delivered on return, so the process
// ends as that signal would have ended it.
extern "C" void ripristinaEMuori(int segnale) {
    if (ttyMuto >= 0) ::tcsetattr(ttyMuto, TCSAFLUSH, &ttyPrima);
    ::signal(segnale, SIG_DFL);
    ::raise(segnale);
}

// Each of these three holds one variable's secret for the whole run, empty when the variable was
// not set. A function-local static is built on first use, so no initialisation order between files
// matters.
std::optional<BufferSicuro>& passwordDallAmbiente() {
    static std::optional<BufferSicuro> p;
    return p;
}

std::optional<BufferSicuro>& nuovaPasswordDallAmbiente() {
    static std::optional<BufferSicuro> p;
    return p;
}

std::optional<BufferSicuro>& recuperoDallAmbiente() {
    static std::optional<BufferSicuro> p;
    return p;
}

// Taken into guarded memory, then wiped from the environment and removed from it.
void prendiDallAmbiente(const char* nome, std::optional<BufferSicuro>& dove) {
    // getenv points into the environment's own storage, so the overwrite below clears the real
    // text, not a copy of it.
    char* ambiente = std::getenv(nome);
    if (ambiente == nullptr) return;
    const std::size_t n = std::strlen(ambiente);
    // Copied before the wipe. The length comes from the original text.
    dove = BufferSicuro::daTesto(std::string_view(ambiente, n));
    // Through a volatile pointer, so the stores are not dropped as dead.
    volatile char* p = ambiente;
    for (std::size_t i = 0; i < n; ++i)
        p[i] = 0;
    ::unsetenv(nome);
}

// troppoLungo: the refusal of an answer longer than is kept.
BufferSicuro passwordDalTerminale(const std::string& domanda, const std::string& troppoLungo) {
    // /dev/tty rather than standard input, so the prompt works even when standard input carries
    // other data. A process without a controlling terminal gets a usage error naming the other two
    // sources.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        throw ErroreUso(
            traduci("Nessuna password: imposta TOVRIN_PASSWORD o usa --password-file."));
    }
    // When tcgetattr fails, the device is not a real terminal. Echo is left as it is, no handlers
    // are installed, and the line is still read.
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
        // Only echo is cleared: line editing and Enter still work. TCSAFLUSH also drops any input
        // typed before the prompt.
        muto.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &muto);
    }
    [[maybe_unused]] const auto scritti = ::write(tty, domanda.data(), domanda.size());
    // Well under the terminal's own line of 4095 bytes, which it would cut without a word.
    BufferSicuro letto(1024);
    std::size_t n = 0;
    bool troppoLunga = false;
    char c = 0;
    // Reading stops at a newline, at end of input, or on a read error, and each of these ends the
    // answer the same way.
    while (::read(tty, &c, 1) == 1 && c != '\n') {
        // A password cut short would open nothing, or create a Bunch with another password.
        if (n == letto.size()) {
            troppoLunga = true;
            continue;
        }
        letto.data()[n++] = static_cast<std::uint8_t>(c);
    }
    // Clears the last byte read, which may be part of the secret.
    c = 0;
    // The terminal is restored before the old handlers return, and ttyMuto is reset, so a late
    // signal does not touch it again.
    if (terminale) {
        ::tcsetattr(tty, TCSAFLUSH, &ttyPrima);
        ttyMuto = -1;
        for (std::size_t i = 0; i < kSegnaliFatali.size(); ++i)
            ::sigaction(kSegnaliFatali[i], &gestoriPrima[i], nullptr);
    }
    // The user's Enter was not echoed, so the next output would otherwise continue on the prompt's
    // line.
    [[maybe_unused]] const auto acapo = ::write(tty, "\n", 1);
    ::close(tty);
    // Thrown only after the terminal is restored and closed.
    if (troppoLunga) throw Errore(troppoLungo);
    return senzaACapo(std::move(letto), n);
}

}  // namespace

// All three variables are taken and removed on every run, whether or not the command uses them.
void prendiPasswordDallAmbiente() {
    prendiDallAmbiente("TOVRIN_PASSWORD", passwordDallAmbiente());
    prendiDallAmbiente("TOVRIN_NUOVA_PASSWORD", nuovaPasswordDallAmbiente());
    prendiDallAmbiente("TOVRIN_RECUPERO", recuperoDallAmbiente());
}

// The environment wins over --recupero-file. copia leaves the stored value in place for any later
// call.
std::optional<BufferSicuro> codiceRecupero(const Riga& riga) {
    if (const auto& ambiente = recuperoDallAmbiente()) return ambiente->copia();
    if (const auto file = riga.valore("--recupero-file"))
        return segretoDaFile(*file, FileSegreto::password);
    return std::nullopt;
}

BufferSicuro nuovaPassword(const Riga& riga) {
    if (const auto& ambiente = nuovaPasswordDallAmbiente()) return ambiente->copia();
    if (const auto file = riga.valore("--nuova-password-file")) {
        return segretoDaFile(*file, FileSegreto::password);
    }
    // The limit in this message is the 1024-byte buffer in passwordDalTerminale.
    const std::string troppoLunga = traduci("Password troppo lunga: al massimo 1024 byte.");
    BufferSicuro p = passwordDalTerminale(traduci("Nuova password:") + " ", troppoLunga);
    const BufferSicuro ripetuta =
        passwordDalTerminale(traduci("Ripeti la nuova password:") + " ", troppoLunga);
    // The texts are compared after line endings are stripped. A mismatch refuses the password
    // instead of keeping the first answer.
    if (p.testo() != ripetuta.testo()) throw Errore(traduci("Le due password non coincidono."));
    return p;
}

// `nuova` asks at the terminal twice, for a Bunch being created. The environment and file sources
// are taken as they are, with no second entry.
BufferSicuro password(const Riga& riga, bool nuova) {
    if (const auto& ambiente = passwordDallAmbiente()) return ambiente->copia();
    if (const auto file = riga.valore("--password-file")) {
        return segretoDaFile(*file, FileSegreto::password);
    }
    const std::string troppoLunga = traduci("Password troppo lunga: al massimo 1024 byte.");
    BufferSicuro p = passwordDalTerminale(traduci("Password:") + " ", troppoLunga);
    if (nuova) {
        const BufferSicuro ripetuta =
            passwordDalTerminale(traduci("Ripeti la password:") + " ", troppoLunga);
        if (p.testo() != ripetuta.testo()) {
            throw Errore(traduci("Le due password non coincidono."));
        }
    }
    return p;
}

// "-" reads standard input. Any other path is opened read-only, and its descriptor is closed on
// every path out.
BufferSicuro segretoDaFile(const std::string& percorso, FileSegreto cosa) {
    if (percorso == "-") return leggiSegreto(STDIN_FILENO, "-", cosa);
    const int fd = ::open(percorso.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Errore(illeggibile(cosa, percorso));
    struct stat info {};
    // Only a regular file readable by group or others triggers the warning, and reading goes on
    // anyway. A pipe, or a failing fstat, gives no warning.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        const std::string avviso =
            cosa == FileSegreto::password
                ? traduci(
                      "Attenzione: il file della password {0} è leggibile da altri utenti; "
                      "rendilo solo tuo (chmod 600).",
                      percorso)
                : traduci(
                      "Attenzione: il file del valore {0} è leggibile da altri utenti; "
                      "rendilo solo tuo (chmod 600).",
                      percorso);
        std::cerr << senzaControlli(avviso) << '\n';
    }
    try {
        BufferSicuro letto = leggiSegreto(fd, percorso, cosa);
        ::close(fd);
        return letto;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

bool alTerminale() {
    return ::isatty(STDIN_FILENO) == 1;
}

// The same terminal reading as for a password, with the 1024-byte refusal worded for an item's
// value.
BufferSicuro segretoDalTerminale(const std::string& domanda) {
    return passwordDalTerminale(domanda, traduci("Valore troppo lungo: al massimo 1024 byte."));
}

// Unlike leggiSegreto, this buffer has no spare byte. The length check runs only when one more
// non-newline byte arrives after the buffer is full. So exactly 65536 bytes followed by a newline
// or end of input is accepted, and a 65537th byte is refused.
BufferSicuro rigaDaStandardInput(const std::string& etichetta) {
    // A byte at a time: nothing read past this line stays in a buffer, for the next value.
    constexpr std::size_t kMassimo = 65536;
    BufferSicuro letto(kMassimo);
    std::size_t n = 0;
    // Stays true only when end of input or an error comes before any byte. A lone "\n" gives an
    // empty value, while nothing at all is refused. A last line with no newline is still accepted.
    bool fine = true;
    char c = 0;
    for (;;) {
        const ssize_t r = ::read(STDIN_FILENO, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        fine = false;
        if (c == '\n') break;
        if (n == kMassimo) {
            // The byte in hand is cleared before the throw leaves the loop.
            c = 0;
            throw Errore(senzaControlli(
                traduci("Valore di «{0}» troppo lungo: al massimo 65536 byte.", etichetta)));
        }
        letto.data()[n++] = static_cast<std::uint8_t>(c);
    }
    c = 0;
    if (fine && n == 0) {
        throw Errore(senzaControlli(
            traduci("Manca il valore di «{0}»: lo standard input è finito.", etichetta)));
    }
    // Trailing \r bytes are dropped here. The newline itself was never stored.
    return senzaACapo(std::move(letto), n);
}

}  // namespace tovrin::cli
