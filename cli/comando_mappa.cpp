/*
 * Prints the replica map of the opened Bunch. modelloMappa builds a JSON model from the session's
 * register, its Gestore, the Bunch id and the current time. The command either dumps that model
 * with --json, or prints one line per device followed by one indented line per replica. The two
 * name tables let a replica's route, stored as keys and ids, be printed with names.
 */
#include "cli/comando_mappa.h"

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "app/mappa/ingresso_mappa.h"
#include "app/messages/messaggi.h"
#include "cli/testo.h"
#include "core/bunch/orario.h"
#include "replication/places/cartelle_sincronizzate.h"
#include "replication/sync/gestore.h"

namespace tovrin::cli {

namespace {

using json = nlohmann::json;

// Picks the age label in order: this device first, then "never seen" when giorni is null, then
// "today" for 0, otherwise a plural count such as "3 giorni fa".
std::string quando(const json& dispositivo) {
    if (dispositivo["qui"].get<bool>()) return traduci("questo dispositivo");
    if (dispositivo["giorni"].is_null()) return traduci("mai vista");
    const auto giorni = dispositivo["giorni"].get<std::int64_t>();
    if (giorni == 0) return traduci("oggi");
    return plurale(giorni, "{0} giorno fa", "{0} giorni fa");
}

}  // namespace

QCoro::Task<int> mappa(Sessione& s, const Riga& riga) {
    Cassaforte* c = co_await s.apri(riga);
    const json m = modelloMappa(ingressoMappa(
        s.registro(), s.gestore(), c->id(), orarioDiSistema().adessoMs(), inCartellaSincronizzata));
    if (riga.ha("--json")) {
        std::cout << m.dump(2) << '\n';
        co_return 0;
    }
    std::map<std::string, std::string> nomi;
    for (const json& r : m["repliche"])
        nomi[r["chiave"]] = r["nome"];
    std::map<std::string, std::string> dispositivi;
    for (const json& d : m["dispositivi"]) {
        dispositivi[d["id"]] = d["nome"];
        std::cout << senzaControlli(d["nome"].get<std::string>()) << '\t' << quando(d) << '\n';
    }
    // One line per replica: name, state, devices that see it, and how changes made here reach it.
    for (const json& r : m["repliche"]) {
        std::cout << "  " << senzaControlli(r["nome"].get<std::string>()) << '\t'
                  << r["stato"].get<std::string>() << '\t'
                  << plurale(r["dispositivi"].get<int>(), "{0} dispositivo", "{0} dispositivi");
        if (r.value("isolata", false)) {
            std::cout << '\t' << traduci("Isolata: nessun ponte da qui");
        } else if (r.contains("via")) {
            std::string percorso;
            for (const json& passo : r["via"]) {
                if (!percorso.empty()) percorso += " → ";
                percorso += nomi[passo["ponte"]] + " → " + dispositivi[passo["dispositivo"]];
            }
            std::cout << '\t' << senzaControlli(traduci("via {0}", percorso));
        }
        std::cout << '\n';
    }
    co_return 0;
}

}  // namespace tovrin::cli
