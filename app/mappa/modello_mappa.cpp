/*
 * Builds the JSON model of a Bunch's map: devices, replicas and the device–replica edges between
 * them, with a summary. Replicas come first from what other devices reported (sorelle), then from
 * this device's registry copies, which share keys by global identity and so merge with those
 * reports. Once every edge is known, each replica counts its devices and is marked a bridge, and a
 * breadth-first walk from this device finds how each remote replica is reached. Names are then
 * made distinct before sorting, and the summary counts only live replicas.
 */
#include "app/mappa/modello_mappa.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "core/logins/tempo.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// Day lengths are whole milliseconds, so the day counts below are truncated: 3.5 days gives 3.
constexpr std::int64_t kGiornoMs = 86'400'000;
// The order here is the replicas' first sort key; a group not listed ranks after all of them.
constexpr std::array<std::string_view, 5> kGruppi = {"drive", "sincronizzata", "disco",
                                                     "rimovibile", "browser"};

std::string minuscole(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool contieneUna(std::string_view testo, std::initializer_list<std::string_view> parole) {
    // Substring match in lower case: "Pixel 7" contains "pixel".
    const std::string basso = minuscole(testo);
    return std::any_of(parole.begin(), parole.end(),
                       [&](std::string_view p) { return basso.find(p) != std::string::npos; });
}

std::string rifilato(std::string_view s) {
    // Only spaces and tabs are trimmed; a blank text gives an empty string.
    const auto inizio = s.find_first_not_of(" \t");
    if (inizio == std::string_view::npos) return "";
    const auto fine = s.find_last_not_of(" \t");
    return std::string(s.substr(inizio, fine - inizio + 1));
}

std::optional<std::int64_t> ms(const std::optional<std::string>& iso) {
    return iso ? msDaIso(*iso) : std::nullopt;
}

// The later of two dates; a date beats none.
std::optional<std::string> piuRecente(const std::optional<std::string>& a,
                                      const std::optional<std::string>& b) {
    if (!a) return b;
    if (!b) return a;
    // A date that ms cannot read counts as 0; on a tie, a is kept.
    return ms(b).value_or(0) > ms(a).value_or(0) ? b : a;
}

struct Dispositivo {
    std::string id;
    std::string nome;
    bool qui = false;
    std::string genere;
    std::optional<std::string> ultimaVista;
};

struct Replica {
    std::string chiave;
    std::string nome;
    std::string descrizione;
    std::string gruppo;
    std::string tipo;
    std::string stato;
    bool qui = false;
    bool inUso = false;
    bool preferita = false;
    bool occasionale = false;
    std::optional<std::string> idRegistro;
    std::optional<std::string> ultimaVista;
    int dispositivi = 0;
    bool ponte = false;
    bool isolata = false;
    json via = json::array();
    json percorso = json::array();
    bool locale = false;
};

std::string gruppoDi(std::string_view tipo, const std::optional<std::string>& rif, bool occasionale,
                     const IngressoMappa& in) {
    // The tests run in order, so a drive is always "drive", and any other occasional replica, even
    // a browser, is "rimovibile". A folder counts as synced only when it has a reference and the
    // caller's test accepts it.
    if (tipo == "drive") return "drive";
    if (occasionale) return "rimovibile";
    if (tipo == "browser" || tipo == "memoria") return "browser";
    if (rif && in.sincronizzata && in.sincronizzata(*rif)) return "sincronizzata";
    return "disco";
}

// Dead, tombstoned and dissociated replicas take no part in the walk or the summary.
bool viva(const Replica& r) {
    return r.stato != "morta" && r.stato != "lapide" && r.stato != "dissociata";
}

int rangoGruppo(std::string_view g) {
    return static_cast<int>(std::find(kGruppi.begin(), kGruppi.end(), g) - kGruppi.begin());
}

int rangoPosto(const Replica& r) {
    // Within a group: in use first, then present here, then seen elsewhere, then the rest.
    if (r.inUso) return 0;
    if (r.qui) return 1;
    if (r.stato == "altrove") return 2;
    return 3;
}

// Replicas that share a short name get a word that tells them apart: the account in
// parentheses (its part before "@", or after it when that is not enough), else the folder.
void distinguiNomi(std::vector<Replica>& repliche) {
    std::map<std::string, std::vector<Replica*>> perNome;
    for (Replica& r : repliche)
        perNome[r.nome].push_back(&r);
    for (auto& [nome, uguali] : perNome) {
        // Only names shared by two or more replicas get a word.
        if (uguali.size() < 2) continue;
        const auto parentesi = [](const std::string& d) -> std::optional<std::string> {
            const auto a = d.rfind('(');
            // The last "(" and the first ")" after it give the text between them; without both
            // there is none.
            const auto c = d.find(')', a == std::string::npos ? 0 : a);
            if (a == std::string::npos || c == std::string::npos) return std::nullopt;
            return d.substr(a + 1, c - a - 1);
        };
        std::set<std::string> primeParti;
        std::size_t conParentesi = 0;
        for (const Replica* r : uguali) {
            if (auto p = parentesi(r->descrizione)) {
                ++conParentesi;
                primeParti.insert(p->substr(0, p->find('@')));
            }
        }
        const bool primeDistinte = primeParti.size() == conParentesi;
        for (Replica* r : uguali) {
            std::string parola;
            if (auto p = parentesi(r->descrizione)) {
                const auto chiocciola = p->find('@');
                if (!primeDistinte && chiocciola != std::string::npos)
                    parola = p->substr(chiocciola + 1);
                else
                    parola = p->substr(0, chiocciola);
            } else {
                const std::string& d = r->descrizione;
                // Without parentheses, the folder holding the last path part is used:
                // "C:\Dati\Tovrin" gives "Dati". A description with no separator after its first
                // character gets no word.
                const auto ultima = d.find_last_of("/\\");
                if (ultima != std::string::npos && ultima > 0) {
                    const auto prima = d.find_last_of("/\\", ultima - 1);
                    parola = d.substr(prima == std::string::npos ? 0 : prima + 1,
                                      ultima - (prima == std::string::npos ? 0 : prima + 1));
                }
            }
            if (!parola.empty()) r->nome += " · " + parola;
        }
    }
}

}  // namespace

std::string genereDaNome(std::string_view nome) {
    if (contieneUna(nome, {"android", "iphone", "ipad", "telefono", "phone", "pixel", "galaxy"}))
        return "telefono";
    if (contieneUna(nome,
                    {"chrome", "edge", "safari", "firefox", "brave", "opera", "browser", "web"}))
        return "browser";
    return "computer";
}

std::string nomeBreve(std::string_view descrizione) {
    std::string_view resto = descrizione;
    const std::string_view punto = "·";
    // The part after the last "·" is kept, trimmed and stripped of trailing slashes, and then cut
    // to its last path part: "Drive · /home/u/Tovrin/" gives "Tovrin". An empty result falls back
    // to the whole description.
    if (const auto p = resto.rfind(punto); p != std::string_view::npos)
        resto = resto.substr(p + punto.size());
    std::string r = rifilato(resto);
    while (!r.empty() && (r.back() == '/' || r.back() == '\\'))
        r.pop_back();
    if (const auto s = r.find_last_of("/\\"); s != std::string::npos) r = r.substr(s + 1);
    return r.empty() ? std::string(descrizione) : r;
}

json modelloMappa(const IngressoMappa& in) {
    std::map<std::string, Dispositivo> dispositivi;
    // This device is always present and marked qui, with the kind the caller gives.
    dispositivi[in.dispositivo] = {in.dispositivo,
                                   in.nomeDispositivo.empty() ? in.dispositivo : in.nomeDispositivo,
                                   true, in.genere, std::nullopt};
    std::map<std::string, Replica> repliche;
    // (device, replica) → the latest date, or none.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> archi;
    const auto arco = [&](const std::string& d, const std::string& r,
                          const std::optional<std::string>& quando) {
        // Each (device, replica) pair is one edge; a repeat keeps the later date.
        auto [it, nuovo] = archi.try_emplace({d, r}, quando);
        if (!nuovo) it->second = piuRecente(it->second, quando);
    };

    if (in.sorelle) {
        for (const Sorella& s : *in.sorelle) {
            std::optional<std::string> rif;
            // The reference used for the group comes from the first view that has one.
            for (const VistaSorella& v : s.viste)
                if (v.rif) {
                    rif = v.rif;
                    break;
                }
            Replica r;
            r.chiave = s.id;
            r.descrizione = s.descrizione;
            r.nome = nomeBreve(s.descrizione);
            r.tipo = s.tipo;
            r.gruppo = gruppoDi(s.tipo, rif, s.occasionale, in);
            r.stato = s.morta ? "morta" : "altrove";
            r.occasionale = s.occasionale;
            r.ultimaVista = s.ultimaVista;
            repliche[r.chiave] = r;
            // A dead replica reported by others is listed but gets no edges, so it counts no
            // devices.
            if (s.morta) continue;
            for (const VistaSorella& v : s.viste) {
                // A device known only through reports gets its kind from its name.
                if (!dispositivi.contains(v.dispositivo)) {
                    const std::string nome =
                        v.nomeDispositivo.empty() ? v.dispositivo : v.nomeDispositivo;
                    dispositivi[v.dispositivo] = {v.dispositivo, nome, false, genereDaNome(nome),
                                                  std::nullopt};
                }
                arco(v.dispositivo, r.chiave,
                     v.quando.empty() ? std::nullopt : std::optional(v.quando));
            }
        }
    }

    std::set<std::string> chiaviLocali;
    for (const CopiaRegistro& c : in.locali) {
        // Copies with a global identity share a key with the reports about them, so the two merge
        // into one node: the local fields overwrite the reported ones, and the dates are merged.
        std::string chiave = c.idGlobale ? *c.idGlobale : "qui:" + c.id;
        // Two records of this device with one identity stay two nodes.
        if (chiaviLocali.contains(chiave)) chiave = "qui:" + c.id;
        chiaviLocali.insert(chiave);
        Replica& r = repliche[chiave];
        r.chiave = chiave;
        r.locale = true;
        r.descrizione = c.descrizione;
        r.nome = nomeBreve(c.descrizione);
        r.tipo = c.tipo;
        r.occasionale = c.occasionale;
        r.gruppo = gruppoDi(c.tipo, c.rif, c.occasionale, in);
        // The first state that applies wins: tombstone, dead, dissociated, waiting, synced, never
        // synced.
        r.stato = c.lapide               ? "lapide"
                  : c.morta              ? "morta"
                  : c.dissociata         ? "dissociata"
                  : c.daAllineare        ? "attesa"
                  : c.ultimoAllineamento ? "ok"
                                         : "mai";
        r.qui = !c.lapide && !c.morta && !c.dissociata;
        r.idRegistro = c.id;
        r.inUso = in.inUso == c.id;
        r.preferita = in.preferita == c.id;
        r.ultimaVista = piuRecente(r.ultimaVista, c.ultimoAllineamento);
        // Only active copies link this device to a replica.
        if (c.attiva()) arco(in.dispositivo, chiave, c.ultimoAllineamento);
    }

    for (const auto& [coppia, quando] : archi) {
        // Pairs are unique, so the count is the number of distinct devices that hold the replica;
        // bridges are the replicas that link two or more.
        Replica& r = repliche[coppia.second];
        ++r.dispositivi;
        Dispositivo& d = dispositivi[coppia.first];
        d.ultimaVista = piuRecente(d.ultimaVista, quando);
    }
    for (auto& [chiave, r] : repliche)
        r.ponte = r.stato != "morta" && r.stato != "lapide" && r.dispositivi >= 2;

    // Breadth-first from this device over the edges to live replicas, neighbours in key order.
    std::map<std::string, std::set<std::string>> vicini;  // "d:" / "r:" keys
    for (const auto& [coppia, quando] : archi) {
        if (!viva(repliche[coppia.second])) continue;
        // The "d:" and "r:" prefixes keep device and replica ids apart in one graph; only edges to
        // live replicas are walked.
        vicini["d:" + coppia.first].insert("r:" + coppia.second);
        vicini["r:" + coppia.second].insert("d:" + coppia.first);
    }
    std::map<std::string, std::string> prima;
    const std::string origine = "d:" + in.dispositivo;
    std::deque<std::string> coda{origine};
    // The empty predecessor marks the start, where walking a path back stops.
    prima[origine] = "";
    while (!coda.empty()) {
        const std::string n = coda.front();
        coda.pop_front();
        // Neighbours come out of a set in key order, so the paths found are shortest and the same
        // on every run.
        for (const std::string& v : vicini[n]) {
            if (prima.contains(v)) continue;
            prima[v] = n;
            coda.push_back(v);
        }
    }
    for (auto& [chiave, r] : repliche) {
        // Only replicas reported elsewhere get a path; one the walk never reached is isolated.
        if (r.stato != "altrove") continue;
        if (!prima.contains("r:" + chiave)) {
            r.isolata = true;
            continue;
        }
        std::vector<std::string> cammino;
        for (std::string n = "r:" + chiave; !n.empty(); n = prima[n])
            cammino.push_back(n);
        std::reverse(cammino.begin(), cammino.end());
        // device, replica, device, replica, ..., the replica itself.
        for (std::size_t i = 1; i + 1 < cammino.size(); i += 2)
            r.via.push_back(
                {{"ponte", cammino[i].substr(2)}, {"dispositivo", cammino[i + 1].substr(2)}});
        // Example: d:qui, r:X, d:B, r:Y gives via [{X, B}] and percorso (qui, X), (B, X), (B, Y),
        // each step named by its device and replica.
        for (std::size_t i = 0; i + 1 < cammino.size(); ++i) {
            const std::string& a = cammino[i];
            const std::string& b = cammino[i + 1];
            const std::string& d = a.starts_with("d:") ? a : b;
            const std::string& rr = a.starts_with("r:") ? a : b;
            r.percorso.push_back({{"dispositivo", d.substr(2)}, {"replica", rr.substr(2)}});
        }
    }

    std::vector<Replica> ordinate;
    for (auto& [chiave, r] : repliche)
        ordinate.push_back(r);
    // Names are made distinct before sorting, since the name is a sort key; the key breaks every
    // remaining tie.
    distinguiNomi(ordinate);
    std::sort(ordinate.begin(), ordinate.end(), [](const Replica& a, const Replica& b) {
        return std::tuple(rangoGruppo(a.gruppo), rangoPosto(a), a.nome, a.chiave) <
               std::tuple(rangoGruppo(b.gruppo), rangoPosto(b), b.nome, b.chiave);
    });
    std::vector<Dispositivo> disp;
    for (auto& [id, d] : dispositivi)
        disp.push_back(d);
    std::sort(disp.begin(), disp.end(), [](const Dispositivo& a, const Dispositivo& b) {
        // This device first, then the most recently seen, with those never seen last, then by
        // name.
        if (a.qui != b.qui) return a.qui;
        const std::int64_t ta = ms(a.ultimaVista).value_or(-1);
        const std::int64_t tb = ms(b.ultimaVista).value_or(-1);
        if (ta != tb) return ta > tb;
        return a.nome < b.nome;
    });

    json jDispositivi = json::array();
    for (const Dispositivo& d : disp) {
        json j = {{"id", d.id},
                  {"nome", d.nome},
                  {"qui", d.qui},
                  {"genere", d.genere},
                  {"ultimaVista", d.ultimaVista ? json(*d.ultimaVista) : json(nullptr)}};
        // Days since last seen are truncated: 0 for this device, and null without a readable date.
        if (d.qui)
            j["giorni"] = 0;
        else if (const auto t = ms(d.ultimaVista))
            j["giorni"] = (in.adessoMs - *t) / kGiornoMs;
        else
            j["giorni"] = nullptr;
        jDispositivi.push_back(std::move(j));
    }
    json jRepliche = json::array();
    std::set<std::string> gruppiVivi;
    // This device always counts as live, even with no edge.
    std::set<std::string> dispositiviVivi{in.dispositivo};
    int vive = 0, ponti = 0, daAllineare = 0, isolate = 0;
    for (const Replica& r : ordinate) {
        json j = {{"chiave", r.chiave},
                  {"nome", r.nome},
                  {"descrizione", r.descrizione},
                  {"gruppo", r.gruppo},
                  {"tipo", r.tipo},
                  {"stato", r.stato},
                  {"qui", r.qui},
                  {"inUso", r.inUso},
                  {"preferita", r.preferita},
                  {"ponte", r.ponte},
                  {"occasionale", r.occasionale},
                  {"dispositivi", r.dispositivi},
                  {"idRegistro", r.idRegistro ? json(*r.idRegistro) : json(nullptr)},
                  {"ultimaVista", r.ultimaVista ? json(*r.ultimaVista) : json(nullptr)}};
        if (r.stato == "altrove") {
            if (r.isolata)
                j["isolata"] = true;
            else {
                j["via"] = r.via;
                j["percorso"] = r.percorso;
            }
        }
        jRepliche.push_back(std::move(j));
        // Every replica is listed, but only live ones count in the summary.
        if (!viva(r)) continue;
        ++vive;
        gruppiVivi.insert(r.gruppo);
        if (r.ponte) ++ponti;
        if (r.stato == "attesa") ++daAllineare;
        if (r.isolata) ++isolate;
    }
    json jArchi = json::array();
    for (const auto& [coppia, quando] : archi) {
        std::string freschezza = "mai";
        if (const auto t = ms(quando)) {
            const std::int64_t giorni = (in.adessoMs - *t) / kGiornoMs;
            // Example: 10 days ago is "vecchia"; under 7 days is "recente", 14 or more is
            // "antica", and no readable date is "mai".
            freschezza = giorni < 7 ? "recente" : giorni < 14 ? "vecchia" : "antica";
        }
        if (viva(repliche[coppia.second])) dispositiviVivi.insert(coppia.first);
        jArchi.push_back({{"dispositivo", coppia.first},
                          {"replica", coppia.second},
                          {"quando", quando ? json(*quando) : json(nullptr)},
                          {"freschezza", freschezza}});
    }
    // "completa" tells whether the other devices' reports were read, that is, whether the Bunch
    // was open here.
    return {
        {"dispositivi", std::move(jDispositivi)},
        {"repliche", std::move(jRepliche)},
        {"archi", std::move(jArchi)},
        {"completa", in.sorelle.has_value()},
        {"riassunto",
         {{"dispositivi", dispositiviVivi.size()},
          {"repliche", vive},
          {"ponti", ponti},
          {"luoghi", gruppiVivi.size()},
          {"daAllineare", daAllineare},
          {"isolate", isolate}}},
    };
}

}  // namespace tovrin
