#include "app/comandi/servizi_applicazione.h"

#include <QTimer>
#include <utility>

#include "app/comandi/comandi_famiglia.h"
#include "app/comandi/comandi_login.h"
#include "app/comandi/comandi_utenti.h"
#include "app/custode/custode.h"
#include "app/mappa/ingresso_mappa.h"
#include "app/messages/messaggi.h"
#include "app/ricerca/elementi_in_chiaro.h"
#include "core/crypto/impronte.h"
#include "replication/drive/protocollo_drive.h"
#include "replication/places/cartelle_sincronizzate.h"
#include "replication/registry/registro.h"
#include "replication/sync/ciclo_repliche.h"
#include "replication/sync/gestore.h"

namespace tovrin {

namespace {

using json = nlohmann::json;

// How often the registry is looked at for changes made by another program (tovrin-cli, a
// second window): a read of SQLite's data_version, nothing more.
constexpr std::chrono::seconds kSguardoRegistro{3};

json opzionale(const std::optional<std::string>& testo) {
    return testo ? json(*testo) : json(nullptr);
}

json copiaPerPagina(const CopiaRegistro& copia) {
    json j = json::parse(copiaInJson(copia).dump());
    j["attiva"] = copia.attiva();
    j["inAttesa"] = copia.inAttesa();
    if (copia.tipo == "drive") j["link"] = linkDrive(copia.rif, !copia.inUnFile());
    return j;
}

json voceSincronizzazione(const VoceSincronizzazione& v) {
    return {
        {"id", v.id},
        {"descrizione", v.descrizione},
        {"tipo", v.tipo},
        {"occasionale", v.occasionale},
        {"stato", std::string(v.testoStato())},
        {"ricevuti", v.ricevuti},
        {"errore", opzionale(v.errore)},
        {"causa", v.causa ? json(std::string(codiceCausa(*v.causa))) : json(nullptr)},
    };
}

json sincronizzazionePerPagina(const Sincronizzazione& s) {
    json copie = json::array();
    for (const auto& v : s.copie)
        copie.push_back(voceSincronizzazione(v));
    return {
        {"idBunch", s.idBunch},
        {"etichetta", s.etichetta},
        {"iniziata", s.iniziata},
        {"finita", s.finita ? json(*s.finita) : json(nullptr)},
        {"passo", std::string(testoPasso(s.passo))},
        {"fatto", s.fatto},
        {"totale", s.totale},
        {"origine", std::string(s.origine())},
        {"esito",
         s.esito ? json(std::string(testoEsitoSincronizzazione(*s.esito))) : json(nullptr)},
        {"errore", opzionale(s.errore)},
        {"copie", std::move(copie)},
    };
}

}  // namespace

ServiziApplicazione::ServiziApplicazione(Registro& registro, Gestore& gestore,
                                         const Fabbrica& fabbrica,
                                         const PercorsiConsegnati& consegnati, Orario& orario,
                                         std::string_view linguaPredefinita)
    : registro_(registro),
      gestore_(gestore),
      fabbrica_(fabbrica),
      consegnati_(consegnati),
      orario_(orario),
      ciclo_(std::make_unique<CicloRepliche>(gestore, registro,
                                             [&gestore](std::string idBunch, std::string idCopia) {
                                                 return gestore.dissocia(std::move(idBunch),
                                                                         std::move(idCopia));
                                             })),
      elementi_(std::make_unique<ElementiInChiaro>(gestore)),
      impostazioni_(Impostazioni::carica(registro.archivio(), linguaPredefinita)),
      blocco_(
          orario, [this] { return gestore_.aperta() != nullptr; },
          [this](std::optional<int> minuti) {
              blocca(minuti ? std::optional(traduci(
                                  "Bunch bloccato dopo {0} minuti senza attività.", *minuti))
                            : std::nullopt);
          }),
      contesto_(std::make_unique<QObject>()) {
    applicaImpostazioni();
    std::weak_ptr<bool> vivo = vivo_;
    gestore_.suCambio([this, vivo] {
        if (!vivo.expired()) cambiato(false);
    });
    registro_.suCambioAltrove([this, vivo] {
        if (!vivo.expired()) cambiato(true);
    });
    programmaSguardo();
    // Replicas left waiting by the last run get their retries from the start.
    if (registro_.inAttesa() > 0) gestore_.programmaRiprova();
}

ServiziApplicazione::~ServiziApplicazione() = default;

void ServiziApplicazione::avvisa(const std::string& testo, std::optional<std::string> apri) {
    nlohmann::json dati{{"testo", testo}};
    if (apri) dati["apri"] = std::move(*apri);
    emetti("avviso", dati);
}

void ServiziApplicazione::emetti(std::string_view nome, const nlohmann::json& dati) {
    if (evento_) evento_(nome, dati);
}

void ServiziApplicazione::passo(const std::string& testo) {
    if (evento_) evento_("passo", {{"testo", testo}});
}

void ServiziApplicazione::programmaSguardo() {
    // Set again at every call, the way the engine's periodic alignment is.
    sguardoRegistro_ = orario_.sveglia(kSguardoRegistro, [this] {
        programmaSguardo();
        controllaRegistro();
    });
}

void ServiziApplicazione::applicaImpostazioni() {
    impostaLingua(impostazioni_.lingua());
    blocco_.impostaMinuti(impostazioni_.bloccoMinuti());
    // Set again only when it changes: setting it restarts the wait for the next round.
    if (sincroniaApplicata_ != impostazioni_.sincroniaMinuti()) {
        sincroniaApplicata_ = impostazioni_.sincroniaMinuti();
        gestore_.impostaSincroniaPeriodica(*sincroniaApplicata_);
    }
}

void ServiziApplicazione::controllaRegistro() {
    // Its handlers (cambiato) say what changed.
    registro_.controllaCambi();
}

void ServiziApplicazione::cambiato(bool daFuori) {
    daFuori_ = daFuori_ || daFuori;
    if (cambioInViaggio_) return;
    cambioInViaggio_ = true;
    QTimer::singleShot(0, contesto_.get(), [this] { inviaCambio(); });
}

void ServiziApplicazione::inviaCambio() {
    cambioInViaggio_ = false;
    json dati = fotografia();
    dati["daFuori"] = daFuori_;
    daFuori_ = false;
    if (evento_) evento_("cambio", dati);
}

json ServiziApplicazione::fotografia() const {
    json cassaforti = json::array();
    for (const VoceRegistro& voce : registro_.cassaforti()) {
        json copie = json::array();
        for (const CopiaRegistro& copia : voce.copie)
            copie.push_back(copiaPerPagina(copia));
        cassaforti.push_back({
            {"id", voce.id},
            {"etichetta", voce.etichetta},
            {"impronta", improntaBunch(voce.id)},
            {"aggiunta", voce.aggiunta},
            {"ultimaApertura", opzionale(voce.ultimaApertura)},
            {"copiaPreferita", opzionale(voce.copiaPreferita)},
            {"inAttesa", registro_.inAttesa(voce.id)},
            {"copie", std::move(copie)},
        });
    }

    json aperta = nullptr;
    if (Cassaforte* c = gestore_.aperta()) {
        const std::string id = c->testata().value("id", "");
        const auto voce = registro_.voce(id);
        const auto copia = gestore_.copiaAttuale();
        aperta = {
            {"id", id},
            {"etichetta", voce ? voce->etichetta : c->testata().value("etichetta", "")},
            {"copia", copia ? json(copia->id) : json(nullptr)},
            // Changes whenever the logins may have: the login list asks for them again.
            {"elenco", marcaElenco(*c)},
            {"utenti", utentiPerPagina(*c)},
            // Opened with a recovery key: no password is asked for a new key.
            {"conRecupero", c->apertaConRecupero()},
        };
    }

    const auto corrente = gestore_.sincronizzazione();
    const auto programmata = gestore_.sincronizzazioneProgrammata();
    return {
        {"dispositivo", {{"id", registro_.dispositivo()}, {"nome", registro_.nomeDispositivo()}}},
        {"cassaforti", std::move(cassaforti)},
        {"aperta", std::move(aperta)},
        {"sincronia",
         {
             {"fase", std::string(gestore_.fase())},
             {"inAttesa", registro_.inAttesa()},
             {"programmata", programmata ? json(*programmata) : json(nullptr)},
             {"riprova", gestore_.riprovaProgrammata()},
             {"lavori", gestore_.lavoriInCorso()},
             {"corrente", corrente ? sincronizzazionePerPagina(*corrente) : json(nullptr)},
         }},
        {"puoUscire", gestore_.puoUscire()},
    };
}

void ServiziApplicazione::blocca(std::optional<std::string> avviso) {
    const bool eraAperta = gestore_.aperta() != nullptr;
    gestore_.chiudi();
    blocco_.impostaModifiche(false);
    for (const auto& dopo : dopoBlocco_)
        dopo();
    if (eraAperta && evento_) evento_("blocco", {{"avviso", opzionale(avviso)}});
}

json ServiziApplicazione::imposta(const std::string& chiave, const json& valore) {
    impostazioni_.imposta(chiave, Impostazioni::Json::parse(valore.dump()));
    // The settings in memory hold either way; a store that refuses is not worth an error.
    (void)impostazioni_.salva(registro_.archivio());
    applicaImpostazioni();
    return json::parse(impostazioni_.testo());
}

json ServiziApplicazione::copiaValore(BufferSicuro valore, bool segreto) {
    const auto dopo = std::chrono::seconds(segreto ? impostazioni_.appuntiSecondi() : 0);
    return copia_(std::move(valore), segreto, dopo);
}

json ServiziApplicazione::copiaElemento(const std::string& rec, const std::string& idElemento) {
    Cassaforte* c = gestore_.aperta();
    if (c == nullptr) throw ErroreCassaforte("Nessun Bunch aperto.");
    const std::optional<Corpo> corpo = c->corpo(rec);
    if (!corpo) throw ErroreCassaforte(traduci("Login inesistente."));
    for (const Elemento& e : corpo->elementi) {
        if (e.id != idElemento) continue;
        // Straight from the Bunch to the clipboard: the value never reaches the page.
        return copiaValore(e.valore.copia(), e.segreto);
    }
    throw ErroreCassaforte(traduci("Elemento inesistente."));
}

QCoro::Task<json> ServiziApplicazione::apri(std::string idBunch, BufferSicuro password,
                                            std::optional<ParametriKdf> consentito,
                                            std::optional<std::string> fondatore, bool conRecupero,
                                            bool conservata) {
    if (conservata) {
        if (!custode_) throw ErroreCustode(traduci("Sblocco con l'impronta non disponibile."));
        const std::optional<VoceRegistro> voce = registro_.voce(idBunch);
        std::optional<BufferSicuro> letta = co_await custode_->leggi(
            idBunch, traduci("Apri «{0}»", voce ? voce->etichetta : idBunch));
        if (!letta) co_return json{{"annullata", true}};
        password = std::move(*letta);
    }
    // A password typed here is offered to the keeper once it opened the Bunch.
    std::optional<BufferSicuro> daConservare;
    if (!conservata && !conRecupero && custode_ && impostazioni_.biometria() &&
        !custode_->conservata(idBunch))
        daConservare = password.copia();
    OpzioniApertura opzioni;
    opzioni.conRecupero = conRecupero;
    // An invited user's first opening here stops at the founder's fingerprint, which the page
    // shows to be compared aloud; the opening asked again with it goes on only if it matches.
    opzioni.confermaFondatore = confermaFondatoreDa(std::move(fondatore));
    // A header asking for an unusually costly derivation is derived only once the user saw its
    // cost and said yes: the page asks again with the very parameters it was shown.
    auto chiesti = std::make_shared<std::optional<ParametriKdf>>();
    opzioni.confermaKdfAlto = [consentito, chiesti](ParametriKdf p) -> QCoro::Task<bool> {
        if (consentito == p) co_return true;
        *chiesti = p;
        co_return false;
    };
    // The panel shows the Bunch open at once; its replicas are aligned meanwhile.
    opzioni.sottofondo = true;
    std::weak_ptr<bool> vivo = vivo_;
    opzioni.dopo = [this, vivo, idBunch] {
        if (vivo.expired() || !evento_) return;
        const Cassaforte* aperta = gestore_.aperta();
        if (!aperta || aperta->id() != idBunch) return;
        const auto& ultimo = gestore_.ultimoAllineamento();
        if (ultimo && !ultimo->completo)
            evento_("avviso", {{"testo", traduci("Aperto. Alcune repliche non sono raggiungibili: "
                                                 "riproverò da solo.")}});
        // The family is known only now that the replicas were aligned.
        if (proponiProcedura(*this, idBunch)) evento_("procedura", {{"id", idBunch}});
    };
    gestore_.daUtente();
    bool sbagliata = false;
    try {
        co_await gestore_.apri(idBunch, std::move(password), std::nullopt, std::move(opzioni));
    } catch (const ErroreFondatoreDaConfermare& e) {
        co_return json{{"fondatoreDaConfermare", e.impronta()}};
    } catch (const ErroreCassaforte& e) {
        if (*chiesti)
            co_return json{
                {"kdfDaConfermare", {{"ops", (*chiesti)->ops}, {"mem", (*chiesti)->mem}}}};
        // Only a kept password that is plainly wrong is forgotten; any other failure (a
        // replica out of reach, a damaged file) says nothing about it.
        if (!conservata || e.what() != Cassaforte::kPasswordSbagliata) throw;
        sbagliata = true;
    }
    if (sbagliata) {
        try {
            std::vector<std::string> ids{idBunch};
            co_await custode_->dimentica(std::move(ids));
        } catch (const ErroreCustode&) {
            // Still kept: the next opening by it fails the same way and tries again.
        }
        throw ErroreCassaforte(
            traduci("La password conservata per l'impronta non apre più il Bunch (cambiata "
                    "altrove?): scrivi quella attuale."));
    }
    if (daConservare) {
        // Left to run on its own: the opening does not wait for the system's store.
        QCoro::Task<void> lavoro = conservaDopoApertura(idBunch, std::move(*daConservare));
    }
    // Typing the password was activity; the wait starts from the opening.
    blocco_.attivita();
    // The snapshot as the opening ends: the page draws the open Bunch from it without asking
    // again behind the work the opening has just started.
    co_return fotografia();
}

QCoro::Task<void> ServiziApplicazione::conservaDopoApertura(std::string idBunch,
                                                            BufferSicuro password) {
    // The keeper outlives these services; the services may be gone when the store answers.
    std::weak_ptr<bool> vivo = vivo_;
    Custode* custode = custode_;
    const std::optional<VoceRegistro> voce = registro_.voce(idBunch);
    const std::string etichetta = voce ? voce->etichetta : idBunch;
    std::string testo;
    try {
        if (!co_await custode->disponibile()) co_return;
        co_await custode->conserva(idBunch, std::move(password));
        testo = traduci("Da ora «{0}» si apre con l'impronta.", etichetta);
    } catch (const Errore& e) {
        testo = traduci("Password non conservata per l'impronta: {0}", e.what());
    }
    if (!vivo.expired() && evento_) evento_("avviso", {{"testo", testo}});
}

json ServiziApplicazione::mappa(const std::string& idBunch) const {
    return modelloMappa(
        ingressoMappa(registro_, gestore_, idBunch, orario_.adessoMs(), inCartellaSincronizzata));
}

std::vector<Comando> ServiziApplicazione::comandi() {
    using T = TipoArgomento;
    return {
        {"stato", {}, TipoRisultato::json, GestoreSincrono([this](const Argomenti&) -> Risultato {
             return fotografia();
         })},
        {"impostazioni",
         {},
         TipoRisultato::json,
         GestoreSincrono(
             [this](const Argomenti&) -> Risultato { return json::parse(impostazioni_.testo()); })},
        {"imposta_impostazione",
         {{"chiave", T::testo}, {"valore", T::json}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             return imposta(a.testo("chiave"), a.valoreJson("valore"));
         })},
        {"apri_bunch",
         {{"id", T::testo},
          {"password", T::segreto},
          {"kdf", T::json, true},
          {"fondatore", T::testoONull, true},
          {"recupero", T::booleano, true},
          {"conservata", T::booleano, true}},
         TipoRisultato::json,
         GestoreAsincrono([this](Argomenti a) -> QCoro::Task<Risultato> {
             std::optional<ParametriKdf> kdf;
             if (const json& k = a.valoreJson("kdf"); k.is_object())
                 kdf =
                     ParametriKdf{k.value("ops", std::int64_t{0}), k.value("mem", std::int64_t{0})};
             // With "recupero", what stands for the password is a recovery code.
             json aperta =
                 co_await apri(a.testo("id"), a.segreto("password"), kdf, a.testoONull("fondatore"),
                               a.booleanoOFalso("recupero"), a.booleanoOFalso("conservata"));
             co_return aperta;
         })},
        {"mappa_bunch",
         {{"id", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato { return mappa(a.testo("id")); })},
        {"blocca", {}, TipoRisultato::json, GestoreSincrono([this](const Argomenti&) -> Risultato {
             blocca();
             return nullptr;
         })},
        {"modifiche_in_corso",
         {{"valore", T::booleano}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             blocco_.impostaModifiche(a.booleano("valore"));
             return nullptr;
         })},
        {"tenta_prima_di_uscire",
         {},
         TipoRisultato::json,
         GestoreAsincrono([this](Argomenti) -> QCoro::Task<Risultato> {
             gestore_.daUtente();
             const bool puo = co_await gestore_.tentaPrimaDiUscire();
             co_return json(puo);
         })},
        {"appunti_copia_elemento",
         {{"rec", T::testo}, {"elemento", T::testo}},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti& a) -> Risultato {
             return copiaElemento(a.testo("rec"), a.testo("elemento"));
         })},
        {"ferma_riprova",
         {},
         TipoRisultato::json,
         GestoreSincrono([this](const Argomenti&) -> Risultato {
             gestore_.fermaRiprova();
             return nullptr;
         })},
    };
}

}  // namespace tovrin
