#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/browser/abbinamenti.h"
#include "app/comandi/registro_comandi.h"
#include "app/comandi/servizi_applicazione.h"

namespace tovrin {

// The answers to the browser extension's requests, with the logins of the open Bunch: only a
// paired extension gets any, and only for the page's own host. Pairing asks the user through
// the page ("browser-abbina"), who answers with browser_risposta.
class RisposteBrowser {
  public:
    RisposteBrowser(ServiziApplicazione& servizi, ArchivioRegistro& archivio);
    ~RisposteBrowser();
    RisposteBrowser(const RisposteBrowser&) = delete;
    RisposteBrowser& operator=(const RisposteBrowser&) = delete;

    // Brings the window to the front for the pairing dialog (the host's to do).
    void suPrimoPiano(std::function<void()> primoPiano) { primoPiano_ = std::move(primoPiano); }

    // The answer to one request. ancoraAtteso tells whether the extension still waits: a
    // pairing confirmed after it stopped waiting is not kept. Never raises.
    QCoro::Task<nlohmann::json> rispondi(nlohmann::json richiesta,
                                         std::function<bool()> ancoraAtteso);

    // browser_risposta (the user's answer to a pairing dialog), browser_abbinati,
    // browser_dimentica_abbinamento, browser_dimentica_abbinamenti.
    std::vector<Comando> comandi();

  private:
    struct Attesa;
    QCoro::Task<nlohmann::json> risposta(nlohmann::json richiesta,
                                         std::function<bool()> ancoraAtteso);
    QCoro::Task<nlohmann::json> abbina(const nlohmann::json& richiesta,
                                       std::function<bool()> ancoraAtteso);
    QCoro::Task<nlohmann::json> salva(nlohmann::json richiesta);
    nlohmann::json risolviAbbinamento(std::uint64_t id, bool collega);

    ServiziApplicazione& servizi_;
    Abbinamenti abbinamenti_;
    std::function<void()> primoPiano_;
    std::uint64_t prossimo_ = 0;
    std::shared_ptr<Attesa> attesa_;  // the one pairing dialog open, if any
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
};

}  // namespace tovrin
