/*
 * Reads and writes the Bunch's replica map. leggiSorelle groups the map's "c:" and "v:" entries by
 * identity in first-seen order, builds one Sorella per identity with defaults for missing or
 * mistyped fields, and sorts them. nuoveViste, voceMorta and voceOccasionale only build entries to
 * save and never modify the map they are given. The last two rely on sopra to carry an entry's old
 * members under a fresh t.
 */
#include "replication/replicas/sorelle.h"

#include <algorithm>
#include <map>

#include "core/logins/tempo.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// Only string values count; a missing field or another type such as a number gives nullopt, so
// callers' value_or defaults apply.
std::optional<std::string> testo(const Json& j, const char* campo) {
    auto it = j.find(campo);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Pointers into voci, valid only while voci lives; c stays null for an identity that has only
// sights.
struct Grezza {
    const Json* c = nullptr;
    std::vector<std::pair<std::string, const Json*>> viste;  // device, entry
};

}  // namespace

std::vector<Sorella> leggiSorelle(const Json& voci) {
    std::vector<std::string> ordine;
    std::map<std::string, Grezza> grezze;
    // Creates an identity's slot on first mention and records that order, so output follows map
    // order wherever the later sorts tie.
    const auto di = [&](const std::string& id) -> Grezza& {
        auto [it, nuova] = grezze.try_emplace(id);
        if (nuova) ordine.push_back(id);
        return it->second;
    };
    // A null or array map yields no replicas.
    if (voci.is_object()) {
        for (const auto& [chiave, voce] : voci.items()) {
            if (!voce.is_object()) continue;
            if (chiave.starts_with("c:")) {
                if (chiave.size() > 2) di(chiave.substr(2)).c = &voce;
            } else if (chiave.starts_with("v:")) {
                // Searching from 2 finds the first '@' after the prefix, so "v:A@dev1" gives
                // identity A and device dev1. Keys with no '@', an empty identity ("v:@d") or an
                // empty device ("v:E@") are skipped.
                const auto chiocciola = chiave.find('@', 2);
                if (chiocciola == std::string::npos || chiocciola == 2 ||
                    chiocciola + 1 == chiave.size()) {
                    continue;
                }
                di(chiave.substr(2, chiocciola - 2))
                    .viste.emplace_back(chiave.substr(chiocciola + 1), &voce);
            }
        }
    }

    std::vector<Sorella> sorelle;
    for (const auto& id : ordine) {
        const Grezza& g = grezze[id];
        Sorella s;
        s.id = id;
        if (g.c) {
            s.tipo = testo(*g.c, "tipo").value_or("disco");
            auto occasionale = g.c->find("occasionale");
            // Removable only for a real boolean true; the text "true" or a number leaves it false.
            s.occasionale =
                occasionale != g.c->end() && occasionale->is_boolean() && occasionale->get<bool>();
            // Empty text means declared alive again, so morta stays unset.
            if (auto morta = testo(*g.c, "morta"); morta && !morta->empty()) s.morta = morta;
        }
        for (const auto& [dispositivo, voce] : g.viste) {
            VistaSorella v;
            v.dispositivo = dispositivo;
            v.nomeDispositivo = testo(*voce, "nomeDispositivo").value_or(dispositivo);
            // quando, else t, else empty; an empty time sorts as oldest.
            v.quando = testo(*voce, "quando").value_or(testo(*voce, "t").value_or(""));
            v.tipo = testo(*voce, "tipo").value_or(s.tipo);
            v.rif = testo(*voce, "rif");
            v.descrizione = testo(*voce, "descrizione").value_or("");
            // Any other format, such as "cartella", is dropped, leaving formato unset.
            if (testo(*voce, "formato") == "file") v.formato = "file";
            s.viste.push_back(std::move(v));
        }
        // ISO texts of one format order correctly as plain strings. The stable sort keeps map
        // order for sights with equal times.
        std::stable_sort(s.viste.begin(), s.viste.end(),
                         [](const auto& a, const auto& b) { return a.quando > b.quando; });
        if (!s.viste.empty()) s.ultimaVista = s.viste.front().quando;
        // A "c:" description wins, even when empty; only without one does the newest sight's
        // description apply.
        const auto descrizione = g.c ? testo(*g.c, "descrizione") : std::nullopt;
        if (descrizione) {
            s.descrizione = *descrizione;
        } else if (!s.viste.empty()) {
            s.descrizione = s.viste.front().descrizione;
        }
        sorelle.push_back(std::move(s));
    }
    // Live replicas come before dead ones, and each group runs newest sight first, with never-seen
    // ones last. In the test A (Jan 5), B (Jan 4), D (never seen) are followed by dead C.
    std::stable_sort(sorelle.begin(), sorelle.end(), [](const Sorella& a, const Sorella& b) {
        if (a.morta.has_value() != b.morta.has_value()) return !a.morta.has_value();
        return a.ultimaVista.value_or("") > b.ultimaVista.value_or("");
    });
    return sorelle;
}

namespace {

std::string chiaveC(std::string_view identita) {
    return "c:" + std::string(identita);
}

// The old entry's members with a new t first, so the newer entry wins the merge.
Json sopra(const Json& voci, const std::string& chiave, std::int64_t adessoMs) {
    // Without an object entry under chiave, only the new t is returned, as with voceMorta for Z in
    // the test.
    Json voce = Json::object();
    voce["t"] = isoDaMs(adessoMs);
    if (voci.is_object()) {
        if (auto it = voci.find(chiave); it != voci.end() && it->is_object()) {
            for (const auto& [nome, valore] : it->items()) {
                if (nome != "t") voce[nome] = valore;
            }
        }
    }
    return voce;
}

}  // namespace

Json nuoveViste(const Json& voci, const std::vector<CopiaRegistro>& identificate,
                std::string_view dispositivo, std::string_view nomeDispositivo,
                std::int64_t adessoMs) {
    Json nuove = Json::object();
    const auto voce = [&](const std::string& chiave) -> const Json* {
        if (!voci.is_object()) return nullptr;
        auto it = voci.find(chiave);
        return it != voci.end() && it->is_object() ? &*it : nullptr;
    };
    const std::string ora = isoDaMs(adessoMs);
    // Records without idGlobale are skipped, since both keys need the identity.
    for (const auto& c : identificate) {
        if (!c.idGlobale) continue;
        const std::string chiaveV = "v:" + *c.idGlobale + "@" + std::string(dispositivo);
        bool dovuta = true;
        // An existing sight is due only when its time parses and is strictly older than the
        // interval. At 5 hours it is not due, at 7 it is, and at exactly 6 it is not. An
        // unreadable time is never due.
        if (const Json* vecchia = voce(chiaveV)) {
            const auto quando =
                testo(*vecchia, "quando").value_or(testo(*vecchia, "t").value_or(""));
            const auto ms = msDaIso(quando);
            dovuta = ms && adessoMs - *ms > kIntervalloVisteMs;
        }
        // Two records with one identity write a single sight, and the first record's fields win.
        if (dovuta && !nuove.contains(chiaveV)) {
            Json v = Json::object();
            v["t"] = ora;
            v["quando"] = ora;
            v["nomeDispositivo"] = nomeDispositivo;
            v["tipo"] = c.tipo;
            v["descrizione"] = c.descrizione;
            v["rif"] = c.rif;
            if (c.formato) v["formato"] = *c.formato;
            nuove[chiaveV] = std::move(v);
        }
        const std::string chiave = chiaveC(*c.idGlobale);
        // The "c:" entry is added only when the map has none, so existing kind, description and
        // removable marks are never overwritten here.
        if (!voce(chiave) && !nuove.contains(chiave)) {
            Json v = Json::object();
            v["t"] = ora;
            v["tipo"] = c.tipo;
            v["descrizione"] = c.descrizione;
            v["occasionale"] = c.occasionale;
            nuove[chiave] = std::move(v);
        }
    }
    return nuove;
}

Json voceMorta(const Json& voci, std::string_view identita, bool morta, std::int64_t adessoMs) {
    const std::string chiave = chiaveC(identita);
    Json voce = sopra(voci, chiave, adessoMs);
    // Reviving writes empty text rather than removing the field, so the new entry replaces the old
    // mark when merged.
    voce["morta"] = morta ? isoDaMs(adessoMs) : std::string();
    return Json{{chiave, std::move(voce)}};
}

Json voceOccasionale(const Json& voci, std::string_view identita, std::string_view tipo,
                     std::string_view descrizione, bool occasionale, std::int64_t adessoMs) {
    const std::string chiave = chiaveC(identita);
    Json voce = sopra(voci, chiave, adessoMs);
    // These three fields are overwritten; every other old member, including morta, is kept.
    voce["tipo"] = tipo;
    voce["descrizione"] = descrizione;
    voce["occasionale"] = occasionale;
    return Json{{chiave, std::move(voce)}};
}

}  // namespace tovrin
