/*
 * Describes a Bunch's family of replicas for the window. It covers the duplicate groups among this
 * device's registry copies, the sisters listed in the open Bunch, the findings about them and a
 * summary, plus two commands that set registry flags. famigliaBunch always reports duplicates,
 * since they come from the registry entry alone. Sisters, findings and the summary are read from
 * the Bunch's sisters map, so they are filled only when that Bunch is the one open.
 * proponiProcedura uses the same findings to decide whether to offer the procedure, unless the
 * entry records that it was already seen.
 */
#include "app/comandi/comandi_famiglia.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "replication/registry/registro.h"
#include "replication/replicas/diagnosi_famiglia.h"
#include "replication/replicas/sorelle.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// An empty optional becomes JSON null, and a set one becomes its value.
json opzionale(const auto& valore) {
    return valore ? json(*valore) : json(nullptr);
}

// Only the fields that are set are written, so absent keys mean "not applicable".
json rilievoInJson(const Rilievo& r) {
    json j = {{"genere", r.genere}};
    if (r.ponte) j["ponte"] = *r.ponte;
    if (r.nome) j["nome"] = *r.nome;
    if (r.giorni) j["giorni"] = *r.giorni;
    if (r.disco) j["disco"] = *r.disco;
    if (r.quante) j["quante"] = *r.quante;
    return j;
}

// The record a new identity goes to: the last of the group that is not in use, a single-file
// one if there is any (only those can be given one).
std::optional<std::string> daRinnovare(const Duplicato& d,
                                       const std::optional<std::string>& inUso) {
    // The walk runs from the last copy backwards and skips the copy in use. The first single-file
    // copy found wins. Otherwise the last copy not in use is chosen. The answer is empty when the
    // group holds only the copy in use.
    std::optional<std::string> scelta;
    for (auto it = d.repliche.rbegin(); it != d.repliche.rend(); ++it) {
        if (inUso && it->id == *inUso) continue;
        if (it->inUnFile()) return it->id;
        if (!scelta) scelta = it->id;
    }
    return scelta;
}

json duplicatoInJson(const Duplicato& d, const std::optional<std::string>& inUso) {
    json repliche = json::array();
    std::optional<std::string> disco;
    for (const CopiaRegistro& c : d.repliche) {
        repliche.push_back({{"id", c.id}, {"descrizione", c.descrizione}});
        // When several copies have type "disco", the last one is kept.
        if (c.tipo == "disco") disco = c.id;
    }
    json j = {{"genere", d.genere}, {"repliche", std::move(repliche)}};
    // Reached two ways: the folder one goes from the list; otherwise one gets a new identity.
    if (d.genere == "stessa-via")
        j["togli"] = opzionale(disco);
    else
        j["nuova"] = opzionale(daRinnovare(d, inUso));
    return j;
}

// How a replica the Bunch knows stands from this device.
std::string situazione(const CopiaRegistro* qui, const VoceRegistro& voce, const Sorella& s) {
    // Without a copy here, the answer depends on whether the user marked the sister as "not here"
    // on this device.
    if (qui) return qui->dissociata ? "dissociata" : "collegata";
    if (std::find(voce.nonQui.begin(), voce.nonQui.end(), s.id) != voce.nonQui.end())
        return "non-qui";
    return "non-collegata";
}

json sorellaInJson(const Sorella& s, const VoceRegistro& voce, std::int64_t adessoMs) {
    // Tombstoned copies do not count, so a sister whose only local copy has been removed is
    // reported as not linked.
    const auto qui = std::find_if(voce.copie.begin(), voce.copie.end(),
                                  [&](const auto& c) { return c.idGlobale == s.id && !c.lapide; });
    const CopiaRegistro* copia = qui == voce.copie.end() ? nullptr : &*qui;
    json vista = nullptr;
    // Only the first entry of `viste` is shown.
    if (!s.viste.empty())
        vista = {{"nome", s.viste.front().nomeDispositivo}, {"quando", s.viste.front().quando}};
    return {
        {"id", s.id},
        {"descrizione", s.descrizione},
        {"tipo", s.tipo},
        {"occasionale", s.occasionale},
        {"morta", opzionale(s.morta)},
        {"giorni", opzionale(giorniDa(s.ultimaVista, adessoMs))},
        {"vista", std::move(vista)},
        {"situazione", situazione(copia, voce, s)},
        {"copia", copia ? json(copia->id) : json(nullptr)},
    };
}

// Returns null unless the open Bunch is the one asked for, since only that one's maps can be read.
Cassaforte* apertaQui(ServiziApplicazione& servizi, std::string_view idBunch) {
    Cassaforte* aperta = servizi.gestore().aperta();
    return aperta && aperta->id() == idBunch ? aperta : nullptr;
}

std::vector<Rilievo> rilieviDi(ServiziApplicazione& servizi, const VoceRegistro& voce,
                               const std::vector<Sorella>& sorelle) {
    return statoFamiglia(sorelle, voce.copie, servizi.registro().dispositivo(), voce.nonQui,
                         servizi.gestore().orario().adessoMs());
}

// An unknown id throws, which the commands below also use as a check before writing.
VoceRegistro voceDi(ServiziApplicazione& servizi, std::string_view idBunch) {
    auto voce = servizi.registro().voce(idBunch);
    if (!voce) throw ErroreCassaforte(traduci("Bunch sconosciuto su questo dispositivo."));
    return std::move(*voce);
}

}  // namespace

// The copy in use is known only when this Bunch is open, and only then is it excluded when
// choosing a record for a new identity.
json famigliaBunch(ServiziApplicazione& servizi, const VoceRegistro& voce) {
    Cassaforte* aperta = apertaQui(servizi, voce.id);
    std::optional<std::string> inUso;
    if (aperta) {
        if (const auto attuale = servizi.gestore().copiaAttuale()) inUso = attuale->id;
    }
    json duplicatiJ = json::array();
    for (const Duplicato& d : duplicati(voce.copie))
        duplicatiJ.push_back(duplicatoInJson(d, inUso));

    json j = {{"aperta", aperta != nullptr}, {"proceduraVista", voce.proceduraVista.has_value()},
              {"rilievi", json::array()},    {"duplicati", std::move(duplicatiJ)},
              {"sorelle", json::array()},    {"riassunto", nullptr}};
    // For a closed Bunch the answer keeps empty findings and sisters and a null summary.
    if (!aperta) return j;

    const std::vector<Sorella> sorelle = leggiSorelle(aperta->mappa(mappe::kSorelle));
    for (const Rilievo& r : rilieviDi(servizi, voce, sorelle))
        j["rilievi"].push_back(rilievoInJson(r));
    const std::int64_t adesso = servizi.gestore().orario().adessoMs();
    for (const Sorella& s : sorelle)
        j["sorelle"].push_back(sorellaInJson(s, voce, adesso));
    const RiassuntoFamiglia r =
        riassuntoFamiglia(sorelle, voce.copie, servizi.registro().dispositivo());
    j["riassunto"] = {{"dispositivi", r.dispositivi}, {"ponti", r.ponti}, {"pontiQui", r.pontiQui}};
    return j;
}

bool proponiProcedura(ServiziApplicazione& servizi, std::string_view idBunch) {
    const auto voce = servizi.registro().voce(idBunch);
    Cassaforte* aperta = apertaQui(servizi, idBunch);
    // The answer is false when the entry is unknown, the Bunch is not open here, or the procedure
    // has already been seen.
    if (!voce || !aperta || voce->proceduraVista) return false;
    const auto rilievi = rilieviDi(servizi, *voce, leggiSorelle(aperta->mappa(mappe::kSorelle)));
    return std::any_of(rilievi.begin(), rilievi.end(), [](const Rilievo& r) {
        // Only the "isola" and "da-collegare" findings prompt the procedure.
        return r.genere == "isola" || r.genere == "da-collegare";
    });
}

std::vector<Comando> comandiFamiglia(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    return {
        {"famiglia_bunch",
         {{"id", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             return famigliaBunch(servizi, voceDi(servizi, a.testo("id")));
         })},
        {"non_qui",
         {{"id", T::testo}, {"identita", T::testo}, {"valore", T::booleano}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             const std::string id = a.testo("id");
             // This call is made only for its throw on an unknown Bunch, before the registry is
             // written.
             voceDi(servizi, id);
             servizi.registro().impostaNonQui(id, a.testo("identita"), a.booleano("valore"));
             // After the flag changes, the window is notified of the change.
             servizi.notificaCambio();
             return nullptr;
         })},
        {"procedura_vista",
         {{"id", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([&servizi](const Argomenti& a) -> Risultato {
             const std::string id = a.testo("id");
             voceDi(servizi, id);
             servizi.registro().segnaProceduraVista(id);
             return nullptr;
         })},
    };
}

}  // namespace tovrin
