/*
 * Commands on a Bunch's registry entry and its replicas: rename, sync, warnings, one replica's
 * menu of actions, and the actions themselves. azioniReplica decides which actions a replica's
 * menu allows. Most action functions ask it first and, when it refuses, look the replica up again
 * only to choose the refusal message. Declarations other devices must see go into the open Bunch's
 * sister map through BunchAperto, so they need that Bunch open here. Most changes end with
 * notificaCambio.
 */
#include "app/comandi/comandi_repliche.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/comandi/comandi_famiglia.h"
#include "app/google/google_drive.h"
#include "app/messages/messaggi.h"
#include "core/bunch/cassaforte.h"
#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/crypto/spazi_js.h"
#include "replication/places/drive_desktop.h"
#include "replication/registry/registro.h"
#include "replication/replicas/diagnosi_famiglia.h"
#include "replication/replicas/identita.h"
#include "replication/replicas/operazioni_sorelle.h"
#include "replication/replicas/sorelle.h"
#include "replication/sync/ciclo_repliche.h"
#include "replication/sync/gestore.h"
#include "replication/sync/riprendi_conflitti.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// The field of the rename dialog allows as many.
constexpr std::size_t kMassimoEtichetta = 60;

// Italian message keys, translated by traduci when thrown.
constexpr const char* kBunchSconosciuto = "Bunch sconosciuto su questo dispositivo.";
constexpr const char* kReplicaNonTrovata = "Replica non trovata.";
constexpr const char* kNomeVuoto = "Il nome non può essere vuoto.";
constexpr const char* kNomeLungo = "Il nome può avere al massimo {0} caratteri.";
constexpr const char* kUnicaAttiva = "È l'unica replica attiva del Bunch: tienila.";
constexpr const char* kInUso = "È la replica in uso: non può essere morta.";
constexpr const char* kNonNota =
    "Il Bunch non conosce ancora questa replica: sincronizza e riprova.";
constexpr const char* kApriPrima =
    "Apri il Bunch: la decisione si scrive dentro, così vale su tutti i dispositivi.";
constexpr const char* kNonMorta = "La replica non è dichiarata morta.";
constexpr const char* kGiaMorta = "La replica è già dichiarata morta.";
constexpr const char* kMortaNonRiassocia = "È dichiarata morta: prima di' che è di nuovo viva.";
constexpr const char* kNonAttiva = "La replica non è attiva: riassociala prima.";
constexpr const char* kSenzaGemella = "Questa replica non ha la stessa identità di un'altra.";
constexpr const char* kInUsoIdentita =
    "È la replica in uso: l'identità nuova va all'altra della coppia.";

// Each refusal here throws ErroreCassaforte with the translated text.
[[noreturn]] void rifiuta(const char* testo) {
    throw ErroreCassaforte(traduci(testo));
}

// The caller gets its own entry, moved out of the lookup result. An unknown id throws instead of
// returning empty.
VoceRegistro voceDi(ServiziApplicazione& servizi, std::string_view idBunch) {
    auto voce = servizi.registro().voce(idBunch);
    if (!voce) rifiuta(kBunchSconosciuto);
    return std::move(*voce);
}

// Returns a reference into the caller's entry, valid only while that entry lives.
const CopiaRegistro& copiaIn(const VoceRegistro& voce, std::string_view idCopia) {
    const CopiaRegistro* copia = voce.trova(idCopia);
    if (!copia) rifiuta(kReplicaNonTrovata);
    return *copia;
}

bool apertaQui(ServiziApplicazione& servizi, std::string_view idBunch) {
    const Cassaforte* aperta = servizi.gestore().aperta();
    return aperta && aperta->id() == idBunch;
}

// A replica is in use only when its Bunch is open here and the manager's current replica is this
// one. A closed Bunch has none in use.
bool inUso(ServiziApplicazione& servizi, std::string_view idBunch, std::string_view idCopia) {
    if (!apertaQui(servizi, idBunch)) return false;
    const auto attuale = servizi.gestore().copiaAttuale();
    return attuale && attuale->id == idCopia;
}

// Code points, as a person counts characters.
std::size_t caratteri(std::string_view testo) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "città" is 6 bytes but 5
    // characters.
    return static_cast<std::size_t>(std::count_if(testo.begin(), testo.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The open Bunch as the operations on its list of replicas see it.
BunchAperto bunchAperto(Gestore& gestore) {
    // Requires an open Bunch. Each caller in this file checks apertaQui before calling.
    Cassaforte* aperta = gestore.aperta();
    const auto attuale = gestore.copiaAttuale();
    // The writer keeps a pointer to the manager, so the BunchAperto must not outlive it.
    Gestore* g = &gestore;
    return {aperta->id(), aperta->mappa(mappe::kSorelle),
            attuale ? attuale->idGlobale : std::nullopt,
            [g](nlohmann::ordered_json voci) -> QCoro::Task<void> {
                // The writer hands the given entries to the manager as the Bunch's sister map.
                co_await g->scriviMappa(std::string(mappe::kSorelle), std::move(voci));
            }};
}

// Which single-replica warning a Bunch gets: nothing unless exactly one replica is active.
json unicaReplica(const VoceRegistro& voce) {
    const CopiaRegistro* unica = nullptr;
    for (const CopiaRegistro& c : voce.copie) {
        if (!c.attiva()) continue;
        // A second active replica ends the search with no warning.
        if (unica) return nullptr;
        unica = &c;
    }
    if (!unica) return nullptr;
    if (unica->tipo == "drive") return "drive";
    if (unica->tipo == "browser") return "browser";
    // A single disk replica inside a synced folder gets its own warning; any other single replica
    // gets "altro".
    if (unica->tipo == "disco" && inCartellaSincronizzata(unica->rif)) return "sincronizzata";
    return "altro";
}

json conflittiDi(ServiziApplicazione& servizi, const VoceRegistro& voce) {
    json lista = json::array();
    for (const ConflittoRipreso& c : servizi.gestore().conflittiRipresi(voce.id)) {
        const CopiaRegistro* copia = voce.trova(c.copia);
        // Only a place that keeps versions of its file (Google Drive) gives them back.
        const bool versione =
            c.descrizione.ends_with(kVersioneSovrascritta) || (copia && copia->tipo == "drive");
        lista.push_back({{"copia", c.copia},
                         {"descrizione", c.descrizione},
                         {"blocchi", c.blocchi},
                         {"versione", versione}});
    }
    return lista;
}

// The replicas in Google's desktop folder, to move to Drive online where this device reaches
// it: by the path, or by what writing there last answered.
json inCartellaDrive(ServiziApplicazione& servizi, const VoceRegistro& voce) {
    json lista = json::array();
    // Without Google services the list is always empty.
    if (!servizi.google()) return lista;
    for (const CopiaRegistro& c : voce.copie) {
        if (!c.attiva() || c.tipo != "disco") continue;
        // The path matches either a known Drive desktop path or a My Drive folder name, in English
        // or Italian.
        const bool perPercorso = percorsoDriveDesktop(c.rif) ||
                                 c.rif.find("/My Drive/") != std::string::npos ||
                                 c.rif.find("/Il mio Drive/") != std::string::npos;
        const bool perEsito =
            c.ultimoEsito &&
            c.ultimoEsito->find("cartella di Google Drive per il desktop") != std::string::npos;
        if (perPercorso || perEsito)
            lista.push_back({{"copia", c.id}, {"descrizione", c.descrizione}});
    }
    return lista;
}

json avvisi(ServiziApplicazione& servizi) {
    json tutti = json::object();
    // One object keyed by Bunch id, with the four warnings for each Bunch.
    for (const VoceRegistro& voce : servizi.registro().cassaforti())
        tutti[voce.id] = {{"unica", unicaReplica(voce)},
                          {"conflitti", conflittiDi(servizi, voce)},
                          {"famiglia", famigliaBunch(servizi, voce)},
                          {"cartellaDrive", inCartellaDrive(servizi, voce)}};
    return tutti;
}

json azioniInJson(const AzioniReplica& a) {
    return {
        {"viva", a.viva},
        {"rimovibile", a.rimovibile ? json(*a.rimovibile) : json(nullptr)},
        {"morta", a.morta},
        {"mortaChiusa", a.mortaChiusa},
        {"preferita", a.preferita},
        {"dissocia", a.dissocia},
        {"riassocia", a.riassocia},
        {"converti", a.converti},
        {"ultima", a.ultima},
    };
}

void rinomina(ServiziApplicazione& servizi, const std::string& idBunch,
              const std::string& etichetta) {
    // Called only so an unknown id is refused before the label is looked at.
    voceDi(servizi, idBunch);
    // Trimmed with rifilaJs, so a label of only spaces becomes empty and is refused.
    const std::string_view rifilata = rifilaJs(etichetta);
    if (rifilata.empty()) rifiuta(kNomeVuoto);
    // The limit counts code points: 60 accented letters pass even though they take 120 bytes.
    if (caratteri(rifilata) > kMassimoEtichetta)
        throw ErroreCassaforte(traduci(kNomeLungo, kMassimoEtichetta));
    servizi.registro().rinomina(idBunch, rifilata);
    servizi.notificaCambio();
}

QCoro::Task<json> sincronizza(ServiziApplicazione& servizi, std::string idBunch) {
    voceDi(servizi, idBunch);
    // «Sincronizza ora» and «Riprova ora» are the user's: a Drive replica may ask to sign in.
    std::optional<GoogleDrive::Permesso> permesso;
    // The permission is held until the coroutine returns, so it covers the realignment awaited
    // below.
    if (servizi.google()) permesso.emplace(*servizi.google());
    servizi.gestore().daUtente();
    const EsitoAllineamento esito = co_await servizi.gestore().riallinea(idBunch);
    std::size_t copiati = 0;
    // Sums ricevuti over every replica in the outcome: 3 and 2 give 5.
    for (const EsitoCopia& e : esito.copie)
        copiati += e.ricevuti;
    co_return json{{"completo", esito.completo}, {"copiati", copiati}};
}

void preferisci(ServiziApplicazione& servizi, const std::string& idBunch,
                const std::string& idCopia) {
    // The menu does not offer this in two cases. An active replica is already the preferred one,
    // so the call returns quietly. An inactive replica is refused.
    if (!azioniReplica(servizi, idBunch, idCopia).preferita) {
        const CopiaRegistro copia = copiaIn(voceDi(servizi, idBunch), idCopia);
        // Already the preferred one: nothing to do.
        if (copia.attiva()) return;
        rifiuta(kNonAttiva);
    }
    servizi.registro().impostaPreferita(idBunch, idCopia);
    servizi.notificaCambio();
}

QCoro::Task<json> rimovibile(ServiziApplicazione& servizi, std::string idBunch, std::string idCopia,
                             bool valore) {
    // rimovibile is empty only for a replica declared dead, hence the "already dead" refusal.
    if (!azioniReplica(servizi, idBunch, idCopia).rimovibile) rifiuta(kGiaMorta);
    Gestore& gestore = servizi.gestore();
    // With its Bunch open the mark goes into the Bunch's list too, for the other devices.
    std::optional<BunchAperto> aperto;
    // With the Bunch closed here, only the registry changes.
    if (apertaQui(servizi, idBunch)) aperto = bunchAperto(gestore);
    co_await impostaOccasionale(servizi.registro(), aperto ? &*aperto : nullptr, idBunch, idCopia,
                                valore, gestore.orario().adessoMs());
    servizi.notificaCambio();
    co_return json(nullptr);
}

// Writes the declaration into the open Bunch; a replica it brings back is aligned at once.
QCoro::Task<void> scriviMorta(ServiziApplicazione& servizi, std::string idBunch,
                              std::string identita, bool valore) {
    Gestore& gestore = servizi.gestore();
    const BunchAperto aperto = bunchAperto(gestore);
    // dichiaraMorta answers whether the declaration brought a replica back, which then needs
    // aligning.
    const bool riallinea = co_await dichiaraMorta(servizi.registro(), &aperto, std::move(identita),
                                                  valore, gestore.orario().adessoMs());
    servizi.notificaCambio();
    if (riallinea) {
        try {
            EsitoAllineamento esito = co_await gestore.riallinea(idBunch);
            // Only the attempt matters here, not the outcome.
            static_cast<void>(esito);
        } catch (const std::exception&) {
            // It waits for changes again, and the retries take it from here.
        }
    }
}

QCoro::Task<json> morta(ServiziApplicazione& servizi, std::string idBunch, std::string idCopia,
                        bool valore) {
    const AzioniReplica azioni = azioniReplica(servizi, idBunch, idCopia);
    const CopiaRegistro copia = copiaIn(voceDi(servizi, idBunch), idCopia);
    // When the menu refuses a death declaration, the menu's conditions are checked again in order
    // only to pick the message. Being the only active replica is the last case left.
    if (valore && !azioni.morta) {
        if (copia.morta) rifiuta(kGiaMorta);
        if (!copia.idGlobale) rifiuta(kNonNota);
        if (inUso(servizi, idBunch, idCopia)) rifiuta(kInUso);
        rifiuta(kUnicaAttiva);
    }
    // Bringing a replica back needs one that is declared dead.
    if (!valore && !azioni.viva) rifiuta(kNonMorta);
    if (!apertaQui(servizi, idBunch)) rifiuta(kApriPrima);
    // The identity is what gets written into the Bunch's list, so a replica without one cannot be
    // declared.
    if (!copia.idGlobale) rifiuta(kNonNota);
    co_await scriviMorta(servizi, std::move(idBunch), *copia.idGlobale, valore);
    co_return json(nullptr);
}

// A replica only other devices reach, by its identity; one this device lists goes through the
// checks of its menu.
QCoro::Task<json> mortaAltrove(ServiziApplicazione& servizi, std::string idBunch,
                               std::string identita, bool valore) {
    const VoceRegistro voce = voceDi(servizi, idBunch);
    for (const CopiaRegistro& c : voce.copie) {
        // Tombstoned copies are skipped; a listed copy goes through the same checks as its menu.
        if (c.idGlobale == identita && !c.lapide) {
            json fatto = co_await morta(servizi, idBunch, c.id, valore);
            co_return fatto;
        }
    }
    if (!apertaQui(servizi, idBunch)) rifiuta(kApriPrima);
    // Otherwise the identity must be in the open Bunch's sister list.
    const auto sorelle = leggiSorelle(servizi.gestore().aperta()->mappa(mappe::kSorelle));
    const auto s = std::find_if(sorelle.begin(), sorelle.end(),
                                [&](const Sorella& x) { return x.id == identita; });
    if (s == sorelle.end()) rifiuta(kReplicaNonTrovata);
    if (valore && s->morta) rifiuta(kGiaMorta);
    if (!valore && !s->morta) rifiuta(kNonMorta);
    co_await scriviMorta(servizi, std::move(idBunch), std::move(identita), valore);
    co_return json(nullptr);
}

// A replica copied by hand shares its identity with the original: it gets one of its own.
QCoro::Task<json> identitaNuova(ServiziApplicazione& servizi, std::string idBunch,
                                std::string idCopia) {
    const VoceRegistro voce = voceDi(servizi, idBunch);
    const CopiaRegistro copia = copiaIn(voce, idCopia);
    // A twin is any replica in the entry sharing this replica's identity.
    const auto gruppi = duplicati(voce.copie);
    const bool gemella = std::any_of(gruppi.begin(), gruppi.end(), [&](const Duplicato& d) {
        return d.idGlobale == copia.idGlobale;
    });
    if (!gemella) rifiuta(kSenzaGemella);
    if (inUso(servizi, idBunch, idCopia)) rifiuta(kInUsoIdentita);
    Gestore& gestore = servizi.gestore();
    gestore.daUtente();
    std::shared_ptr<Luogo> luogo = gestore.luogoDi(idBunch, copia);
    co_await nuovaIdentita(servizi.registro(), idBunch, idCopia, *luogo);
    // Its container was rewritten: the next use opens it afresh.
    gestore.dimenticaLuogo(idBunch, idCopia);
    servizi.notificaCambio();
    co_return json(nullptr);
}

QCoro::Task<json> dissocia(ServiziApplicazione& servizi, std::string idBunch, std::string idCopia) {
    const AzioniReplica azioni = azioniReplica(servizi, idBunch, idCopia);
    if (!azioni.dissocia) {
        const CopiaRegistro copia = copiaIn(voceDi(servizi, idBunch), idCopia);
        // Detaching an already detached replica returns with nothing done.
        if (copia.dissociata) co_return json(nullptr);
        rifiuta(kUnicaAttiva);
    }
    co_await servizi.gestore().dissocia(idBunch, idCopia);
    servizi.notificaCambio();
    co_return json(nullptr);
}

QCoro::Task<json> riassocia(ServiziApplicazione& servizi, std::string idBunch,
                            std::string idCopia) {
    if (!azioniReplica(servizi, idBunch, idCopia).riassocia) {
        const CopiaRegistro copia = copiaIn(voceDi(servizi, idBunch), idCopia);
        // A replica declared dead gets its own refusal message.
        if (copia.morta) rifiuta(kMortaNonRiassocia);
    }
    servizi.gestore().daUtente();
    const std::optional<EsitoAllineamento> esito =
        co_await servizi.ciclo().riassocia(idBunch, idCopia);
    bool allineata = false;
    // With no outcome, or no row for this replica, the answer is false.
    if (esito) {
        for (const EsitoCopia& e : esito->copie)
            if (e.id == idCopia) allineata = e.stato == StatoCopia::allineata;
    }
    co_return json{{"allineata", allineata}};
}

void togli(ServiziApplicazione& servizi, const std::string& idBunch, const std::string& idCopia) {
    // Checked only so an unknown Bunch or replica is refused before the cycle removes anything.
    copiaIn(voceDi(servizi, idBunch), idCopia);
    servizi.ciclo().rimuovi(idBunch, idCopia);
    servizi.notificaCambio();
}

}  // namespace

// Works out each menu action from the replica's registry entry, from whether its Bunch is open
// here, and from whether the replica is in use.
AzioniReplica azioniReplica(ServiziApplicazione& servizi, std::string_view idBunch,
                            std::string_view idCopia) {
    const VoceRegistro voce = voceDi(servizi, idBunch);
    const CopiaRegistro& c = copiaIn(voce, idCopia);
    const auto attive = std::count_if(voce.copie.begin(), voce.copie.end(),
                                      [](const CopiaRegistro& x) { return x.attiva(); });
    // The replica is active and is the only active one in the entry.
    const bool unicaAttiva = c.attiva() && attive == 1;
    const bool aperta = apertaQui(servizi, idBunch);

    AzioniReplica a;
    // "Alive again" is offered exactly when the replica is declared dead.
    a.viva = c.morta;
    if (!c.morta) a.rimovibile = c.occasionale;
    // Known to the Bunch: an alignment gave it an identity, written into the Bunch's list.
    a.morta =
        !c.morta && !c.lapide && c.idGlobale && !inUso(servizi, idBunch, idCopia) && !unicaAttiva;
    // The declaration can be offered while the Bunch is closed; mortaChiusa tells the page it must
    // be opened first.
    a.mortaChiusa = a.morta && !aperta;
    // Offered for an active replica that is not already the preferred one.
    a.preferita = c.attiva() && voce.copiaPreferita != c.id;
    a.dissocia = c.attiva() && !unicaAttiva;
    a.riassocia = c.dissociata && !c.morta && !c.lapide;
    // Offered only for active disk or folder replicas that do not already live in a file.
    a.converti = c.attiva() && !c.inUnFile() && (c.tipo == "disco" || c.tipo == "cartella");
    // True when the entry lists exactly one replica, active or not.
    a.ultima = voce.copie.size() == 1;
    return a;
}

std::vector<Comando> comandiRepliche(ServiziApplicazione& servizi) {
    using T = TipoArgomento;
    // Wraps the synchronous handlers; the asynchronous ones use GestoreAsincrono directly.
    const auto sincrono = [](auto fai) { return GestoreSincrono(std::move(fai)); };
    return {
        {"rinomina_bunch",
         {{"id", T::testo}, {"etichetta", T::testo}},
         TipoRisultato::json,
         sincrono([&servizi](const Argomenti& a) -> Risultato {
             rinomina(servizi, a.testo("id"), a.testo("etichetta"));
             return nullptr;
         })},
        {"sincronizza_bunch",
         {{"id", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             // Asynchronous handlers take Argomenti by value, so the arguments live in the
             // coroutine frame across suspension.
             json esito = co_await sincronizza(servizi, a.testo("id"));
             co_return esito;
         })},
        {"avvisi_bunch",
         {},
         TipoRisultato::json,
         sincrono([&servizi](const Argomenti&) -> Risultato { return avvisi(servizi); })},
        {"azioni_replica",
         {{"id", T::testo}, {"copia", T::testo}},
         TipoRisultato::json,
         sincrono([&servizi](const Argomenti& a) -> Risultato {
             return azioniInJson(azioniReplica(servizi, a.testo("id"), a.testo("copia")));
         })},
        {"preferisci_replica",
         {{"id", T::testo}, {"copia", T::testo}},
         TipoRisultato::json,
         sincrono([&servizi](const Argomenti& a) -> Risultato {
             preferisci(servizi, a.testo("id"), a.testo("copia"));
             return nullptr;
         })},
        {"replica_rimovibile",
         {{"id", T::testo}, {"copia", T::testo}, {"valore", T::booleano}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await rimovibile(servizi, a.testo("id"), a.testo("copia"),
                                              a.booleano("valore"));
             co_return fatto;
         })},
        {"replica_morta",
         {{"id", T::testo}, {"copia", T::testo}, {"valore", T::booleano}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto =
                 co_await morta(servizi, a.testo("id"), a.testo("copia"), a.booleano("valore"));
             co_return fatto;
         })},
        {"morta_altrove",
         {{"id", T::testo}, {"identita", T::testo}, {"valore", T::booleano}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await mortaAltrove(servizi, a.testo("id"), a.testo("identita"),
                                                a.booleano("valore"));
             co_return fatto;
         })},
        {"identita_nuova",
         {{"id", T::testo}, {"copia", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await identitaNuova(servizi, a.testo("id"), a.testo("copia"));
             co_return fatto;
         })},
        {"dissocia_replica",
         {{"id", T::testo}, {"copia", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json fatto = co_await dissocia(servizi, a.testo("id"), a.testo("copia"));
             co_return fatto;
         })},
        {"riassocia_replica",
         {{"id", T::testo}, {"copia", T::testo}},
         TipoRisultato::json,
         GestoreAsincrono([&servizi](Argomenti a) -> QCoro::Task<Risultato> {
             json esito = co_await riassocia(servizi, a.testo("id"), a.testo("copia"));
             co_return esito;
         })},
        {"togli_replica",
         {{"id", T::testo}, {"copia", T::testo}},
         TipoRisultato::json,
         sincrono([&servizi](const Argomenti& a) -> Risultato {
             togli(servizi, a.testo("id"), a.testo("copia"));
             return nullptr;
         })},
    };
}

}  // namespace tovrin
