// Deposits and imports: entries merged into the Bunch by code, in one segment.

#include <algorithm>

#include "core/bunch/cassaforte.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/legami.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/impronte.h"
#include "core/crypto/spazi_js.h"
#include "core/deposits/chiave_deposito.h"
#include "core/logins/normalizza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

// Writes an outcome as an ordered object with keys in the order set here. The outcome's own name
// is not written, because applicaDepositi stores the object under that name in the deposits map.
// "errore" appears only when an error was recorded, and esitoDaJson reads the same keys back.
Json esitoInJson(const EsitoImportazione& e) {
    Json j = Json::object();
    j["da"] = e.da;
    j["creato"] = e.creato;
    j["creati"] = e.creati;
    j["aggiornati"] = e.aggiornati;
    Json rifiutati = Json::array();
    for (const RifiutoVoce& r : e.rifiutati)
        rifiutati.push_back({{"codice", r.codice}, {"motivo", r.motivo}});
    j["rifiutati"] = std::move(rifiutati);
    if (e.errore) j["errore"] = *e.errore;
    return j;
}

// Reads an outcome leniently, so a damaged entry in the deposits map still lists. Input that is
// not an object gives an outcome holding only the name. A missing or non-string field becomes an
// empty string, a missing array an empty vector, non-string array items are dropped, and
// rejections that are not objects are skipped.
EsitoImportazione esitoDaJson(std::string nome, const Json& j) {
    EsitoImportazione e;
    e.nome = std::move(nome);
    if (!j.is_object()) return e;
    const auto testo = [&](const char* campo) {
        const auto it = j.find(campo);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto testi = [&](const char* campo) {
        std::vector<std::string> v;
        const auto it = j.find(campo);
        if (it == j.end() || !it->is_array()) return v;
        for (const auto& c : *it)
            if (c.is_string()) v.push_back(c.get<std::string>());
        return v;
    };
    e.da = testo("da");
    e.creato = testo("creato");
    e.creati = testi("creati");
    e.aggiornati = testi("aggiornati");
    if (const auto it = j.find("rifiutati"); it != j.end() && it->is_array()) {
        for (const auto& r : *it) {
            if (!r.is_object()) continue;
            // A rejection without "codice" or "motivo" keeps an empty string for it.
            e.rifiutati.push_back({r.value("codice", std::string()), r.value("motivo", "")});
        }
    }
    if (const auto it = j.find("errore"); it != j.end() && it->is_string())
        e.errore = it->get<std::string>();
    return e;
}

// Builds the deposit key pairs for this Bunch and keeps them in coppieDeposito_, which
// applicaDepositi needs before it can open any deposit. Every key block is tried in sorted name
// order; unreadable, absent, malformed or non-opening keys are skipped. Only when none opens is a
// new key created and written, and that block is returned; otherwise the result is nullopt.
QCoro::Task<std::optional<BloccoNominato>> Cassaforte::preparaDepositi() {
    controllaAperta();
    // A local copy of the store pointer holds it for the whole coroutine across the awaits below.
    const std::shared_ptr<Luogo> luogo = luogo_;
    const std::string legame = legameChiaveDeposito(id_);
    std::vector<CoppiaChiavi> coppie;
    std::vector<std::string> nomi;
    try {
        // A listing failure leaves the name list empty, so a folder without keys ends up with a
        // freshly created one.
        nomi = co_await luogo->elenca(std::string(blocchi::kChiaviDeposito));
    } catch (const Errore&) {
    }
    // Sorting makes the order of the kept pairs the same on every device.
    std::sort(nomi.begin(), nomi.end());
    for (const std::string& nome : nomi) {
        std::optional<Byte> byte;
        try {
            byte = co_await luogo->leggi(percorsoBlocco(blocchi::kChiaviDeposito, nome));
        } catch (const Errore&) {
            continue;
        }
        if (!byte) continue;
        const auto file = leggiChiaveDeposito(nome, *byte);
        if (!file) continue;
        if (auto coppia = apriChiaveDeposito(*file, id_, chiave_, legame))
            coppie.push_back(std::move(*coppia));
    }
    std::optional<BloccoNominato> scritto;
    if (coppie.empty()) {
        ChiaveDepositoNuova nuova = creaChiaveDeposito(id_, chiave_, legame);
        scritto = BloccoNominato{percorsoBlocco(blocchi::kChiaviDeposito, nuova.nome),
                                 std::move(nuova.byte)};
        // The write happens only if that name is absent. Byte(...) passes a separate buffer so
        // that scritto keeps its data for the caller.
        co_await luogo->scriviSeNonEsiste(scritto->nome, Byte(scritto->dati));
        coppie.push_back(std::move(nuova.coppia));
    }
    // The Bunch is checked again after the awaits, before the shared pairs are replaced.
    controllaAperta();
    coppieDeposito_ = std::move(coppie);
    co_return scritto;
}

// Lists deposits not yet applied, sorted by name, or an empty list if the folder cannot be listed.
// A name is dropped if no fingerprint can be taken from it, if it is already in the applied map,
// or if its fingerprint matches an applied one. The last rule means that the same deposit copied
// in under another time is not pending a second time.
QCoro::Task<std::vector<std::string>> Cassaforte::depositiInAttesa() {
    controllaAperta();
    const std::shared_ptr<Luogo> luogo = luogo_;
    std::vector<std::string> nomi;
    try {
        nomi = co_await luogo->elenca(std::string(blocchi::kDepositi));
    } catch (const Errore&) {
        co_return nomi;
    }
    controllaAperta();
    const Json applicati = segmenti_->mappa(mappe::kDepositi);
    // These are the fingerprints of every applied name, collected so that copies under other names
    // are recognised.
    std::set<std::string, std::less<>> impronteApplicate;
    for (const auto& [nome, valore] : applicati.items()) {
        if (const auto impronta = improntaDeposito(nome)) impronteApplicate.insert(*impronta);
    }
    std::erase_if(nomi, [&](const std::string& nome) {
        const auto impronta = improntaDeposito(nome);
        return !impronta || applicati.contains(nome) || impronteApplicate.contains(*impronta);
    });
    std::sort(nomi.begin(), nomi.end());
    co_return nomi;
}

// Returns the recorded outcomes newest first. Each map entry gives a time "t" and an "esito"
// object. An entry that is not an object yields an empty time and an outcome holding only its
// name.
std::vector<EsitoImportazione> Cassaforte::depositiApplicati() {
    controllaAperta();
    std::vector<std::pair<std::string, EsitoImportazione>> perTempo;
    const Json applicati = segmenti_->mappa(mappe::kDepositi);
    for (const auto& [nome, voce] : applicati.items()) {
        const std::string t = voce.is_object() ? voce.value("t", std::string()) : std::string();
        const auto esito = voce.is_object() ? voce.find("esito") : voce.end();
        perTempo.emplace_back(t, esitoDaJson(nome, esito != voce.end() ? *esito : Json()));
    }
    // The times are compared as strings in descending order; stable_sort keeps map order among
    // equal times.
    std::stable_sort(perTempo.begin(), perTempo.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<EsitoImportazione> esiti;
    for (auto& [t, e] : perTempo)
        esiti.push_back(std::move(e));
    return esiti;
}

// Picks a code for a provisional entry. If the entry has a creation time and a non-empty trimmed
// description, an existing login with the same creation time and description that this plan has
// not used yet gives back its code. Otherwise every code that is stored, planned, used or being
// written is gathered and prossimoCodice chooses from them; the tests expect "1" when only "banca"
// exists.
std::string Cassaforte::codiceProvvisorio(const Voce& voce, const Piano& piano) {
    const std::string descrizione(rifilaJs(voce.attr[0]));
    std::vector<std::string> codici;
    for (const VoceElenco& riga : segmenti_->elenco()) {
        const Testata& t = *riga.testata;
        // Applying the same entries again finds the login they made the first time.
        if (voce.creato && !descrizione.empty() && t.creato == *voce.creato &&
            t.attributo("descrizione").v == descrizione && !piano.usati.contains(t.codice)) {
            return t.codice;
        }
        codici.push_back(t.codice);
    }
    for (const auto& [codice, i] : piano.perCodice)
        codici.push_back(codice);
    codici.insert(codici.end(), piano.usati.begin(), piano.usati.end());
    for (const auto& [codice, rec] : codiciInScrittura_)
        codici.push_back(codice);
    return prossimoCodice(codici);
}

// Merges entries into the plan one at a time and records each code as created, updated or rejected
// with a reason. A code already planned merges onto its planned version rather than the stored
// one, so several entries or deposits for one code end as one version. Unreadable logins,
// conflicts with existing codes, missing targets, read-only logins and validation failures reject
// only that entry.
void Cassaforte::pianifica(const std::vector<Voce>& voci, std::string_view origine,
                           std::string_view ora, std::optional<std::string_view> deposito,
                           Piano& piano, EsitoImportazione& esito) {
    const auto entita = indiceAttributo("entita");
    for (const Voce& originale : voci) {
        // This is a working copy, because its code and description may be rewritten below.
        Voce voce = copiaVoce(originale);
        if (originale.provvisorio) voce.codice = codiceProvvisorio(originale, piano);
        const std::string c = normalizzaCodice(voce.codice);
        // The code is marked used before any check, so a later provisional entry in the same plan
        // cannot reuse the same login through codiceProvvisorio.
        piano.usati.insert(c);
        const auto pianificato = piano.perCodice.find(c);
        std::optional<std::string> rec;
        std::optional<Login> prima;
        if (pianificato != piano.perCodice.end()) {
            const LoginPianificato& p = piano.login[pianificato->second];
            rec = p.rec;
            // The planned body is copied so the earlier plan entry stays intact until it is
            // replaced below.
            prima = Login{p.login.testata, p.login.corpo.copia()};
        } else if (const auto trovato = segmenti_->trovaCodice(c)) {
            rec = *trovato;
            try {
                const auto testata = segmenti_->testataLogin(*rec);
                auto corpo = segmenti_->corpo(*rec);
                if (testata && corpo) prima = Login{*testata, std::move(*corpo)};
            } catch (const Errore& e) {
                // A login that cannot be read here costs only its own entry.
                esito.rifiutati.push_back({c, e.what()});
                continue;
            }
        }
        const bool esiste = prima.has_value();
        // A save being written right now is about to give this code to a login.
        const bool inScrittura =
            !esiste && pianificato == piano.perCodice.end() && codiciInScrittura_.contains(c);
        if ((esiste && originale.se == Voce::Se::crea) || inScrittura) {
            esito.rifiutati.push_back({c, "il codice esiste già"});
            continue;
        }
        if (!esiste && originale.se == Voce::Se::aggiungi) {
            esito.rifiutati.push_back({c, "login inesistente"});
            continue;
        }
        // Rights are checked only for stored logins reached here for the first time; a planned one
        // passed this check already.
        if (esiste && pianificato == piano.perCodice.end() && rec && !puoModificare(*rec)) {
            esito.rifiutati.push_back({c, "login in sola lettura per te"});
            continue;
        }
        voce.codice = c;
        // A new login without a description takes the "entita" attribute if it is non-empty, and
        // otherwise the code itself.
        if (!esiste && rifilaJs(voce.attr[0]).empty())
            voce.attr[0] = entita && !rifilaJs(voce.attr[*entita]).empty() ? voce.attr[*entita] : c;

        EsitoUnione unione = unisciVoce(esiste ? &*prima : nullptr, voce, origine, ora);
        try {
            validaLogin(unione.testata, unione.corpo, esiste ? &prima->corpo : nullptr);
        } catch (const ErroreLogin& e) {
            esito.rifiutati.push_back({c, e.what()});
            continue;
        }
        // All attributes are compared only for an existing login; for a new one attributiUguali
        // stays false.
        bool attributiUguali = esiste;
        for (std::size_t i = 0; esiste && i < nomiAttributi.size(); ++i)
            attributiUguali =
                attributiUguali && unione.testata.attr[i].v == prima->testata.attr[i].v;
        // An entry that adds nothing, makes nothing obsolete, ignores no attribute and changes no
        // attribute is dropped silently and listed nowhere. This is how importing the same entries
        // twice writes nothing.
        if (esiste && unione.aggiunti == 0 && unione.resiObsoleti == 0 &&
            unione.attributiIgnorati.empty() && attributiUguali) {
            continue;
        }
        // Someone without the password does not replace a value in use: what they bring
        // stays beside it, for whoever opens the Bunch to choose.
        const bool accanto = deposito && esiste && unione.resiObsoleti > 0;
        LoginPianificato nuovo{rec, Login{std::move(unione.testata), std::move(unione.corpo)},
                               accanto, std::nullopt};
        // A second plan for the same code keeps "accanto" if either plan set it, and keeps the
        // deposit name given by the first plan.
        if (pianificato != piano.perCodice.end()) {
            LoginPianificato& p = piano.login[pianificato->second];
            nuovo.accanto = nuovo.accanto || p.accanto;
            nuovo.deposito = std::move(p.deposito);
            p = std::move(nuovo);
        } else {
            // Only a new login from a deposit carries the deposit name, which opsDelPiano uses to
            // derive its record.
            if (!esiste && deposito) nuovo.deposito = std::string(*deposito);
            piano.perCodice.emplace(c, piano.login.size());
            piano.login.push_back(std::move(nuovo));
        }
        const auto elencato = [&](const std::vector<std::string>& v) {
            return std::find(v.begin(), v.end(), c) != v.end();
        };
        // Each code is listed once: a code created by one entry and merged again by a later one
        // stays only in creati.
        if (!elencato(esito.creati) && !elencato(esito.aggiornati))
            (esiste ? esito.aggiornati : esito.creati).push_back(c);
    }
}

// Reserves every planned code, with its record or an empty string for new ones, in prenotati.
// Callers build prenotati over codiciInScrittura_ before awaiting the write, so that a concurrent
// save meets these codes and a concurrent plan skips them.
void Cassaforte::prenotaPiano(const Piano& piano, CodiciPrenotati& prenotati) const {
    for (const auto& [codice, i] : piano.perCodice)
        prenotati.prendi(codice, piano.login[i].rec.value_or(std::string()));
}

// Turns the plan into one operation per login and moves the headers and bodies out of the plan.
// Each login is prepared against the stored header and body of its record, if it has one. For a
// new login the record id and access are chosen from ownership, sealing and the deposit name.
std::vector<Operazione> Cassaforte::opsDelPiano(Piano& piano, std::string_view ora) {
    std::vector<Operazione> ops;
    for (LoginPianificato& p : piano.login) {
        std::optional<std::string> rec = p.rec;
        const auto attuale = rec ? segmenti_->stato(*rec) : std::nullopt;
        const std::shared_ptr<const Testata> testataPrima =
            rec ? segmenti_->testataLogin(*rec) : nullptr;
        const std::optional<Corpo> corpoPrima = rec ? segmenti_->corpo(*rec) : std::nullopt;
        Login login =
            preparaSalvataggio(std::move(p.login.testata), std::move(p.login.corpo),
                               testataPrima.get(), corpoPrima ? &*corpoPrima : nullptr, ora);
        OpzioniOp opzioni;
        // An owned private record keeps its current access, or only this user when none is
        // recorded.
        if (rec && proprietarioRec(*rec)) {
            opzioni.accesso = accessoAttuale(*rec).value_or(AccessoLogin{idUtente_, {}});
        } else if (!rec && sigillaNuovi()) {
            // A deposit's login has one tail on every administrator's device, so that the
            // copies two of them make at the same moment find each other (fondiDepositiDoppi).
            rec = p.deposito
                      ? recPrivato(idUtente_,
                                   recDeposito(id_, login.testata.codice + "|" + *p.deposito))
                      : recPrivato(idUtente_);
            opzioni.accesso = AccessoLogin{idUtente_, {}};
        } else if (!rec && p.deposito) {
            // Every device applying this deposit writes versions of one login, not one each.
            rec = recDeposito(id_, login.testata.codice);
            // A deleted record under that id is reused; only a live one forces the code|deposit
            // id.
            if (const auto altro = segmenti_->stato(*rec); altro && !altro->eliminato()) {
                // That login took another code since: it stays as it is, and this one is new.
                rec = recDeposito(id_, login.testata.codice + "|" + *p.deposito);
            }
        }
        Operazione op = segmenti_->preparaOp(rec, login.testata, login.corpo, {}, opzioni);
        // Giving the new operation the same base as the current version makes it stand beside that
        // version rather than follow it. The login then shows a conflict with two versions.
        if (p.accanto && attuale) op.base = attuale->corrente->op.base;
        ops.push_back(std::move(op));
    }
    return ops;
}

// Imports entries from someone holding the password. With no deposit name, pianifica never sets
// "accanto", so existing values are replaced. The origin serves as both name and source, and
// nothing is written when the plan yields no operations, which leaves segmento empty.
QCoro::Task<EsitoVoci> Cassaforte::importaVoci(std::vector<Voce> voci, std::string origine) {
    controllaAperta();
    const std::string ora = isoDaMs(orario_->adessoMs());
    EsitoVoci risultato;
    risultato.esito.nome = origine;
    risultato.esito.da = origine;
    risultato.esito.creato = ora;
    Piano piano;
    pianifica(voci, origine, ora, std::nullopt, piano, risultato.esito);
    std::vector<Operazione> ops = opsDelPiano(piano, ora);
    CodiciPrenotati prenotati(codiciInScrittura_);
    prenotaPiano(piano, prenotati);
    if (!ops.empty()) risultato.segmento = co_await scriviOperazioni(std::move(ops));
    co_return risultato;
}

// Applies every pending deposit in one segment, and only for a user with the amministra
// permission. It returns nullopt when that permission is missing, when nothing is pending, or when
// no deposit could be read intact. Every deposit that was read, including one that failed to open,
// goes into the applied map with its time and outcome, so it is never retried.
QCoro::Task<std::optional<EsitoDepositi>> Cassaforte::applicaDepositi() {
    controllaAperta();
    if (!mieiPermessi().amministra) co_return std::nullopt;
    const std::vector<std::string> inAttesa = co_await depositiInAttesa();
    if (inAttesa.empty()) co_return std::nullopt;
    // Loads the key pairs if this opening has not prepared them; this may write a new key.
    if (!coppieDeposito_) co_await preparaDepositi();
    const std::shared_ptr<Luogo> luogo = luogo_;

    const std::string ora = isoDaMs(orario_->adessoMs());
    EsitoDepositi risultato;
    // One plan for every deposit: two deposits for one code write one version.
    Piano piano;
    Json applicati = Json::object();
    for (const std::string& nome : inAttesa) {
        std::optional<Byte> byte;
        try {
            byte = co_await luogo->leggi(percorsoBlocco(blocchi::kDepositi, nome));
        } catch (const Errore&) {
        }
        controllaAperta();
        // Still arriving through a sync tool, or damaged on the way: a whole copy may come.
        if (!byte || improntaDi(*byte) != improntaDeposito(nome)) continue;
        EsitoImportazione esito;
        esito.nome = nome;
        esito.creato = ora;
        try {
            const RecordDeposito r = apriDeposito(*coppieDeposito_, *byte, id_, ora);
            esito.da = r.da;
            // The deposit's own creation time replaces the time set above.
            esito.creato = r.creato;
            // Logins made by this deposit get the origin "deposito: " followed by the depositor's
            // name.
            pianifica(r.login, "deposito: " + r.da, ora, nome, piano, esito);
        } catch (const Errore& e) {
            esito.errore = e.what();
        }
        applicati[nome] = {{"t", ora}, {"esito", esitoInJson(esito)}};
        risultato.esiti.push_back(std::move(esito));
    }
    if (risultato.esiti.empty()) co_return std::nullopt;
    // The login operations and the updated deposits map are written together in a single segment.
    std::vector<Operazione> ops = opsDelPiano(piano, ora);
    ops.push_back(segmenti_->opMappa(mappe::kDepositi, applicati));
    CodiciPrenotati prenotati(codiciInScrittura_);
    prenotaPiano(piano, prenotati);
    risultato.segmento = co_await scriviOperazioni(std::move(ops));
    co_return risultato;
}

// Folds the private copies of one deposit's login that several administrators made at once. It
// runs only in a multi-user Bunch with a signer. Live private records whose owner is the founder
// or a user not revoked or gone are grouped by tail, and in each group with two or more copies the
// copy of the smallest owner id is kept. The owner of that copy shares it with whoever holds an
// untouched copy, and those owners then delete their untouched copy, so convergence takes two
// rounds across devices. Any Errore returns nullopt and writes nothing.
QCoro::Task<std::optional<BloccoNominato>> Cassaforte::fondiDepositiDoppi() {
    controllaAperta();
    if (!multiutente() || !firmatario()) co_return std::nullopt;
    std::vector<Operazione> ops;
    try {
        // The live private logins by tail; a deposit's copies share one.
        struct Copia {
            std::string proprietario;
            std::string rec;
            bool intatta;  // one version: nobody touched it since the deposit
        };
        std::map<std::string, std::vector<Copia>, std::less<>> perCoda;
        for (const std::string& rec : segmenti_->records()) {
            const auto proprietario = proprietarioRec(rec);
            if (!proprietario) continue;
            const Utente* u = regole_->utente(*proprietario, *segmenti_);
            // The founder's copies count even without a user record.
            if (*proprietario != kFondatore && (!u || u->revocato || u->uscito)) continue;
            const auto stato = segmenti_->stato(rec);
            if (!stato || stato->eliminato()) continue;
            perCoda[std::string(codaRecPrivato(rec))].push_back(
                {*proprietario, rec, stato->ops.size() == 1});
        }
        for (auto& [coda, copie] : perCoda) {
            if (copie.size() < 2) continue;
            // Sorting by owner makes every device choose the same kept copy.
            std::sort(copie.begin(), copie.end(), [](const Copia& a, const Copia& b) {
                return a.proprietario < b.proprietario;
            });
            const Copia& tenuta = copie.front();
            if (tenuta.proprietario == idUtente_) {
                // The copy that stays is shared with whoever still holds an untouched one.
                AccessoLogin accesso = accessoAttuale(tenuta.rec).value_or(AccessoLogin{});
                bool nuovi = false;
                for (std::size_t i = 1; i < copie.size(); ++i) {
                    // Only owners of untouched copies gain edit access; emplace reports true only
                    // for a new owner, so nuovi says whether anything changed.
                    if (copie[i].intatta)
                        nuovi =
                            accesso.accesso.emplace(copie[i].proprietario, AccessoLogin::kModifica)
                                .second ||
                            nuovi;
                }
                if (nuovi) {
                    ops.push_back(
                        opCondividi(tenuta.rec, {accesso.accesso.begin(), accesso.accesso.end()}));
                }
                continue;
            }
            // Once the copy that stays is shared with this user, their untouched one goes.
            const auto mia = std::find_if(copie.begin(), copie.end(), [&](const Copia& c) {
                return c.proprietario == idUtente_;
            });
            const auto accesso = accessoAttuale(tenuta.rec);
            // An edited copy is never deleted, and an untouched one goes only once access to the
            // kept copy is granted to this user.
            if (mia != copie.end() && mia->intatta && accesso &&
                accesso->accesso.contains(idUtente_)) {
                ops.push_back(segmenti_->opElimina(mia->rec));
            }
        }
    } catch (const Errore&) {
        co_return std::nullopt;
    }
    co_return co_await scriviDaSolo(std::move(ops));
}

}  // namespace tovrin
