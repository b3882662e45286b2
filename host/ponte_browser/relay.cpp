/*
 * Runs the relay between the browser and the running program: it reads length-prefixed frames from
 * one descriptor, forwards each valid message as a JSON line over a Unix socket, and writes the
 * answer back as a frame. A Connessione keeps the one socket, opened at the first message after
 * checking the socket file's owner and mode and the listening process's user id; it splits
 * incoming bytes into lines with LettoreRighe. scambia makes at most two attempts per message and
 * turns failures into bridge errors that carry the browser's n, so every well-framed message gets
 * exactly one answer.
 */
#include "host/ponte_browser/relay.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/ponte_browser/cornici.h"
#include "host/ponte_browser/percorso_ponte.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

enum class Letto { tutto, fine, errore };

// Exactly n bytes; `fine` only when the input ended before the first.
Letto leggiEsatti(int fd, char* dove, std::size_t n) {
    std::size_t letti = 0;
    while (letti < n) {
        const ssize_t r = ::read(fd, dove + letti, n - letti);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Letto::errore;
        // End of input partway through counts as an error, not as a clean end: the frame would be
        // incomplete.
        if (r == 0) return letti == 0 ? Letto::fine : Letto::errore;
        letti += static_cast<std::size_t>(r);
    }
    return Letto::tutto;
}

bool scriviTutto(int fd, std::string_view byte, bool socket) {
    while (!byte.empty()) {
        // MSG_NOSIGNAL makes a peer that has closed the socket return an error instead of raising
        // SIGPIPE; pipes still use write.
        const ssize_t w = socket ? ::send(fd, byte.data(), byte.size(), MSG_NOSIGNAL)
                                 : ::write(fd, byte.data(), byte.size());
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as failure so that the loop cannot spin forever.
        if (w <= 0) return false;
        byte.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

// The one connection to the running program, checked at both ends: the socket file must be
// this user's and theirs alone, and so must the process listening on it.
class Connessione {
  public:
    ~Connessione() { chiudi(); }

    bool aperta() const { return fd_ >= 0; }

    bool apri(const std::string& percorso) {
        struct stat s {};
        // lstat does not follow links; the socket must be this user's and have mode exactly 0600,
        // so 0666 or 0700 is refused.
        if (!entraInIndirizzo(percorso) || ::lstat(percorso.c_str(), &s) != 0 ||
            !S_ISSOCK(s.st_mode) || s.st_uid != ::geteuid() || (s.st_mode & 0777) != 0600)
            return false;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        sockaddr_un indirizzo{};
        indirizzo.sun_family = AF_UNIX;
        // Copies the terminating zero too; entraInIndirizzo above guarantees that it fits.
        std::memcpy(indirizzo.sun_path, percorso.c_str(), percorso.size() + 1);
        int r = 0;
        do {
            r = ::connect(fd_, reinterpret_cast<const sockaddr*>(&indirizzo), sizeof indirizzo);
        } while (r != 0 && errno == EINTR);
        ucred chi{};
        socklen_t lunghezza = sizeof chi;
        // Even with the right file, the process that accepted must run as this user; on any
        // failure the descriptor is closed and aperta() turns false.
        if (r != 0 || ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &chi, &lunghezza) != 0 ||
            chi.uid != ::geteuid()) {
            chiudi();
            return false;
        }
        return true;
    }

    bool invia(std::string_view riga) { return scriviTutto(fd_, riga, true); }

    // The next line, or nothing when the connection ended or failed. An over-long line leaves
    // the stream out of step: troppoLunga() tells, and the caller drops the connection.
    std::optional<std::string> riga() {
        while (righe_.empty()) {
            // Once a line has exceeded the limit the stream is out of step, so no more is read.
            if (lettore_.troppoLunga()) return std::nullopt;
            std::array<char, 8192> pezzo{};
            const ssize_t r = ::recv(fd_, pezzo.data(), pezzo.size(), 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            for (std::string& l : lettore_.aggiungi({pezzo.data(), static_cast<std::size_t>(r)}))
                righe_.push_back(std::move(l));
        }
        std::string prima = std::move(righe_.front());
        righe_.erase(righe_.begin());
        return prima;
    }

    bool troppoLunga() const { return lettore_.troppoLunga(); }

    void chiudi() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // A new connection must not inherit half a line or queued lines from the old one.
        lettore_ = {};
        righe_.clear();
    }

  private:
    int fd_ = -1;
    LettoreRighe lettore_;
    std::vector<std::string> righe_;
};

// The program's answer to one message, at most two attempts: a connection the program closed
// since the last message (it restarted) is made again once.
json scambia(Connessione& connessione, const std::optional<std::string>& percorso,
             const std::string& riga, const json& n) {
    for (int tentativo = 0; tentativo < 2; ++tentativo) {
        // With no path, or a socket that fails the checks, the loop stops at once and the answer
        // is kChiusa.
        if (!connessione.aperta() && (!percorso || !connessione.apri(*percorso))) break;
        if (!connessione.invia(riga)) {
            connessione.chiudi();
            continue;
        }
        // A failed send closes the connection and the loop tries once more, which reconnects; an
        // end of stream here is treated the same way.
        std::optional<std::string> risposta = connessione.riga();
        if (risposta) {
            json letta = rispostaPerBrowser(*risposta, n);
            azzera(*risposta);
            return letta;
        }
        const bool troppoLunga = connessione.troppoLunga();
        connessione.chiudi();
        // An over-long answer is not retried, because sending the message again would probably
        // give the same answer.
        if (troppoLunga) {
            json e = erroreDelPonte(errori_ponte::kRispostaNonValida);
            e["n"] = n;
            return e;
        }
    }
    json e = erroreDelPonte(errori_ponte::kChiusa);
    e["n"] = n;
    return e;
}

std::string testo(const json& valore) {
    // error_handler_t::replace makes invalid UTF-8 in strings come out as replacement characters
    // instead of throwing.
    return valore.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int eseguiRelay(int ingresso, int uscita, const std::optional<std::string>& percorso) {
    Connessione connessione;
    for (;;) {
        std::array<std::uint8_t, 4> testa{};
        const Letto l = leggiEsatti(ingresso, reinterpret_cast<char*>(testa.data()), testa.size());
        // End of input before a header is the browser closing normally, answered with 0.
        if (l == Letto::fine) return 0;
        if (l == Letto::errore) return 1;
        const std::uint32_t lunghezza = lunghezzaCornice(testa);
        if (lunghezza > kMassimoMessaggio) {
            std::fputs("tovrin: messaggio troppo grande\n", stderr);
            return 1;
        }
        std::string byte(lunghezza, '\0');
        // A zero-length frame skips the read and reaches the parser as empty text, which is then
        // answered as not valid.
        if (lunghezza > 0 && leggiEsatti(ingresso, byte.data(), lunghezza) != Letto::tutto)
            return 1;

        MessaggioBrowser m = leggiMessaggioBrowser(byte);
        azzera(byte);
        json risposta = erroreDelPonte(errori_ponte::kNonValido);
        if (m.messaggio) {
            std::string riga = testo(*m.messaggio) + "\n";
            azzera(*m.messaggio);
            risposta = scambia(connessione, percorso, riga, m.n);
            azzera(riga);
        }
        std::string uscente = testo(risposta);
        // Browsers take at most this much from a host.
        if (uscente.size() > kMassimoMessaggio) {
            json e = erroreDelPonte(errori_ponte::kRispostaNonValida);
            // The replacement error still carries the browser's n so that it can be matched to its
            // request.
            e["n"] = m.n;
            uscente = testo(e);
        }
        azzera(risposta);
        std::string fuori = cornice(uscente);
        azzera(uscente);
        const bool scritto = scriviTutto(uscita, fuori, false);
        azzera(fuori);
        if (!scritto) return 1;
    }
}

}  // namespace tovrin
