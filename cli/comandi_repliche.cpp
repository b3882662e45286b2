/*
 * Commands over the registry's Bunches and their replicas: listing them, adding, creating,
 * dissociating, reassociating or removing a replica, aligning one Bunch or all of them, and
 * writing a transfer file. Each command reads the Registro through the Sessione and runs its work
 * through the replica cycle or the gestore. It prints tab-separated text, or indented JSON with
 * --json. The shared helpers turn a CopiaRegistro or an EsitoCopia into a JSON object or a text
 * line, naming a replica by its registry description and, in text, falling back to its id.
 */
#include "cli/comandi_repliche.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/testo.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "replication/places/file_disco.h"
#include "replication/replicas/esito_copia.h"

namespace tovrin::cli {

namespace {

using Json = nlohmann::ordered_json;

void stampa(const Json& j) {
    std::cout << j.dump(2) << '\n';
}

// Optional fields become JSON null rather than being left out, so every object has the same keys;
// of the tombstone only its presence is given. Whether the copy is preferred is decided by the
// caller from the Bunch's entry.
Json copiaInJson(const CopiaRegistro& c, bool preferita) {
    Json o = Json::object();
    o["id"] = c.id;
    o["tipo"] = c.tipo;
    o["descrizione"] = c.descrizione;
    o["rif"] = c.rif;
    o["formato"] = c.formato ? Json(*c.formato) : Json(nullptr);
    o["preferita"] = preferita;
    o["dissociata"] = c.dissociata;
    o["daAllineare"] = c.daAllineare;
    o["daCreare"] = c.daCreare;
    o["morta"] = c.morta;
    o["lapide"] = c.lapide.has_value();
    o["occasionale"] = c.occasionale;
    o["identita"] = c.idGlobale ? Json(*c.idGlobale) : Json(nullptr);
    o["ultimoEsito"] = c.ultimoEsito ? Json(*c.ultimoEsito) : Json(nullptr);
    o["ultimoAllineamento"] = c.ultimoAllineamento ? Json(*c.ultimoAllineamento) : Json(nullptr);
    return o;
}

// How a replica stands, in a word or two, for the plain listing. A value in its own column,
// from the same words as the engine's outcomes beside it: the same in every language, for the
// scripts that read it.
std::string statoCopia(const CopiaRegistro& c) {
    // The first match wins: a replica both morta and daAllineare shows as morta, and one with no
    // flag and no outcome shows as mai allineata.
    if (c.lapide) return "lapide";
    if (c.morta) return "morta";
    if (c.dissociata) return "dissociata";
    if (c.daAllineare) return "in attesa";
    return c.ultimoEsito.value_or("mai allineata");
}

Json esitoInJson(const Registro& registro, const std::string& idBunch, const EsitoCopia& e) {
    // The description is null when the registry no longer holds this replica.
    const auto copia = registro.copia(idBunch, e.id);
    Json o = Json::object();
    o["id"] = e.id;
    o["descrizione"] = copia ? Json(copia->descrizione) : Json(nullptr);
    o["stato"] = testoStato(e.stato);
    o["ricevuti"] = e.ricevuti;
    o["testataCreata"] = e.testataCreata;
    o["errore"] = e.errore ? Json(*e.errore) : Json(nullptr);
    o["esito"] = testoEsito(e);
    return o;
}

void stampaEsito(const Registro& registro, const std::string& idBunch,
                 const EsitoAllineamento& esito) {
    for (const auto& e : esito.copie) {
        // The text names the replica by its description, or by its id when the registry lacks it.
        const auto copia = registro.copia(idBunch, e.id);
        // The outcome is the engine's text, as the record keeps it.
        std::cout << senzaControlli(copia ? copia->descrizione : e.id) << '\t'
                  << senzaControlli(testoEsito(e));
        // The count is added only when blocks arrived: 1 gives the singular text, 3 the plural
        // one.
        if (e.ricevuti > 0) {
            std::cout << '\t'
                      << plurale(static_cast<std::int64_t>(e.ricevuti), "({0} blocco ricevuto)",
                                 "({0} blocchi ricevuti)");
        }
        std::cout << '\n';
    }
}

}  // namespace

QCoro::Task<int> bunch(Sessione& s, const Riga& riga) {
    const auto voci = s.registro().cassaforti();
    if (riga.ha("--json")) {
        Json lista = Json::array();
        for (const auto& v : voci) {
            Json o = Json::object();
            o["id"] = v.id;
            o["etichetta"] = v.etichetta;
            o["ultimaApertura"] = v.ultimaApertura ? Json(*v.ultimaApertura) : Json(nullptr);
            Json copie = Json::array();
            for (const auto& c : v.copie)
                copie.push_back(copiaInJson(c, v.copiaPreferita == c.id));
            o["copie"] = std::move(copie);
            lista.push_back(std::move(o));
        }
        stampa(lista);
    } else {
        for (const auto& v : voci) {
            std::cout << senzaControlli(v.id) << '\t' << senzaControlli(v.etichetta) << '\n';
            for (const auto& c : v.copie) {
                std::cout << "  " << senzaControlli(c.id) << '\t' << senzaControlli(c.descrizione)
                          << '\t' << senzaControlli(statoCopia(c));
                // The state column stays untranslated, but this marker is translated, being meant
                // for people.
                if (v.copiaPreferita == c.id) std::cout << '\t' << traduci("(preferita)");
                std::cout << '\n';
            }
        }
    }
    co_return kFatto;
}

QCoro::Task<int> replica(Sessione& s, const Riga& riga) {
    const std::string& azione = riga.posizionali[0];
    static const std::set<std::string> azioni = {"aggiungi", "crea", "dissocia", "riassocia",
                                                 "rimuovi"};
    // The action is checked before a Bunch is chosen, so a wrong word fails without any prompt.
    if (!azioni.contains(azione))
        throw ErroreUso(traduci("Azione sconosciuta per replica: {0}.", azione));
    const Sessione::Scelta scelta = co_await s.scegli(riga.posizionali[1]);
    const std::string& idBunch = scelta.idBunch;
    // Positionals 1 and 2 are indexed without a check, so both must be present.
    const std::string& argomento = riga.posizionali[2];
    if (azione == "aggiungi" || azione == "crea") {
        const std::optional<Sessione::DriveInRiga> drive = Sessione::driveInRiga(argomento);
        // For a Drive reference, crea must name no file and aggiungi must name one. For example,
        // crea drive:ACCOUNT:ID has an ID, both sides are true, and the call throws.
        if (drive && (azione == "crea") == drive->idOLink.has_value()) {
            throw ErroreUso(azione == "crea"
                                ? traduci("Una replica nuova va in un file nuovo: drive:ACCOUNT, "
                                          "senza ID.")
                                : traduci("Indica il file su Drive: drive:ACCOUNT:ID."));
        }
        RiferimentoLuogo rif;
        if (drive) {
            const auto voce = s.registro().voce(idBunch);
            // Named first: GCC 12 mishandles a temporary of ?: inside a co_await.
            std::string etichetta;
            if (voce) etichetta = voce->etichetta;
            rif = co_await s.riferimentoDrive(*drive, std::move(etichetta));
        } else {
            rif = Sessione::riferimentoFile(argomento);
            // A path given for crea must be free, while a path given for aggiungi must be an
            // existing regular file.
            if (azione == "crea" && std::filesystem::exists(rif.rif)) {
                throw Errore(traduci("Il file {0} esiste già: usa «replica aggiungi».", rif.rif));
            }
            if (azione == "aggiungi" && !std::filesystem::is_regular_file(rif.rif)) {
                throw Errore(traduci("File non trovato: {0}.", rif.rif));
            }
        }
        std::shared_ptr<Luogo> luogo = s.luogoFile(rif);
        if (azione == "aggiungi") {
            // Another Bunch's file is refused before the registry learns of it.
            const std::optional<TestataBunch> testata = co_await Cassaforte::leggiTestata(*luogo);
            // A place with no header passes; only a header whose id differs from the chosen Bunch
            // is refused.
            if (testata && testata->value("id", "") != idBunch) {
                throw ErroreCassaforte(traduci("In questo luogo c'è già un altro Bunch."));
            }
            const CicloRepliche::Esistente aggiunta =
                co_await s.ciclo().aggiungiEsistente(std::move(luogo), rif);
            // The copy is read back from the registry after the add, so the line printed shows the
            // state recorded.
            const CopiaRegistro copia = s.copia(aggiunta.voce.id, rif.rif);
            std::cout << senzaControlli(copia.id) << '\t' << senzaControlli(copia.descrizione)
                      << '\t' << senzaControlli(statoCopia(copia)) << '\n';
        } else {
            const EsitoAllineamento esito =
                co_await s.ciclo().creaSorella(idBunch, std::move(luogo), rif);
            stampaEsito(s.registro(), idBunch, esito);
            // A sister that could not be written or filled is not made: it waits in the list.
            const std::string nuova = s.copia(idBunch, rif.rif).id;
            // Success means the outcome for the newly recorded copy is allineata; any other state
            // returns kRifiutato while the copy stays in the registry.
            const bool riempita =
                std::any_of(esito.copie.begin(), esito.copie.end(), [&](const EsitoCopia& e) {
                    return e.id == nuova && e.stato == StatoCopia::allineata;
                });
            if (!riempita) co_return kRifiutato;
        }
        co_return kFatto;
    }
    // The remaining actions name an existing replica, which s.copia resolves from the argument.
    const CopiaRegistro copia = s.copia(idBunch, argomento);
    if (azione == "dissocia") {
        co_await s.gestore().dissocia(idBunch, copia.id);
    } else if (azione == "riassocia") {
        const auto esito = co_await s.ciclo().riassocia(idBunch, copia.id);
        // riassocia may return no outcome, and then nothing is printed.
        if (esito) stampaEsito(s.registro(), idBunch, *esito);
    } else {
        s.ciclo().rimuovi(idBunch, copia.id);
    }
    co_return kFatto;
}

QCoro::Task<int> sincronizza(Sessione& s, const Riga& riga) {
    std::vector<std::string> bunch;
    // With a Bunch named, only it is aligned; without one, every Bunch with at least one active
    // copy is.
    if (!riga.posizionali.empty()) {
        const Sessione::Scelta scelta = co_await s.scegli(riga.posizionali[0]);
        bunch.push_back(scelta.idBunch);
    } else {
        for (const auto& v : s.registro().cassaforti()) {
            if (!s.registro().copieAttive(v.id).empty()) bunch.push_back(v.id);
        }
    }
    Json lista = Json::array();
    bool completo = true;
    for (const auto& id : bunch) {
        s.gestore().daUtente();
        std::optional<EsitoAllineamento> allineato;
        std::string errore;
        try {
            EsitoAllineamento e = co_await s.gestore().riallinea(id);
            allineato = std::move(e);
        } catch (const std::exception& e) {
            // One Bunch that cannot be aligned at all does not keep the others from it.
            if (riga.posizionali.size() == 1) throw;
            errore = e.what();
        }
        // One failed or incomplete Bunch makes the whole run kRifiutato. For example, with two
        // Bunches where the first is complete and the second throws, both are printed and the
        // result is kRifiutato.
        completo = completo && allineato && allineato->completo;
        if (!allineato) {
            if (riga.ha("--json")) {
                lista.push_back({{"bunch", id},
                                 {"etichetta", s.registro().voce(id)->etichetta},
                                 {"errore", errore}});
            } else {
                std::cout << senzaControlli(s.registro().voce(id)->etichetta) << '\n'
                          << senzaControlli(traduci("errore: {0}", errore)) << '\n';
            }
            continue;
        }
        const EsitoAllineamento& esito = *allineato;
        if (riga.ha("--json")) {
            Json o = Json::object();
            o["bunch"] = id;
            o["etichetta"] = s.registro().voce(id)->etichetta;
            o["segmenti"] = esito.segmenti;
            o["completo"] = esito.completo;
            Json copie = Json::array();
            for (const auto& e : esito.copie)
                copie.push_back(esitoInJson(s.registro(), id, e));
            o["copie"] = std::move(copie);
            lista.push_back(std::move(o));
        } else {
            // The label heads each block only when more than one Bunch is printed.
            if (bunch.size() > 1)
                std::cout << senzaControlli(s.registro().voce(id)->etichetta) << '\n';
            stampaEsito(s.registro(), id, esito);
        }
    }
    // In JSON mode, every Bunch goes out at the end as one array.
    if (riga.ha("--json")) stampa(lista);
    // Every replica reached and in line; a replica left out of line is the caller's to see.
    co_return completo ? kFatto : kRifiutato;
}

QCoro::Task<int> trasferimento(Sessione& s, const Riga& riga) {
    const Sessione::Scelta scelta = co_await s.scegli(riga.posizionali[0]);
    const std::string percorso = assoluto(riga.posizionali[1]);
    // The path is refused before the transfer data is fetched, so no work is done for a name
    // already taken.
    if (std::filesystem::exists(percorso)) {
        throw Errore(traduci("Il file {0} esiste già: non lo sovrascrivo.", percorso));
    }
    Byte dati = co_await s.ciclo().fileDiTrasferimento(scelta.idBunch);
    FileDisco file(percorso);
    const bool scritto = co_await file.accoda(0, std::move(dati), 0);
    // A false from accoda gets the same message, covering a file that appeared between the check
    // and the write.
    if (!scritto) throw Errore(traduci("Il file {0} esiste già: non lo sovrascrivo.", percorso));
    std::cout << senzaControlli(percorso) << '\n';
    co_return kFatto;
}

}  // namespace tovrin::cli
