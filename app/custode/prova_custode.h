/*
 * In-memory versions of the store and of the user check for the keeper's tests. PortachiaviFinto
 * keeps items in `voci`. `assente` makes salva and leggi fail as not available, and ids in
 * `rifiuta` make cancella fail as an ordinary refusal. VerificaFinta records each `motivo`,
 * answers with `esito`, counts the availability questions, and throws when `guasta` is set.
 */
#pragma once

// Stand-ins for the system's store and its check of the user, for the keeper's tests.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/custode/portachiavi.h"

namespace tovrin::test {

class PortachiaviFinto : public Portachiavi {
  public:
    QCoro::Task<void> salva(std::string id, BufferSicuro segreto) override {
        if (assente) throw ErrorePortachiavi("nessun servizio", true);
        // Stores the secret as plain text so tests can look it up by id.
        voci[id] = std::string(segreto.testo());
        co_return;
    }
    QCoro::Task<std::optional<BufferSicuro>> leggi(std::string id) override {
        if (assente) throw ErrorePortachiavi("nessun servizio", true);
        const auto v = voci.find(id);
        if (v == voci.end()) co_return std::nullopt;
        co_return BufferSicuro::daTesto(v->second);
    }
    // Ignores `assente`, and erasing an id that is not there is not a failure, as the Portachiavi
    // interface requires.
    QCoro::Task<void> cancella(std::string id) override {
        if (rifiuta.contains(id)) throw ErrorePortachiavi("portachiavi bloccato", false);
        voci.erase(id);
        co_return;
    }
    std::map<std::string, std::string> voci;
    std::set<std::string> rifiuta;
    bool assente = false;
};

class VerificaFinta : public VerificaUtente {
  public:
    QCoro::Task<bool> disponibile() override {
        ++domandeDisponibile;
        // Throws a plain Errore rather than an ErrorePortachiavi, which Custode::disponibile must
        // absorb as a no.
        if (guasta) throw Errore("nessun bus");
        co_return true;
    }
    QCoro::Task<Esito> chiedi(std::string motivo) override {
        motivi.push_back(motivo);
        co_return esito;
    }
    Esito esito = Esito::confermata;
    std::vector<std::string> motivi;
    int domandeDisponibile = 0;
    bool guasta = false;
};

}  // namespace tovrin::test
