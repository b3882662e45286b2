/*
 * Serves the bridge on a Unix socket inside the Qt event loop: avvia prepares the folder, takes
 * the socket over from a dead instance or yields to a live one, and listens with mode 0600.
 * accogli admits connections only from this user's processes, up to kMassimoCollegamenti; each
 * connection reads bounded lines and answers one request at a time. prossima gives each request an
 * id, registers a time limit in inAttesa_ and starts the coroutine servi; rispondi lets whichever
 * comes first, the answer or the time limit, write the line, then schedules the next request
 * through the event loop. The shared flag vivo_ tells running coroutines whether the server still
 * exists.
 */
#include "host/ponte_browser/server_ponte.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>

#include "core/crypto/codifiche.h"
#include "host/ponte_browser/cornici.h"
#include "host/ponte_browser/percorso_ponte.h"

namespace tovrin {

using json = nlohmann::json;

namespace {

// More connections than any browser opens at once; past them new ones are refused.
constexpr std::size_t kMassimoCollegamenti = 32;

// The user id of the process at the other end of the socket, or nothing when the kernel lookup
// fails.
std::optional<uid_t> uidDelProcesso(qintptr descrittore) {
    ucred chi{};
    socklen_t lunghezza = sizeof chi;
    if (::getsockopt(static_cast<int>(descrittore), SOL_SOCKET, SO_PEERCRED, &chi, &lunghezza) != 0)
        return std::nullopt;
    return chi.uid;
}

sockaddr_un indirizzoDi(const std::string& percorso) {
    sockaddr_un indirizzo{};
    indirizzo.sun_family = AF_UNIX;
    std::memcpy(indirizzo.sun_path, percorso.c_str(), percorso.size() + 1);
    return indirizzo;
}

// Whether a program accepts connections on the socket now.
bool risponde(const std::string& percorso) {
    // Connecting succeeds only while some process listens; a socket file left by a process that
    // has exited refuses the connection.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_un indirizzo = indirizzoDi(percorso);
    const bool collegato =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&indirizzo), sizeof indirizzo) == 0;
    ::close(fd);
    return collegato;
}

std::string erroreDiSistema(const char* cosa) {
    return std::string(cosa) + ": " + std::strerror(errno);
}

std::string testo(const json& valore) {
    return valore.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

struct ServerPonte::Collegamento {
    QLocalSocket* socket = nullptr;
    LettoreRighe lettore;
    std::deque<std::string> righe;
    // While it is set, leggi and prossima take no further line from this connection.
    std::optional<std::uint64_t> richiesta;  // the one being answered
    bool chiuso = false;
};

ServerPonte::ServerPonte(std::string percorso, Risponditore risponditore, Orario& orario,
                         std::chrono::milliseconds attesa)
    : percorso_(std::move(percorso)),
      risponditore_(std::move(risponditore)),
      orario_(orario),
      attesa_(attesa),
      credenziali_(uidDelProcesso) {}

ServerPonte::~ServerPonte() {
    *vivo_ = false;
    inAttesa_.clear();
    for (const auto& c : collegamenti_) {
        c->chiuso = true;
        // Stops the socket signals from calling back into this object.
        if (c->socket) c->socket->disconnect(this);
    }
}

ServerPonte::Avvio ServerPonte::avvia() {
    if (!entraInIndirizzo(percorso_)) {
        errore_ = "percorso troppo lungo per un socket: " + percorso_;
        return Avvio::nonRiuscito;
    }
    // The folder is everything before the last slash.
    const std::string cartella = percorso_.substr(0, percorso_.rfind('/'));
    if (const auto perche = preparaCartellaPonte(cartella)) {
        errore_ = *perche;
        return Avvio::nonRiuscito;
    }
    // A live listener means another instance serves already, and its socket is left untouched.
    if (risponde(percorso_)) return Avvio::altraIstanza;
    struct stat s {};
    if (::lstat(percorso_.c_str(), &s) == 0) {
        // Only our own dead socket goes; anything else at that name is left alone.
        if (!S_ISSOCK(s.st_mode) || s.st_uid != ::geteuid()) {
            errore_ = "al posto del socket c'è altro: " + percorso_;
            return Avvio::nonRiuscito;
        }
        if (::unlink(percorso_.c_str()) != 0) {
            errore_ = erroreDiSistema("socket vecchio");
            return Avvio::nonRiuscito;
        }
    }
    // Created by hand, not through QLocalServer, so that the mode can be set between bind and
    // listen.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        errore_ = erroreDiSistema("socket");
        return Avvio::nonRiuscito;
    }
    const sockaddr_un indirizzo = indirizzoDi(percorso_);
    // Nobody can connect before listen(): the mode is right before anyone could.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&indirizzo), sizeof indirizzo) != 0 ||
        ::chmod(percorso_.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        errore_ = erroreDiSistema("socket");
        ::close(fd);
        return Avvio::nonRiuscito;
    }
    server_ = new QLocalServer(this);
    if (!server_->listen(fd)) {
        errore_ = server_->errorString().toStdString();
        ::close(fd);
        return Avvio::nonRiuscito;
    }
    connect(server_, &QLocalServer::newConnection, this, &ServerPonte::accogli);
    return Avvio::inAscolto;
}

void ServerPonte::accogli() {
    // Every pending connection is drained in one call, since a single newConnection signal can
    // stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        const std::optional<uid_t> uid = credenziali_(socket->socketDescriptor());
        // A failed uid lookup is refused, just like a different uid or a full list of connections.
        if (!uid || *uid != ::geteuid() || collegamenti_.size() >= kMassimoCollegamenti) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt stops reading from the system once this much waits: a line and its end.
        socket->setReadBufferSize(static_cast<qint64>(kMassimoMessaggio) + 2);
        auto c = std::make_shared<Collegamento>();
        c->socket = socket;
        collegamenti_.push_back(c);
        std::weak_ptr<Collegamento> debole = c;
        // The lambdas hold only weak pointers, so after the connection leaves collegamenti_ a late
        // signal does nothing.
        connect(socket, &QLocalSocket::readyRead, this, [this, debole] {
            if (auto vivo = debole.lock()) leggi(vivo);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, debole] {
            auto chiuso = debole.lock();
            if (!chiuso) return;
            chiuso->chiuso = true;
            // Dropping the pending entry stops the time limit for the request on this connection,
            // and rispondi then finds nothing to answer.
            if (chiuso->richiesta) inAttesa_.erase(*chiuso->richiesta);
            collegamenti_.remove(chiuso);
            chiuso->socket->deleteLater();
        });
        // Called once at once, since bytes may have arrived before readyRead was connected.
        leggi(c);
    }
}

void ServerPonte::leggi(const std::shared_ptr<Collegamento>& c) {
    // One request at a time: what comes meanwhile waits in the socket's bounded buffer.
    if (c->chiuso || c->richiesta) return;
    // Reads only until at least one line is complete, leaving the rest in Qt's buffer, which is
    // bounded by setReadBufferSize.
    while (c->righe.empty() && c->socket->bytesAvailable() > 0) {
        const QByteArray byte = c->socket->read(static_cast<qint64>(kMassimoMessaggio) + 2);
        for (std::string& riga :
             c->lettore.aggiungi({byte.constData(), static_cast<std::size_t>(byte.size())}))
            c->righe.push_back(std::move(riga));
        if (c->lettore.troppoLunga()) {
            c->righe.clear();
            c->socket->abort();
            return;
        }
    }
    prossima(c);
}

void ServerPonte::prossima(const std::shared_ptr<Collegamento>& c) {
    while (!c->chiuso && !c->richiesta && !c->righe.empty()) {
        std::string riga = std::move(c->righe.front());
        c->righe.pop_front();
        // Invalid UTF-8 closes the connection without an answer, and every line still queued is
        // dropped with it.
        if (!utf8Valido(riga)) {
            c->righe.clear();
            c->socket->abort();
            return;
        }
        // Parses without exceptions; failure gives a discarded value, which is answered with an
        // error and followed by the next line.
        json messaggio = json::parse(riga, nullptr, false);
        azzera(riga);
        if (messaggio.is_discarded()) {
            c->socket->write((testo(erroreDelPonte(errori_ponte::kNonValido)) + "\n").c_str());
            continue;
        }
        const std::uint64_t id = ++prossimo_;
        c->richiesta = id;
        std::weak_ptr<Collegamento> debole = c;
        // The time limit is registered before the answer starts, so an answer that comes back at
        // once still finds its entry in inAttesa_.
        inAttesa_[id] = orario_.sveglia(attesa_, [this, debole, id] {
            if (auto vivo = debole.lock())
                rispondi(vivo, id, erroreDelPonte(errori_ponte::kTempoScaduto));
        });
        // Tasks that have finished are pruned here so that compiti_ does not grow with every
        // request.
        std::erase_if(compiti_, [](const QCoro::Task<void>& t) { return t.isReady(); });
        compiti_.push_back(servi(c, id, std::move(messaggio)));
        // Returns after starting one request; the next line waits until rispondi schedules
        // prossima again.
        return;
    }
    // All queued lines are used up but bytes remain, held back by the bounded read above.
    if (!c->chiuso && !c->richiesta && c->socket->bytesAvailable() > 0) leggi(c);
}

QCoro::Task<void> ServerPonte::servi(std::shared_ptr<Collegamento> c, std::uint64_t id,
                                     json messaggio) {
    const std::shared_ptr<bool> vivo = vivo_;
    // Becomes false once the server is gone, or once the time limit or a disconnect has removed
    // the id.
    std::function<bool()> atteso = [this, vivo, id] { return *vivo && inAttesa_.contains(id); };
    json risposta;
    try {
        // The answer's own copy is wiped by whoever reads the message.
        risposta = co_await risponditore_(messaggio, std::move(atteso));
    } catch (const std::exception& e) {
        // The exception's text goes back to the client as a bridge error.
        risposta = erroreDelPonte(e.what());
    }
    azzera(messaggio);
    if (*vivo) rispondi(c, id, risposta);
    azzera(risposta);
}

void ServerPonte::rispondi(const std::shared_ptr<Collegamento>& c, std::uint64_t id,
                           const json& risposta) {
    // The first of the answer and the time limit counts; the other finds nothing waiting.
    const auto voce = inAttesa_.find(id);
    if (voce == inAttesa_.end()) return;
    // Moved out before the erase, so the wake-up is destroyed only when this function returns;
    // rispondi may be running inside that same wake-up's callback.
    std::unique_ptr<Orario::Sveglia> sveglia = std::move(voce->second);
    inAttesa_.erase(voce);
    // A request from a connection that closed in the meantime, or a stale id, writes nothing.
    if (c->chiuso || c->richiesta != id) return;
    c->richiesta.reset();
    std::string riga = testo(risposta) + "\n";
    const bool scritto = c->socket->write(riga.data(), static_cast<qint64>(riga.size())) >= 0;
    azzera(riga);
    if (!scritto) {
        c->socket->abort();
        return;
    }
    // From the event loop: answers given at once would otherwise nest one call per line.
    std::weak_ptr<Collegamento> debole = c;
    // Queued, so 30000 answers that are ready at once run one after another from the loop instead
    // of as ever deeper nested calls.
    QMetaObject::invokeMethod(
        this,
        [this, debole] {
            if (auto ancora = debole.lock()) prossima(ancora);
        },
        Qt::QueuedConnection);
}

}  // namespace tovrin
