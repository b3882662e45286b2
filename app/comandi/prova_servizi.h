#pragma once

// What the tests of the application commands share: the services over a real registry, engine
// and disk places in temporary folders, with every table of application commands, and an end
// that waits for the engine's background work.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/comandi/comandi_controllo.h"
#include "app/comandi/comandi_editor.h"
#include "app/comandi/comandi_famiglia.h"
#include "app/comandi/comandi_importazione.h"
#include "app/comandi/comandi_login.h"
#include "app/comandi/comandi_luoghi.h"
#include "app/comandi/comandi_repliche.h"
#include "app/comandi/comandi_scheda.h"
#include "app/comandi/comandi_utenti.h"
#include "app/comandi/servizi_applicazione.h"
#include "app/messages/messaggi.h"
#include "replication/places/fabbrica.h"
#include "replication/sync/gestore.h"
#include "replication/sync/prova_gestore.h"
#include "testing/aspetta.h"

namespace tovrin::test {

using json = nlohmann::json;

class ConServizi : public ConRegistro {
  protected:
    ~ConServizi() override {
        impostaLingua("it");
        finisciLavori(gestore);
    }

    json chiama(const std::string& nome, json argomenti = json::object()) {
        const Esito e = aspetta(comandi.chiama(nome, std::move(argomenti)));
        if (!e.riuscito()) throw std::runtime_error(std::get<std::string>(e.valore));
        return std::get<json>(std::get<Risultato>(e.valore));
    }

    // A Bunch created in a folder of its own and left open.
    std::string creaAperto(const std::string& etichetta) {
        const std::string cartella = dati.percorso() + "/" + etichetta;
        std::filesystem::create_directory(cartella);
        RiferimentoLuogo rif{"disco", cartella, cartella, {}, {}};
        const VoceRegistro voce = aspetta(
            gestore.crea(fabbrica.apri(rif), rif, etichetta,
                         BufferSicuro::daTesto("cavallo-batteria-graffetta-42"), kKdfMinimo));
        return voce.id;
    }

    // A Bunch in a file of a folder the user picked, left open.
    std::string creaInFile(const std::string& etichetta) {
        const std::string cartella = dati.percorso() + "/documenti";
        std::filesystem::create_directories(cartella);
        consegnati.registra(Scelta::cartella, cartella);
        const json creato = chiama("crea_bunch", {{"etichetta", etichetta},
                                                  {"password", "cavallo-batteria-graffetta-42"},
                                                  {"cartellaScelta", cartella}});
        return creato["id"];
    }

    // The message of what `f` raised; empty when it raised nothing.
    static std::string errore(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    // Runs what the event loop has queued: the gathered change.
    void giraCiclo() { QCoreApplication::processEvents(); }

    CartellaTemporanea dati;
    Fabbrica fabbrica{orario};
    Gestore gestore{registro, fabbrica, orario};
    PercorsiConsegnati consegnati;
    ServiziApplicazione servizi{registro, gestore, fabbrica, consegnati, orario, "en"};
    // The services' own table and the other application tables.
    RegistroComandi comandi = [this] {
        RegistroComandi r;
        r.aggiungi(servizi.comandi());
        r.aggiungi(comandiLuoghi(servizi));
        r.aggiungi(comandiRepliche(servizi));
        r.aggiungi(comandiFamiglia(servizi));
        r.aggiungi(comandiLogin(servizi));
        r.aggiungi(comandiScheda(servizi));
        r.aggiungi(comandiEditor(servizi));
        r.aggiungi(comandiControllo(servizi));
        r.aggiungi(comandiUtenti(servizi));
        r.aggiungi(comandiImportazione(servizi));
        return r;
    }();
    std::vector<std::pair<std::string, json>> eventi;
    bool pulito = false;
    int _ = [this] {
        servizi.suEvento([this](std::string_view n, const json& d) { eventi.emplace_back(n, d); });
        servizi.suBlocco([this] { pulito = true; });
        servizi.impostaKdfNuovi(kKdfMinimo);
        return 0;
    }();
};

}  // namespace tovrin::test
