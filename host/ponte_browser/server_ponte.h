#pragma once

#include <qcoro/qcorotask.h>
#include <sys/types.h>

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/bunch/orario.h"

class QLocalServer;
class QLocalSocket;

namespace tovrin {

// The running program's end of the browser bridge: a Unix socket in the user's private folder
// that takes one JSON message per line from the relay and writes each answer back as one line.
// Only the user's own processes are served; the requests of a connection are answered in order.
class ServerPonte : public QObject {
    Q_OBJECT

  public:
    // The application's answer to a message. ancoraAtteso tells whether anyone still waits
    // for it: false once the connection closed or the wait ran out.
    using Risponditore = std::function<QCoro::Task<nlohmann::json>(
        nlohmann::json messaggio, std::function<bool()> ancoraAtteso)>;
    // The user id of the process at the other end of a connection (tests give another).
    using Credenziali = std::function<std::optional<uid_t>(qintptr descrittore)>;

    ServerPonte(std::string percorso, Risponditore risponditore, Orario& orario,
                std::chrono::milliseconds attesa = std::chrono::seconds(120));
    ~ServerPonte() override;

    void impostaCredenziali(Credenziali credenziali) { credenziali_ = std::move(credenziali); }

    enum class Avvio { inAscolto, altraIstanza, nonRiuscito };
    // Listens, unless another program answers on the socket already: only the first one
    // serves. A socket file left by a program that died is replaced when it is this user's.
    Avvio avvia();
    // Why avvia failed, for the command line and tests.
    const std::string& errore() const noexcept { return errore_; }

  private:
    struct Collegamento;

    void accogli();
    void leggi(const std::shared_ptr<Collegamento>& c);
    void prossima(const std::shared_ptr<Collegamento>& c);
    QCoro::Task<void> servi(std::shared_ptr<Collegamento> c, std::uint64_t id,
                            nlohmann::json messaggio);
    void rispondi(const std::shared_ptr<Collegamento>& c, std::uint64_t id,
                  const nlohmann::json& risposta);

    std::string percorso_;
    Risponditore risponditore_;
    Orario& orario_;
    std::chrono::milliseconds attesa_;
    Credenziali credenziali_;
    std::string errore_;
    QLocalServer* server_ = nullptr;
    std::list<std::shared_ptr<Collegamento>> collegamenti_;
    std::uint64_t prossimo_ = 0;
    // Requests waiting for their answer, by number; each with the alarm of its time limit.
    std::map<std::uint64_t, std::unique_ptr<Orario::Sveglia>> inAttesa_;
    std::list<QCoro::Task<void>> compiti_;
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
};

}  // namespace tovrin
