/*
 * Cassaforte is an opened Bunch: its header, the place it is stored in, the Bunch key, the
 * holder's identity, a Segmenti engine that reads and builds segments, and the RegoleUtenti that
 * judge who may do what. crea and apri are the ways in: both derive a key with Argon2id from the
 * password, and apri falls back to the invited user's access blocks when the password does not
 * open the header. After that, reads go to segmenti_, and writes build operations that
 * scriviOperazioni turns into one segment, stores write-once in the place, and takes in. User
 * management writes signed entries in the users map and access blocks; a revocation moves everyone
 * to a new epoch key. chiudi wipes every key and marks the vault closed, and almost every public
 * method starts with controllaAperta so a closed vault refuses the call.
 */
#include "core/bunch/cassaforte.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "core/bunch/derivazioni.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/legami.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/bunch/orologio.h"
#include "core/bunch/parallelo_pool.h"
#include "core/crypto/casuali.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/confronti.h"
#include "core/crypto/impronte.h"
#include "core/logins/robustezza.h"
#include "core/logins/salvataggio.h"
#include "core/logins/tempo.h"
#include "core/utenti/registro.h"
#include "core/utenti/richieste.h"

namespace tovrin {

namespace {

// Written as the header's "kdf"/"alg" value when a Bunch is created.
constexpr std::string_view kAlgoritmo = "argon2id13";

// No clock in the options means the system clock.
Orario& orarioDa(Orario* orario) {
    return orario ? *orario : orarioDiSistema();
}

std::string percorsoTestata() {
    return std::string(blocchi::kTestata);
}

// Either a pass count or a memory amount above the limit is enough to count as costly.
bool kdfAlto(ParametriKdf p) {
    return p.ops > kKdfMassimoRichieste.ops || p.mem > kKdfMassimoRichieste.mem;
}

// The one costly derivation of this process: two at once, each asking gigabytes, could take
// all the machine's memory.
std::atomic<bool> kdfAltoInCorso{false};

// Deleter that gives the turn back: whenever a TurnoKdf holding the flag is destroyed, including
// while an exception unwinds through the derivation, the flag is set to false again.
struct LasciaTurno {
    void operator()(std::atomic<bool>* turno) const noexcept { turno->store(false); }
};
// Held while a costly derivation runs; empty for an ordinary one.
using TurnoKdf = std::unique_ptr<std::atomic<bool>, LasciaTurno>;

// Asks before a costly derivation, then takes the process's one turn for it.
QCoro::Task<TurnoKdf> turnoKdf(ParametriKdf p, const ConfermaKdfAlto& conferma) {
    // Ordinary parameters need no question and take no turn: the empty pointer never runs the
    // deleter.
    if (!kdfAlto(p)) co_return TurnoKdf();
    // mem is shown in MiB from 1 MiB up and in KiB below, e.g. 1073741824 gives "1024 MiB" and
    // 524288 gives "512 KiB".
    const std::string memoria = p.mem >= 1024 * 1024
                                    ? std::to_string(p.mem / (1024 * 1024)) + " MiB"
                                    : std::to_string(p.mem / 1024) + " KiB";
    const std::string richiesta =
        "La testata del Bunch chiede una derivazione della chiave insolitamente costosa (" +
        std::to_string(p.ops) + " passaggi, " + memoria + ")";
    // Without a way to ask the user, a costly derivation is refused outright.
    if (!conferma) throw ErroreCassaforte(richiesta + ": senza una conferma non la eseguo.");
    QCoro::Task<bool> domanda = conferma(p);
    const bool si = co_await std::move(domanda);
    if (!si) throw ErroreCassaforte(richiesta + ": non confermata.");
    bool libero = false;
    // The turn is taken only after the answer, so a pending question holds nothing;
    // compare_exchange lets only one caller move the flag from false to true, and a second one
    // gets an error instead of waiting.
    if (!kdfAltoInCorso.compare_exchange_strong(libero, true)) {
        throw ErroreCassaforte(
            "È già in corso un'altra derivazione della chiave insolitamente costosa: riprova "
            "quando sarà finita.");
    }
    co_return TurnoKdf(&kdfAltoInCorso);
}

// Label used in error messages: the login's description, or its code when the description is
// empty.
std::string nomeDaMostrare(const Testata& t) {
    const std::string& d = t.attributo("descrizione").v;
    return d.empty() ? t.codice : d;
}

// The segments of the place that `noto` does not know yet, in name order, each checked
// against its name (while Argon2id runs, when opening).
QCoro::Task<std::vector<SegmentoLetto>> leggiSegmenti(Luogo& luogo,
                                                      std::function<bool(std::string_view)> noto) {
    // Listing order depends on the place; sorting gives every reader the same order.
    std::vector<std::string> nomi = co_await luogo.elenca(std::string(blocchi::kSegmenti));
    std::sort(nomi.begin(), nomi.end());
    std::vector<SegmentoLetto> letti;
    letti.reserve(nomi.size());
    for (auto& nome : nomi) {
        if (noto && noto(nome)) continue;
        std::optional<Byte> dati;
        // A name that leggiNomeSegmento rejects is not fetched, but it still goes through
        // Segmenti::verifica with no bytes.
        if (leggiNomeSegmento(nome)) {
            std::optional<Byte> letto =
                co_await luogo.leggi(percorsoBlocco(blocchi::kSegmenti, nome));
            // A block listed and gone is tried again at the next reading.
            if (!letto) continue;
            dati = std::move(letto);
        }
        letti.push_back(Segmenti::verifica(std::move(nome), dati ? std::move(*dati) : Byte()));
    }
    co_return letti;
}

}  // namespace

// JSON form of ChiLoVede, with one object per reader and the owner as an id/name pair.
nlohmann::json chiLoVedeInJson(const ChiLoVede& chi) {
    nlohmann::json accesso = nlohmann::json::array();
    for (const LettoreLogin& l : chi.accesso)
        accesso.push_back(
            {{"id", l.id}, {"nome", l.nome}, {"accesso", l.accesso}, {"tolto", l.tolto}});
    return {{"privato", chi.privato},
            {"proprietario", {{"id", chi.proprietario}, {"nome", chi.nomeProprietario}}},
            {"accesso", std::move(accesso)},
            {"mio", chi.mio},
            {"posso", chi.posso}};
}

// Besides the message, it keeps the fingerprint and the founder's root key so whoever catches it
// can read both.
ErroreFondatoreDaConfermare::ErroreFondatoreDaConfermare(std::string impronta, std::string radice)
    : ErroreCassaforte(
          "Primo ingresso su questo dispositivo: confronta a voce con chi ti ha "
          "invitato l'impronta del fondatore " +
          impronta + " prima di aprire."),
      impronta_(std::move(impronta)),
      radice_(std::move(radice)) {}

// Constructor for the founder path: the trust root is the holder's own signing public key, and the
// Bunch key becomes the ring's epoch-0 key.
Cassaforte::Cassaforte(TestataBunch testata, std::shared_ptr<Luogo> luogo, BufferSicuro chiave,
                       Identita identita, std::string dispositivo, Orario& orario, bool conUtenti)
    : testata_(std::move(testata)),
      id_(testata_.at("id").get<std::string>()),
      luogo_(std::move(luogo)),
      chiave_(std::move(chiave)),
      dispositivo_(std::move(dispositivo)),
      orario_(&orario),
      identita_(std::move(identita)),
      radice_(aBase64Url(identita_->firma.pubblica)),
      conUtenti_(conUtenti),
      regole_(std::make_unique<RegoleUtenti>(radice_, idUtente_, conUtenti)) {
    // The clock lambda captures a copy of the Orario pointer, not this, so it does not depend on
    // this object's members.
    Orario* o = orario_;
    segmenti_ = std::make_unique<Segmenti>(
        id_, Orologio(dispositivo_, [o] { return o->adessoMs(); }), *regole_);
    segmenti_->anello().aggiungi(0, chiave_, true);
    segmenti_->parallelo(inParalleloSulPool);
    // The rules get a pointer into identita_, which lives as long as this object and is wiped only
    // by azzeraChiavi.
    regole_->usaIdentita(&*identita_);
}

// Constructor for an invited user: user id, root and Bunch key come from the candidate whose
// access block opened, and users are always taken as active.
Cassaforte::Cassaforte(TestataBunch testata, std::shared_ptr<Luogo> luogo,
                       CandidatoInvitato candidato, std::string dispositivo, Orario& orario)
    : testata_(std::move(testata)),
      id_(testata_.at("id").get<std::string>()),
      luogo_(std::move(luogo)),
      chiave_(std::move(candidato.chiave)),
      dispositivo_(std::move(dispositivo)),
      orario_(&orario),
      identita_(std::move(candidato.identita)),
      idUtente_(std::move(candidato.idUtente)),
      radice_(std::move(candidato.radice)),
      conUtenti_(true),
      regole_(std::make_unique<RegoleUtenti>(radice_, idUtente_, true)) {
    Orario* o = orario_;
    segmenti_ = std::make_unique<Segmenti>(
        id_, Orologio(dispositivo_, [o] { return o->adessoMs(); }), *regole_);
    segmenti_->anello().aggiungi(0, chiave_, false);
    segmenti_->parallelo(inParalleloSulPool);
    regole_->usaIdentita(&*identita_);
}

namespace {

// The access blocks of the place whose names `visto` does not know yet, as read; a listing
// that fails counts as an empty folder, a block that cannot be read is left for next time.
QCoro::Task<std::vector<std::pair<std::string, Byte>>> leggiAccessi(
    Luogo& luogo, std::function<bool(std::string_view)> visto) {
    std::vector<std::pair<std::string, Byte>> letti;
    std::vector<std::string> nomi;
    try {
        // Folder listing failures yield an empty result; a single block that fails to read is
        // skipped and tried again later.
        nomi = co_await luogo.elenca(std::string(blocchi::kAccessi));
    } catch (const Errore&) {
        co_return letti;
    }
    for (std::string& nome : nomi) {
        if (visto && visto(nome)) continue;
        try {
            std::optional<Byte> dati =
                co_await luogo.leggi(percorsoBlocco(blocchi::kAccessi, nome));
            if (dati) letti.emplace_back(std::move(nome), std::move(*dati));
        } catch (const Errore&) {
        }
    }
    co_return letti;
}

}  // namespace

QCoro::Task<void> Cassaforte::caricaAccessi() {
    // Access blocks can only be opened with the box private key; without it (never had, or wiped)
    // there is nothing to do.
    if (!identita_ || identita_->box.privata.empty()) co_return;
    // A copy of the place pointer, so cambiaLuogo during the reading cannot free the place being
    // read.
    const std::shared_ptr<Luogo> luogo = luogo_;
    auto letti = co_await leggiAccessi(
        *luogo, [this](std::string_view nome) { return accessiVisti_.contains(nome); });
    // Closed during the reading: the blocks read are dropped.
    if (!chiusa_) accogliAccessi(std::move(letti));
}

void Cassaforte::accogliAccessi(std::vector<std::pair<std::string, Byte>> letti) {
    const std::string mia = aBase64Url(identita_->box.pubblica);
    for (auto& [nome, dati] : letti) {
        // The name is marked seen before parsing, so a block that fails to parse or open is not
        // looked at again in this session.
        if (!accessiVisti_.insert(nome).second) continue;
        std::optional<BloccoAccesso> b = leggiBloccoAccesso(nome, dati, id_);
        if (!b) continue;
        // Any block whose key comes from the founder's root with a valid signature switches users
        // on, whoever it is addressed to.
        if (b->chiaveDa == radice_ && firmaBloccoValida(*b)) regole_->segnaConUtenti();
        regole_->bloccoVisto(*b);
        // Only blocks sealed to this holder's box key are opened; the rest were still shown to the
        // rules above.
        if (b->pubBox != mia) continue;
        std::optional<BustaAperta> busta = apriBloccoAccesso(*b, identita_->box);
        // A block naming another founder is ignored: the real Bunch still opens.
        if (!busta || busta->radice != radice_) continue;
        // accessiMiei_ maps each of this user's block paths to its bytes in base64url; the
        // founder's own blocks are not listed there.
        if (b->id != kFondatore)
            accessiMiei_.emplace(percorsoBlocco(blocchi::kAccessi, nome), aBase64Url(dati));
        regole_->aggiungiAccesso(std::move(*b), std::move(*busta));
    }
}

// Opens through access blocks: each candidate gets its own Cassaforte fed with the same segments,
// only those whose user id the signed register knows as a non-founder user are kept, all kept ones
// must share one founder, and an unknown founder must be confirmed by fingerprint.
QCoro::Task<std::unique_ptr<Cassaforte>> Cassaforte::apriComeInvitato(
    TestataBunch testata, std::shared_ptr<Luogo> luogo, std::vector<CandidatoInvitato> candidati,
    std::string dispositivo, OpzioniApri opzioni, std::optional<GiaLetto> letto) {
    // With a known founder, candidates under any other root are dropped before anything is opened.
    if (opzioni.radiceAttesa) {
        std::erase_if(candidati, [&](const CandidatoInvitato& c) {
            return c.radice != *opzioni.radiceAttesa;
        });
        if (candidati.empty()) {
            throw ErroreCassaforte(
                "Il fondatore di questo Bunch non è quello che questo dispositivo conosce: "
                "qualcuno potrebbe aver sostituito il tuo blocco d'accesso. Non apro; chiedi a "
                "chi ti ha invitato di controllare.");
        }
    }
    std::vector<std::unique_ptr<Cassaforte>> tenute;
    for (CandidatoInvitato& candidato : candidati) {
        const std::string id = candidato.idUtente;
        // Each candidate owns its key, so every try is a separate vault; the ones not kept are
        // closed, which wipes their keys.
        std::unique_ptr<Cassaforte> c(new Cassaforte(testata, luogo, std::move(candidato),
                                                     dispositivo, orarioDa(opzioni.orario)));
        if (letto) {
            // Usually one candidate: the last one takes the bytes, any other a copy.
            const bool ultimo = &candidato == &candidati.back();
            for (SegmentoLetto& l : letto->segmenti)
                c->segmenti_->aggiungi(ultimo ? std::move(l) : SegmentoLetto(l));
            c->accogliAccessi(ultimo ? std::move(letto->accessi) : letto->accessi);
            c->segmenti_->elabora();
        } else {
            co_await c->ricarica();
        }
        // The candidate's user id must be in the register as someone other than the founder, which
        // only happens once the inviter's signed entry has been read.
        const Utente* u = c->regole_->utente(id, *c->segmenti_);
        if (u && !u->fondatore)
            tenute.push_back(std::move(c));
        else
            c->chiudi();
    }
    if (tenute.empty()) {
        throw ErroreCassaforte(
            "In questa replica non trovo il tuo ingresso firmato da chi ti ha invitato (non è "
            "ancora arrivato, o il blocco d'accesso che la tua password apre è falso). "
            "Sincronizza e riprova; se continua, chiedi a chi ti ha invitato di controllare.");
    }
    // Two blocks that both open with this password but name different founders: every kept vault
    // is closed and nothing is opened.
    for (const auto& altra : tenute) {
        if (altra->radice_ != tenute.front()->radice_) {
            for (auto& c : tenute)
                c->chiudi();
            throw ErroreCassaforte(
                "Nel file ci sono blocchi d'accesso contraddittori per te (forse uno falso): "
                "chiedi a chi ti ha invitato di controllare.");
        }
    }
    std::unique_ptr<Cassaforte> scelta = std::move(tenute.front());
    for (std::size_t i = 1; i < tenute.size(); ++i)
        tenute[i]->chiudi();
    if (!opzioni.radiceAttesa) {
        // A founder this device has never seen: their fingerprint is compared aloud first.
        const std::string impronta = improntaChiave(scelta->radice_);
        // With a confirmation callback the user is asked; with none and pretendiRadice set, the
        // caller gets the fingerprint and root in ErroreFondatoreDaConfermare; with neither, the
        // vault opens without asking.
        if (opzioni.confermaFondatore) {
            bool si = false;
            try {
                si = co_await opzioni.confermaFondatore(impronta);
            } catch (...) {
                scelta->chiudi();
                throw;
            }
            if (!si) {
                scelta->chiudi();
                throw ErroreCassaforte(
                    "Impronta del fondatore non confermata: non apro. Confrontala a voce con chi "
                    "ti ha invitato.");
            }
        } else if (opzioni.pretendiRadice) {
            const std::string radice = scelta->radice_;
            scelta->chiudi();
            throw ErroreFondatoreDaConfermare(impronta, radice);
        }
    }
    co_return scelta;
}

Cassaforte::~Cassaforte() {
    // Closing wipes the keys, so destroying an open vault never leaves them in memory.
    chiudi();
}

// Static operations.

QCoro::Task<std::optional<TestataBunch>> Cassaforte::leggiTestata(Luogo& luogo) {
    // No header file means no Bunch here, reported as nothing rather than as an error.
    std::optional<Byte> byte = co_await luogo.leggi(percorsoTestata());
    if (!byte) co_return std::nullopt;
    co_return leggiTestataDaByte(*byte);
}

QCoro::Task<std::unique_ptr<Cassaforte>> Cassaforte::crea(std::shared_ptr<Luogo> luogo,
                                                          const BufferSicuro& password,
                                                          OpzioniCrea opzioni) {
    // Too weak a password is refused before anything is read or written.
    if (!stimaRobustezza(password.testo()).forte) {
        throw ErroreCassaforte(std::string(testoPasswordDebole));
    }
    // Refused before the header is written: a Bunch that cannot be opened would stay behind.
    Orologio::controllaDispositivo(opzioni.dispositivo);
    // Creation needs an empty place: neither a header nor any segment may already exist.
    std::optional<Byte> presente = co_await luogo->leggi(percorsoTestata());
    if (presente) throw ErroreCassaforte("In questo luogo c'è già un Bunch.");
    std::vector<std::string> segmenti = co_await luogo->elenca(std::string(blocchi::kSegmenti));
    if (!segmenti.empty()) throw ErroreCassaforte("Il luogo non è vuoto.");

    Orario& orario = orarioDa(opzioni.orario);
    const std::string id = aBase64Url(casuali(16));
    Byte sale = casuali(kLunghezzaSale);
    BufferSicuro chiaveBunch = BufferSicuro::casuale(kLunghezzaChiave);
    // The password can have more than one form; a new Bunch is always keyed with the first, while
    // opening tries each in turn.
    const std::vector<BufferSicuro> forme = formeDa(password);
    BufferSicuro kek = co_await derivaSuPool(forme.front(), sale, opzioni.kdf);

    TestataBunch t = TestataBunch::object();
    t["formato"] = kFormatoBunch;
    t["id"] = id;
    t["etichetta"] = etichettaBunch(opzioni.etichetta);
    t["creata"] = isoDaMs(orario.adessoMs());
    t["kdf"] = TestataBunch::object();
    t["kdf"]["alg"] = kAlgoritmo;
    t["kdf"]["ops"] = opzioni.kdf.ops;
    t["kdf"]["mem"] = opzioni.kdf.mem;
    t["kdf"]["sale"] = aBase64Url(sale);
    // The random Bunch key is stored encrypted under the KEK, bound to this Bunch's id, so the
    // encrypted key cannot be moved into another header.
    t["chiave"] = aBase64Url(cifra(kek, chiaveBunch, legameChiaveBunch(id)));
    // The identity comes from the same KEK, so the same password and header give the same signing
    // and box keys on any device.
    Identita identita = identitaDaKek(kek);
    // The KEK is no longer needed once the Bunch key is encrypted and the identity derived.
    kek.azzera();

    // Write-once: if another creator wrote a header between the check above and now, this one
    // fails instead of overwriting it.
    const bool scritto = co_await luogo->scriviSeNonEsiste(percorsoTestata(), testataInByte(t));
    if (!scritto) throw ErroreCassaforte("Un altro Bunch è stato creato qui nel frattempo.");

    co_return std::unique_ptr<Cassaforte>(
        new Cassaforte(std::move(t), std::move(luogo), std::move(chiaveBunch), std::move(identita),
                       std::move(opzioni.dispositivo), orario, false));
}

Sblocco Cassaforte::sbloccaDaKek(const TestataBunch& testata, VistaByte kek) {
    Sblocco s;
    try {
        s.chiave = apriChiaveBunch(testata, kek);
    } catch (const ErroreCifratura&) {
        // Any decryption failure becomes the wrong-password message; apri relies on that exact
        // text to try the invited path.
        throw ErroreCassaforte(std::string(kPasswordSbagliata));
    }
    s.identita = identitaDaKek(kek);
    return s;
}

namespace {

// The derivations themselves, once a costly header was allowed.
QCoro::Task<Sblocco> sbloccaConsentito(const TestataBunch& testata, const BufferSicuro& password) {
    // Headers asking for less than the minimum are refused, so a header cannot be set to
    // parameters weaker than kKdfMinimo.
    const ParametriKdf p = parametriKdf(testata);
    if (p.ops < kKdfMinimo.ops || p.mem < kKdfMinimo.mem) {
        throw ErroreCassaforte("Parametri della testata non accettabili.");
    }
    const std::vector<BufferSicuro> forme = formeDa(password);
    // Forms are tried in order; a wrong KEK moves on to the next form, and only the last form's
    // failure is passed up.
    for (std::size_t i = 0; i < forme.size(); ++i) {
        BufferSicuro kek = co_await derivaSuPool(forme[i], saleDi(testata), p);
        try {
            Sblocco s = Cassaforte::sbloccaDaKek(testata, kek);
            co_return s;
        } catch (const ErroreCassaforte&) {
            // A Bunch from a version that did not normalise opens with the typed form.
            if (i + 1 == forme.size()) throw;
        }
    }
    // Reached only when formeDa gives no forms.
    throw ErroreCassaforte(std::string(Cassaforte::kPasswordSbagliata));
}

}  // namespace

QCoro::Task<BufferSicuro> Cassaforte::kekDa(const TestataBunch& testata,
                                            const BufferSicuro& password,
                                            ConfermaKdfAlto conferma) {
    const ParametriKdf p = parametriKdf(testata);
    // Held until the coroutine ends, so the process's one costly turn covers every form tried.
    const TurnoKdf turno = co_await turnoKdf(p, conferma);
    for (const BufferSicuro& forma : formeDa(password)) {
        // The KEK of the first form that opens the Bunch key is returned; each other form costs a
        // full Argon2id run.
        BufferSicuro kek = co_await derivaSuPool(forma, saleDi(testata), p);
        try {
            const Sblocco prova = sbloccaDaKek(testata, kek);
        } catch (const ErroreCassaforte&) {
            continue;
        }
        co_return kek;
    }
    throw ErroreCassaforte(std::string(kPasswordSbagliata));
}

QCoro::Task<Sblocco> Cassaforte::sbloccaCompleto(const TestataBunch& testata,
                                                 const BufferSicuro& password,
                                                 ConfermaKdfAlto conferma) {
    const ParametriKdf p = parametriKdf(testata);
    // The turn is taken here because sbloccaConsentito itself never asks.
    const TurnoKdf turno = co_await turnoKdf(p, conferma);
    Sblocco s = co_await sbloccaConsentito(testata, password);
    co_return s;
}

QCoro::Task<BufferSicuro> Cassaforte::sblocca(const TestataBunch& testata,
                                              const BufferSicuro& password,
                                              ConfermaKdfAlto conferma) {
    Sblocco s = co_await sbloccaCompleto(testata, password, std::move(conferma));
    co_return std::move(s.chiave);
}

QCoro::Task<std::vector<std::pair<std::string, BloccoAccesso>>> Cassaforte::leggiBlocchiAccesso(
    Luogo& luogo, std::string idBunch) {
    // Unlike leggiAccessi, every block is parsed here and only the valid ones of idBunch are kept,
    // with their names.
    std::vector<std::pair<std::string, BloccoAccesso>> letti;
    try {
        for (std::string& nome : co_await luogo.elenca(std::string(blocchi::kAccessi))) {
            std::optional<Byte> dati;
            try {
                dati = co_await luogo.leggi(percorsoBlocco(blocchi::kAccessi, nome));
            } catch (const Errore&) {
                continue;
            }
            if (!dati) continue;
            if (auto b = leggiBloccoAccesso(nome, *dati, idBunch))
                letti.emplace_back(std::move(nome), std::move(*b));
        }
    } catch (const Errore&) {
        // A folder that cannot be listed holds no block for this opening.
    }
    co_return letti;
}

QCoro::Task<std::vector<CandidatoInvitato>> Cassaforte::sbloccaCandidati(
    Luogo& luogo, const TestataBunch& testata, const BufferSicuro& password,
    const std::vector<std::string>& accessiNoti) {
    // Blocks are grouped by KDF parameters, so each group costs one Argon2id run with its own
    // salt, ops and mem.
    std::vector<std::pair<std::string, BloccoAccesso>> letti =
        co_await leggiBlocchiAccesso(luogo, testata.at("id").get<std::string>());
    for (const GruppoAccessi& g : gruppiPerChiave(blocchiInvitati(std::move(letti), accessiNoti))) {
        const BufferSicuro kek = co_await derivaSuPool(
            password, daBase64Url(g.sale),
            ParametriKdf{static_cast<std::int64_t>(g.ops), static_cast<std::int64_t>(g.mem)});
        const Identita identita = identitaDaKek(kek);
        std::vector<CandidatoInvitato> candidati = candidatiDi(g.blocchi, identita);
        // The first group whose derived identity opens any block wins; the remaining groups are
        // never derived.
        if (!candidati.empty()) co_return candidati;
    }
    co_return std::vector<CandidatoInvitato>{};
}

QCoro::Task<std::unique_ptr<Cassaforte>> Cassaforte::apri(std::shared_ptr<Luogo> luogo,
                                                          const BufferSicuro& password,
                                                          std::string dispositivo,
                                                          OpzioniApri opzioni) {
    std::optional<TestataBunch> testata = co_await leggiTestata(*luogo);
    // No header is the only case that fails before any key work.
    if (!testata) throw ErroreCassaforte("In questo luogo non c'è un Bunch tovrin.");

    // Asked before anything else is read: a costly header refused costs nothing more.
    const ParametriKdf kdf = parametriKdf(*testata);
    // Held for the whole opening, including the reading that overlaps the derivation below.
    const TurnoKdf turno = co_await turnoKdf(kdf, opzioni.confermaKdfAlto);

    // The segments are read while Argon2id runs; a failure to read them is told only after
    // the password proved right, as when they are read after it.
    QCoro::Task<Sblocco> sblocco = sbloccaConsentito(*testata, password);
    std::vector<SegmentoLetto> letti;
    std::vector<std::pair<std::string, Byte>> accessi;
    // A read error is kept, not thrown: it is reported only after the password is known to be
    // right, so a failing place does not reveal anything about the password.
    std::exception_ptr erroreLettura;
    try {
        letti = co_await leggiSegmenti(*luogo, {});
        // Right after the segments: a container answers this listing from the same reading.
        accessi = co_await leggiAccessi(*luogo, {});
    } catch (...) {
        erroreLettura = std::current_exception();
    }

    std::optional<Sblocco> aperto;
    try {
        Sblocco s = co_await std::move(sblocco);
        aperto.emplace(std::move(s));
    } catch (const ErroreCassaforte& e) {
        // Only the exact wrong-password text leads to the invited path; any other failure, such as
        // refused parameters, is passed up.
        if (std::string_view(e.what()) != kPasswordSbagliata) throw;
    }
    if (!aperto) {
        std::vector<CandidatoInvitato> candidati =
            co_await sbloccaCandidati(*luogo, *testata, password, opzioni.accessiNoti);
        // Neither the header nor any access block opens: reported as a plain wrong password.
        if (candidati.empty()) throw ErroreCassaforte(std::string(kPasswordSbagliata));
        std::optional<GiaLetto> letto;
        // Segments and access blocks are handed over only when reading them succeeded; otherwise
        // each candidate reloads the place itself.
        if (!erroreLettura) letto = GiaLetto{std::move(letti), std::move(accessi)};
        co_return co_await apriComeInvitato(std::move(*testata), std::move(luogo),
                                            std::move(candidati), std::move(dispositivo),
                                            std::move(opzioni), std::move(letto));
    }
    // The founder path reports the kept read error now that the password has opened the header.
    if (erroreLettura) std::rethrow_exception(erroreLettura);

    std::unique_ptr<Cassaforte> c(
        new Cassaforte(std::move(*testata), std::move(luogo), std::move(aperto->chiave),
                       std::move(aperto->identita), std::move(dispositivo),
                       orarioDa(opzioni.orario), opzioni.conUtenti));
    for (auto& s : letti)
        c->segmenti_->aggiungi(std::move(s));
    letti.clear();
    // Keys of later epochs reach the founder too, in access blocks.
    c->accogliAccessi(std::move(accessi));
    // What was read while Argon2id ran is as fresh as a reading now: reading the place again
    // would cost a second pass over every block.
    c->segmenti_->elabora();
    co_return c;
}

// Read-outs.

void Cassaforte::controllaAperta() const {
    // Called first by read-outs, reads and writes; after chiudi every such call throws.
    if (chiusa_) throw ErroreCassaforte(std::string(kChiuso));
}

const TestataBunch& Cassaforte::testata() const {
    controllaAperta();
    return testata_;
}

std::string Cassaforte::radiceFiducia() const {
    controllaAperta();
    return radice_;
}

bool Cassaforte::apertaConRecupero() const {
    controllaAperta();
    // True only while a recovery key is held; azzeraChiavi empties it.
    return !kekRecupero_.empty();
}

bool Cassaforte::utentiAttivi() {
    controllaAperta();
    return regole_->utentiAttivi(*segmenti_);
}

bool Cassaforte::multiutente() {
    controllaAperta();
    return regole_->multiutente(*segmenti_);
}

std::string Cassaforte::io() const {
    controllaAperta();
    return idUtente_;
}

std::uint64_t Cassaforte::epoca() {
    controllaAperta();
    return regole_->epoca(*segmenti_);
}

std::size_t Cassaforte::loginNascosti() const {
    controllaAperta();
    return segmenti_->loginNascosti();
}

const std::map<std::string, std::string, std::less<>>& Cassaforte::scartati() const {
    controllaAperta();
    return segmenti_->scartati();
}

const std::map<std::string, std::string, std::less<>>& Cassaforte::inSospeso() const {
    controllaAperta();
    return segmenti_->inSospeso();
}

const std::set<std::string>& Cassaforte::illeggibili() const {
    controllaAperta();
    return segmenti_->illeggibili();
}

std::string Cassaforte::improntaFondatore() const {
    controllaAperta();
    // A vault without a root has no fingerprint to show.
    return radice_.empty() ? std::string() : improntaChiave(radice_);
}

std::size_t Cassaforte::numeroSegmenti() const {
    controllaAperta();
    return segmenti_->numeroSegmenti();
}

Luogo& Cassaforte::luogo() const {
    controllaAperta();
    return *luogo_;
}

// Reading.

QCoro::Task<EsitoElaborazione> Cassaforte::ricarica() {
    controllaAperta();
    Segmenti* s = segmenti_.get();
    // The check used to skip segments already taken in; it captures the engine pointer, which
    // stays valid while this vault exists.
    std::function<bool(std::string_view)> noto = [s](std::string_view nome) {
        return s->noto(nome);
    };
    // The engine may move the Bunch to another replica while this one is read: the place
    // being read stays alive until the reading ends.
    const std::shared_ptr<Luogo> luogo = luogo_;
    std::vector<SegmentoLetto> letti = co_await leggiSegmenti(*luogo, std::move(noto));
    // Closed while the place was read: what was read belongs to no one.
    controllaAperta();
    for (auto& l : letti)
        segmenti_->aggiungi(std::move(l));
    // Access blocks are read after the segments, so keys from new epochs are in the ring before
    // elabora runs.
    co_await caricaAccessi();
    controllaAperta();
    co_return segmenti_->elabora();
}

const std::vector<VoceElenco>& Cassaforte::elenco(bool eliminati) {
    controllaAperta();
    return segmenti_->elenco(eliminati);
}

std::vector<Versione> Cassaforte::versioni(std::string_view rec) {
    controllaAperta();
    return segmenti_->versioni(rec);
}

std::vector<VoceStoria> Cassaforte::storiaAttributo(std::string_view rec,
                                                    std::string_view attributo) {
    controllaAperta();
    return segmenti_->storiaAttributo(rec, attributo);
}

std::vector<CambiVersione> Cassaforte::attributiCambiati(std::string_view rec) {
    controllaAperta();
    return segmenti_->attributiCambiati(rec);
}

std::shared_ptr<const Testata> Cassaforte::testataLogin(std::string_view rec,
                                                        std::optional<std::string_view> idOp) {
    controllaAperta();
    return segmenti_->testataLogin(rec, idOp);
}

std::optional<Corpo> Cassaforte::corpo(std::string_view rec, std::optional<std::string_view> idOp) {
    controllaAperta();
    return segmenti_->corpo(rec, idOp);
}

std::optional<std::string> Cassaforte::trovaCodice(std::string_view codice) {
    controllaAperta();
    return segmenti_->trovaCodice(codice);
}

std::set<std::string> Cassaforte::codici() {
    controllaAperta();
    return segmenti_->codici();
}

nlohmann::ordered_json Cassaforte::mappa(std::string_view nome) {
    controllaAperta();
    return segmenti_->mappa(nome);
}

// Writing.

std::optional<AccessoLogin> Cassaforte::accessoAttuale(std::string_view rec) {
    // The current version's access list, or nothing for an unknown record or a list leggiAccesso
    // rejects.
    const auto stato = segmenti_->stato(rec);
    if (!stato) return std::nullopt;
    return leggiAccesso(stato->corrente->op.acl);
}

bool Cassaforte::sigillaNuovi() {
    controllaAperta();
    // New logins become private only when a box key is present to seal login keys and the Bunch
    // has more than one user.
    return identita_ && !identita_->box.privata.empty() && multiutente();
}

bool Cassaforte::puoModificare(std::string_view rec) {
    controllaAperta();
    // Whether the record is a private one is decided from its name by proprietarioRec.
    const bool privato = proprietarioRec(rec).has_value();
    // For example, a shared login with users off, or any unknown record (a new login), is
    // editable; a shared login with users on needs the administer permission; a private login
    // needs ownership or a "modifica" entry, and an unreadable list gives false.
    if (!privato && !regole_->utentiAttivi(*segmenti_)) return true;
    if (!segmenti_->stato(rec)) return true;
    if (!privato) return mieiPermessi().amministra;
    const std::optional<AccessoLogin> accesso = accessoAttuale(rec);
    if (!accesso) return false;
    if (accesso->proprietario == idUtente_) return true;
    const auto mio = accesso->accesso.find(idUtente_);
    return mio != accesso->accesso.end() && mio->second == AccessoLogin::kModifica;
}

ChiLoVede Cassaforte::chiLoVede(std::string_view rec) {
    controllaAperta();
    // Falls back to the id when the register has no name for it.
    const auto nomeDi = [&](std::string_view id) {
        const Utente* u = regole_->utente(id, *segmenti_);
        return u && !u->nome.empty() ? u->nome : std::string(id);
    };
    ChiLoVede chi;
    const std::optional<AccessoLogin> accesso =
        proprietarioRec(rec) ? accessoAttuale(rec) : std::nullopt;
    // Shared logins, and private ones whose list cannot be read, are shown as owned by the
    // founder; "tutti" means anyone who may edit shared logins.
    if (!accesso) {
        chi.proprietario = std::string(kFondatore);
        const Utente* f = regole_->utente(kFondatore, *segmenti_);
        chi.nomeProprietario = f ? f->nome : std::string();
        chi.mio = idUtente_ == kFondatore;
        chi.posso = puoModificare(rec) ? "tutti" : "lettura";
        return chi;
    }
    chi.privato = true;
    chi.proprietario = accesso->proprietario;
    chi.nomeProprietario = nomeDi(accesso->proprietario);
    for (const auto& [id, livello] : accesso->accesso) {
        const Utente* u = regole_->utente(id, *segmenti_);
        // tolto marks a reader who was revoked or left but is still in the list.
        chi.accesso.push_back({id, nomeDi(id), livello, u && (u->revocato || u->uscito)});
    }
    chi.mio = accesso->proprietario == idUtente_;
    const auto mio = accesso->accesso.find(idUtente_);
    // Owner first, then "modifica" from the list, and "lettura" for anyone else, including users
    // not listed.
    chi.posso = chi.mio ? "proprietario"
                : mio != accesso->accesso.end() && mio->second == AccessoLogin::kModifica
                    ? "modifica"
                    : "lettura";
    return chi;
}

Operazione Cassaforte::opCondividi(std::string_view rec, std::map<std::string, std::string> nuovo,
                                   bool nuovaChiave) {
    // Only a private login with a readable list can be shared, and only its owner may change the
    // list.
    const std::optional<AccessoLogin> attuale =
        proprietarioRec(rec) ? accessoAttuale(rec) : std::nullopt;
    if (!attuale) {
        throw ErroreCassaforte(
            "Questo login è di tutto il Bunch: rendilo privato prima di condividerlo.");
    }
    if (attuale->proprietario != idUtente_)
        throw ErroreCassaforte("Solo il proprietario decide chi vede questo login.");
    // The new list is built from scratch: the owner is never listed as a reader, and any missing
    // entry loses access.
    AccessoLogin accesso{idUtente_, {}};
    for (auto& [id, livello] : nuovo) {
        if (id == idUtente_) continue;
        const Utente* u = regole_->utente(id, *segmenti_);
        // Every reader must be a current user; one unknown, revoked or left id refuses the whole
        // change.
        if (!u || u->revocato || u->uscito)
            throw ErroreCassaforte("Puoi condividere solo con utenti del Bunch.");
        if (livello != AccessoLogin::kLettura && livello != AccessoLogin::kModifica)
            throw ErroreCassaforte("Accesso non valido.");
        accesso.accesso.emplace(id, std::move(livello));
    }
    // Someone dropped must not read what comes next.
    for (const auto& [id, livello] : attuale->accesso)
        nuovaChiave = nuovaChiave || !accesso.accesso.contains(id);
    // The current header and body are written again unchanged; only the access list and possibly
    // the key differ.
    const ContenutoGrezzo c = segmenti_->contenutoAttuale(rec);
    return segmenti_->preparaOp(std::string(rec), *c.testata, c.corpo, {},
                                {.nuovaChiave = nuovaChiave, .accesso = std::move(accesso)});
}

QCoro::Task<BloccoNominato> Cassaforte::condividi(std::string rec,
                                                  std::map<std::string, std::string> accesso) {
    controllaAperta();
    std::vector<Operazione> ops;
    ops.push_back(opCondividi(rec, std::move(accesso)));
    co_return co_await scriviOperazioni(std::move(ops));
}

std::vector<Cassaforte::LoginMio> Cassaforte::loginMiei() {
    controllaAperta();
    std::vector<LoginMio> miei;
    std::vector<std::string> recs;
    // Records are collected first and read after, so the listing is not used while headers and
    // bodies are read.
    for (const VoceElenco& riga : segmenti_->elenco()) {
        if (riga.eliminato || !proprietarioRec(riga.rec)) continue;
        const std::optional<AccessoLogin> accesso = accessoAttuale(riga.rec);
        if (accesso && accesso->proprietario == idUtente_) recs.push_back(riga.rec);
    }
    for (std::string& rec : recs) {
        const auto testata = segmenti_->testataLogin(rec);
        std::optional<Corpo> corpo = segmenti_->corpo(rec);
        // A login whose header or body cannot be read is left out.
        if (!testata || !corpo) continue;
        miei.push_back({std::move(rec), *testata, std::move(*corpo)});
    }
    return miei;
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::esci() {
    controllaAperta();
    // Only invited users leave; the founder's identity is the trust root.
    if (idUtente_ == kFondatore)
        throw ErroreCassaforte("Il fondatore non esce dal suo Bunch: può cancellarlo.");
    const Firmatario io = firmatarioRichiesto();
    std::vector<Operazione> ops;
    // Every private login this user owns is deleted in the same segment as the exit entry.
    for (const LoginMio& mio : loginMiei())
        ops.push_back(segmenti_->opElimina(mio.rec));
    std::vector<std::string> firmati;
    // The exit entry lists the segments this user signed.
    for (const auto& [nome, meta] : segmenti_->metaSegmenti())
        if (meta.firmato && meta.autore == idUtente_) firmati.push_back(nome);
    VoceUtenti uscita =
        voceUscita(id_, isoDaMs(orario_->adessoMs()), std::move(firmati), firmaDi(io));
    nlohmann::ordered_json voci = nlohmann::ordered_json::object();
    voci[uscita.chiave] = std::move(uscita.valore);
    ops.push_back(segmenti_->opMappa(mappe::kUtenti, voci));
    std::vector<BloccoNominato> scritti;
    scritti.push_back(co_await scriviOperazioni(std::move(ops)));
    co_return scritti;
}

QCoro::Task<EsitoRendiPrivati> Cassaforte::rendiPrivati() {
    controllaAperta();
    if (idUtente_ != kFondatore)
        throw ErroreCassaforte("Solo il fondatore rende privati i login di tutti.");
    if (!utentiAttivi()) throw ErroreCassaforte("Prima attiva gli utenti.");
    std::vector<Operazione> ops;
    EsitoRendiPrivati esito;
    std::vector<std::string> daRendere;
    // Every live shared login is copied into a new private record owned by the founder and the
    // shared one is deleted, both in a single segment.
    for (const VoceElenco& riga : segmenti_->elenco()) {
        if (!riga.eliminato && !proprietarioRec(riga.rec)) daRendere.push_back(riga.rec);
    }
    for (const std::string& rec : daRendere) {
        const ContenutoGrezzo c = segmenti_->contenutoAttuale(rec);
        ops.push_back(segmenti_->preparaOp(recPrivato(idUtente_), *c.testata, c.corpo, {},
                                           {.accesso = AccessoLogin{idUtente_, {}}}));
        ops.push_back(segmenti_->opElimina(rec));
        ++esito.resi;
    }
    // Nothing to convert: nothing is written and esito keeps no segment.
    if (ops.empty()) co_return esito;
    esito.segmento = co_await scriviOperazioni(std::move(ops));
    co_return esito;
}

Firmatario Cassaforte::firmatarioRichiesto() {
    // No signing private key (for example, after the keys were wiped) means nothing can be signed.
    std::optional<Firmatario> io = firmatario();
    if (!io) throw ErroreCassaforte("Identità non disponibile: riapri il Bunch con la password.");
    return *io;
}

FirmatarioVoce Cassaforte::firmaDi(const Firmatario& io) {
    // The private key is passed as a view into io, valid only while io lives.
    return {io.autore, io.chiavePubblica, io.chiavePrivata.vista()};
}

std::optional<Firmatario> Cassaforte::firmatario() {
    if (!identita_ || identita_->firma.privata.empty()) return std::nullopt;
    return Firmatario{idUtente_, aBase64Url(identita_->firma.pubblica), identita_->firma.privata};
}

ChiaviPerEpoca Cassaforte::mappaChiavi() const {
    ChiaviPerEpoca chiavi;
    // Only trusted keys of the ring are handed on, grouped by epoch and without byte-identical
    // duplicates.
    for (const auto& c : segmenti_->anello().chiavi()) {
        if (!c.fidata) continue;
        auto& elenco = chiavi[c.epoca];
        const bool gia = std::any_of(elenco.begin(), elenco.end(),
                                     [&](VistaByte k) { return stessiByte(k, c.k); });
        if (!gia) elenco.push_back(c.k);
    }
    // The founder always passes on the Bunch key as epoch 0, even if the ring holds no trusted key
    // for it.
    if (idUtente_ == "fondatore" && !chiavi.contains(0)) chiavi[0].push_back(chiave_);
    return chiavi;
}

const StatoUtenti& Cassaforte::statoUtenti() {
    controllaAperta();
    return regole_->stato(*segmenti_);
}

std::vector<Utente> Cassaforte::utenti() {
    return statoUtenti().utenti;
}

Permessi Cassaforte::mieiPermessi() {
    controllaAperta();
    // The founder has every permission; an unknown, revoked or departed user has none.
    if (idUtente_ == "fondatore") return {true, true};
    const Utente* u = regole_->utente(idUtente_, *segmenti_);
    if (!u || u->revocato || u->uscito) return {};
    return u->permessi;
}

// Entries of the users register, in one segment signed by their writer, written and taken in.
QCoro::Task<BloccoNominato> Cassaforte::scriviRegistro(nlohmann::ordered_json voci,
                                                       const Firmatario& io) {
    BloccoNominato segmento =
        segmenti_->preparaSegmento({segmenti_->opMappa(mappe::kUtenti, voci)}, &io);
    const std::shared_ptr<Luogo> luogo = luogo_;
    // The segment's name comes from its content, so an existing file with this name already holds
    // these bytes.
    co_await luogo->scriviSeNonEsiste(segmento.nome, Byte(segmento.dati));
    // Taken in by this engine unless the vault was closed while it was written.
    if (!chiusa_) segmenti_->accogliProprio(segmento);
    co_return segmento;
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::attivaUtenti(std::string nome) {
    controllaAperta();
    // The signer check comes first, so even a call that would do nothing fails without an
    // identity.
    const Firmatario io = firmatarioRichiesto();
    // Already active: nothing to write, so calling it twice is harmless.
    if (utentiAttivi()) co_return std::vector<BloccoNominato>{};
    if (idUtente_ != "fondatore") throw ErroreCassaforte("Solo il fondatore attiva gli utenti.");
    const std::string ora = isoDaMs(orario_->adessoMs());
    // The founder's register entry carries their name and box public key, which later access
    // blocks are sealed to.
    VoceUtenti voce =
        voceFondatore(id_, ora, nome, aBase64Url(identita_->box.pubblica), firmaDi(io));
    nlohmann::ordered_json voci = nlohmann::ordered_json::object();
    voci[voce.chiave] = std::move(voce.valore);
    // Signed even though users are not on yet: from this segment on, every one is.
    std::vector<BloccoNominato> scritti;
    scritti.push_back(co_await scriviRegistro(std::move(voci), io));
    co_return scritti;
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::approva(std::string codice,
                                                             std::string impronta,
                                                             Permessi permessi) {
    controllaAperta();
    Richiesta richiesta;
    try {
        // The code holds the request; a register error is passed up as a vault error with the same
        // text.
        richiesta = leggiRichiesta(codice);
    } catch (const ErroreUtenti& e) {
        throw ErroreCassaforte(e.what());
    }
    // The fingerprint the approver was told must match the request's signing key after
    // normalizzaImpronta, so a code from someone else is caught.
    if (normalizzaImpronta(impronta) != normalizzaImpronta(improntaChiave(richiesta.pubFirma))) {
        throw ErroreCassaforte(
            "L'impronta non corrisponde a quella della richiesta: non approvare (il codice "
            "potrebbe non essere della persona giusta).");
    }
    // Checked before activation so a missing identity writes nothing.
    firmatarioRichiesto();

    std::vector<BloccoNominato> scritti;
    // The first approval switches users on, with the founder named "Proprietario".
    if (!utentiAttivi()) {
        for (BloccoNominato& b : co_await attivaUtenti("Proprietario"))
            scritti.push_back(std::move(b));
    }
    const Permessi miei = mieiPermessi();
    if (!miei.invita && !miei.amministra)
        throw ErroreCassaforte("Non hai il permesso di invitare in questo Bunch.");
    // A non-administrator may not grant administering, nor inviting without having it.
    if (!miei.amministra && (permessi.amministra || (permessi.invita && !miei.invita)))
        throw ErroreCassaforte("Non puoi dare permessi che non hai.");

    const std::string id = idUtenteDi(richiesta.pubFirma);
    // An existing user matches by id or by signing key; a revoked or departed one needs a new
    // request.
    for (const Utente& u : statoUtenti().utenti) {
        if (u.id != id && u.chiave != richiesta.pubFirma) continue;
        if (u.revocato || u.uscito) {
            throw ErroreCassaforte(
                "Questa richiesta è di chi è già stato tolto (o è uscito): per rientrare serve "
                "una richiesta nuova.");
        }
        throw ErroreCassaforte("«" + u.nome + "» è già nel Bunch.");
    }

    const Firmatario io = firmatarioRichiesto();
    const FirmatarioVoce da = firmaDi(io);
    const std::string c = isoDaMs(orario_->adessoMs());
    nlohmann::ordered_json voci = nlohmann::ordered_json::object();
    // The first invitation also records, signed by the founder, the segments written before
    // signing began.
    if (!statoUtenti().prima) {
        if (idUtente_ != "fondatore") throw ErroreCassaforte("Il primo invito lo fa il fondatore.");
        VoceUtenti prima = vocePrima(id_, c, segmenti_->nonFirmati(), da);
        voci[prima.chiave] = std::move(prima.valore);
    }
    VoceUtenti voce = voceUtente(id_, c, richiesta, permessi, da);
    voci[voce.chiave] = std::move(voce.valore);

    // The person's access block, with every key they need to read the Bunch.
    BloccoNominato blocco = creaBloccoAccesso(
        id_,
        {id, richiesta.pubBox, richiesta.pubFirma, richiesta.sale,
         static_cast<std::uint64_t>(richiesta.ops), static_cast<std::uint64_t>(richiesta.mem)},
        mappaChiavi(), radice_, firmaDi(io));
    const std::shared_ptr<Luogo> luogo = luogo_;
    co_await luogo->scriviSeNonEsiste(blocco.nome, Byte(blocco.dati));
    scritti.push_back(std::move(blocco));

    scritti.push_back(co_await scriviRegistro(std::move(voci), io));
    co_return scritti;
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::cambiaPermessi(std::string id,
                                                                    Permessi permessi) {
    controllaAperta();
    const Firmatario io = firmatarioRichiesto();
    if (!mieiPermessi().amministra)
        throw ErroreCassaforte("Solo chi amministra cambia i permessi.");
    // Editable users are active non-founders whose entry holds the salt and request signature
    // needed to rebuild it with richiestaDi.
    const auto modificabile = [](const Utente& u) {
        return !u.fondatore && !u.revocato && !u.uscito && !u.sale.empty() &&
               !u.firmaRichiesta.empty();
    };
    const std::vector<Utente> tutti = utenti();
    const auto chi = std::find_if(tutti.begin(), tutti.end(),
                                  [&](const Utente& u) { return u.id == id && modificabile(u); });
    if (chi == tutti.end()) throw ErroreCassaforte("Utente non trovato (o non modificabile).");

    const FirmatarioVoce da = firmaDi(io);
    const std::string t = isoDaMs(orario_->adessoMs());
    nlohmann::ordered_json voci = nlohmann::ordered_json::object();
    VoceUtenti voce = voceUtente(id_, t, richiestaDi(*chi), permessi, da);
    voci[voce.chiave] = std::move(voce.valore);
    // For example, an inviter who loses the invite permission has each user they invited
    // re-entered with the same permissions, now signed by this writer; everything goes in one
    // register segment.
    const bool toltoInvito = (chi->permessi.invita && !permessi.invita) ||
                             (chi->permessi.amministra && !permessi.amministra);
    if (toltoInvito) {
        for (const Utente& u : tutti) {
            if (u.da != id || !modificabile(u)) continue;
            VoceUtenti di = voceUtente(id_, t, richiestaDi(u), u.permessi, da);
            voci[di.chiave] = std::move(di.valore);
        }
    }
    std::vector<BloccoNominato> scritti;
    scritti.push_back(co_await scriviRegistro(std::move(voci), io));
    co_return scritti;
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::revoca(std::string id) {
    controllaAperta();
    firmatarioRichiesto();
    if (!mieiPermessi().amministra)
        throw ErroreCassaforte("Solo chi amministra può togliere un utente.");
    // Checks in order: the user exists, is not the founder, is not the caller, and is not already
    // revoked.
    const Utente* u = regole_->utente(id, *segmenti_);
    if (!u) throw ErroreCassaforte("Utente non trovato.");
    if (u->fondatore) throw ErroreCassaforte("Il fondatore non si può togliere.");
    if (u->id == idUtente_) throw ErroreCassaforte("Per lasciare il Bunch usa «Esci dal Bunch».");
    if (u->revocato) throw ErroreCassaforte("«" + u->nome + "» è già stato tolto.");
    co_return co_await nuovaEpoca(std::move(id));
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::nuovaEpoca(std::string id) {
    const Firmatario io = firmatarioRichiesto();
    const FirmatarioVoce da = firmaDi(io);
    // A fresh random key for the next epoch, e.g. epoch 2 while the register is at 1.
    const std::uint64_t epoca = regole_->epoca(*segmenti_) + 1;
    const BufferSicuro chiave = BufferSicuro::casuale(kLunghezzaChiave);
    const std::string t = isoDaMs(orario_->adessoMs());
    const std::vector<Utente> tutti = utenti();

    // What the removed user wrote and let in before stays.
    std::vector<std::string> suoi;
    for (const auto& [nome, meta] : segmenti_->metaSegmenti())
        if (meta.firmato && meta.autore == id) suoi.push_back(nome);
    std::vector<std::string> tenute;
    // Entries of users the removed one had let in are kept by their entry fingerprint, so those
    // users stay.
    for (const Utente& u : tutti)
        if (!u.fondatore && u.da == id && !u.improntaVoce.empty()) tenute.push_back(u.improntaVoce);
    VoceUtenti revoca = voceRevoca(id_, t, id, epoca, std::move(suoi), std::move(tenute), da);

    // Every key read so far, and the new one, for everyone who stays.
    ChiaviPerEpoca chiavi = mappaChiavi();
    chiavi[epoca] = {chiave.vista()};
    const ParametriKdf kdf = parametriKdf(testata_);
    const std::shared_ptr<Luogo> luogo = luogo_;
    std::vector<BloccoNominato> scritti;
    // Each remaining user gets a new access block; the founder's is keyed with the header's salt
    // and parameters, others with their request's.
    for (const Utente& u : tutti) {
        if (u.revocato || u.uscito || u.id == id) continue;
        const DestinatarioBlocco destinatario =
            u.fondatore ? DestinatarioBlocco{std::string(kFondatore),
                                             u.box,
                                             u.chiave,
                                             aBase64Url(saleDi(testata_)),
                                             static_cast<std::uint64_t>(kdf.ops),
                                             static_cast<std::uint64_t>(kdf.mem)}
                        : DestinatarioBlocco{u.id,
                                             u.box,
                                             u.chiave,
                                             u.sale,
                                             static_cast<std::uint64_t>(u.ops),
                                             static_cast<std::uint64_t>(u.mem)};
        BloccoNominato blocco = creaBloccoAccesso(id_, destinatario, chiavi, radice_, da);
        co_await luogo->scriviSeNonEsiste(blocco.nome, Byte(blocco.dati));
        scritti.push_back(std::move(blocco));
    }
    // Closed while blocks were written: stop before switching the key.
    controllaAperta();

    // From here this engine writes with the new key.
    regole_->scegli(epoca, chiave, segmenti_->anello());
    nlohmann::ordered_json voci = nlohmann::ordered_json::object();
    voci[revoca.chiave] = std::move(revoca.valore);
    std::vector<Operazione> ops;
    ops.push_back(segmenti_->opMappa(mappe::kUtenti, voci));
    // What the removed user could read gets a new key: the content they may have kept stays
    // theirs, the versions written from now on do not.
    for (const VoceElenco& riga : segmenti_->elenco()) {
        if (riga.eliminato) continue;
        // Every live shared login is re-encrypted with the new key.
        if (!proprietarioRec(riga.rec)) {
            ops.push_back(segmenti_->opRuota(riga.rec));
            continue;
        }
        std::optional<AccessoLogin> accesso = accessoAttuale(riga.rec);
        // Private logins are rotated only when this user owns them and the removed user was
        // listed; others are left as they are.
        if (!accesso || accesso->proprietario != idUtente_ || !accesso->accesso.contains(id))
            continue;
        accesso->accesso.erase(id);
        ops.push_back(segmenti_->opRuota(riga.rec, std::move(accesso)));
    }
    scritti.push_back(co_await scriviOperazioni(std::move(ops)));
    // Read back the access blocks just written, so this vault's own ring gets the new key by the
    // same path as everyone else's.
    co_await caricaAccessi();
    controllaAperta();
    segmenti_->elabora();
    co_return scritti;
}

std::vector<std::string> Cassaforte::amministratori() {
    controllaAperta();
    // The root comes first, then each active administrator's key once.
    std::vector<std::string> chiavi;
    if (!radice_.empty()) chiavi.push_back(radice_);
    for (const Utente& u : statoUtenti().utenti) {
        if (u.fondatore || u.revocato || u.uscito || !u.permessi.amministra) continue;
        if (std::find(chiavi.begin(), chiavi.end(), u.chiave) == chiavi.end())
            chiavi.push_back(u.chiave);
    }
    return chiavi;
}

std::map<std::string, std::string> Cassaforte::blocchiAccessoMiei() const {
    controllaAperta();
    return accessiMiei_;
}

QCoro::Task<std::optional<BloccoNominato>> Cassaforte::ruotaDopoRevoche() {
    controllaAperta();
    // Nothing to rotate without several users or a signing key.
    if (!multiutente() || !firmatario()) co_return std::nullopt;
    std::vector<Operazione> ops;
    try {
        std::vector<std::string> recs;
        for (const VoceElenco& riga : segmenti_->elenco()) {
            if (!riga.eliminato && proprietarioRec(riga.rec)) recs.push_back(riga.rec);
        }
        for (const std::string& rec : recs) {
            std::optional<AccessoLogin> accesso = accessoAttuale(rec);
            if (!accesso || accesso->proprietario != idUtente_) continue;
            const std::size_t prima = accesso->accesso.size();
            // Readers who are unknown, revoked or departed are removed; only lists that shrank are
            // rewritten.
            std::erase_if(accesso->accesso, [&](const auto& voce) {
                const Utente* u = regole_->utente(voce.first, *segmenti_);
                return !u || u->revocato || u->uscito;
            });
            if (accesso->accesso.size() != prima)
                ops.push_back(segmenti_->opRuota(rec, std::move(accesso)));
        }
    } catch (const Errore&) {
        // Any failure while preparing makes the whole pass do nothing.
        co_return std::nullopt;
    }
    co_return co_await scriviDaSolo(std::move(ops));
}

QCoro::Task<std::optional<BloccoNominato>> Cassaforte::scriviDaSolo(std::vector<Operazione> ops) {
    // Writes the operations and turns any error into nothing, so background passes never throw.
    if (ops.empty()) co_return std::nullopt;
    try {
        co_return co_await scriviOperazioni(std::move(ops));
    } catch (const Errore&) {
        co_return std::nullopt;
    }
}

std::vector<std::string> Cassaforte::segmentiTardivi() const {
    controllaAperta();
    return segmenti_->tardivi();
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::accogliTardivi() {
    controllaAperta();
    // Only the founder may admit late segments written unsigned after signing began.
    if (idUtente_ != kFondatore)
        throw ErroreCassaforte("Solo il fondatore accoglie le modifiche senza firma.");
    const Firmatario io = firmatarioRichiesto();
    std::vector<std::string> tardivi = segmenti_->tardivi();
    if (tardivi.empty()) co_return std::vector<BloccoNominato>{};
    VoceUtenti prima =
        vocePrima(id_, isoDaMs(orario_->adessoMs()), std::move(tardivi), firmaDi(io));
    nlohmann::ordered_json voci = nlohmann::ordered_json::object();
    voci[prima.chiave] = std::move(prima.valore);
    std::vector<BloccoNominato> scritti;
    scritti.push_back(co_await scriviRegistro(std::move(voci), io));
    // The list of before grew: the held segments count from this pass on.
    segmenti_->elabora();
    co_return scritti;
}

QCoro::Task<std::vector<BloccoNominato>> Cassaforte::fondiEpoche() {
    controllaAperta();
    // Needs a signing key, at least two users and administer permission; otherwise nothing is
    // written.
    if (!firmatario() || statoUtenti().utenti.size() < 2 || !mieiPermessi().amministra)
        co_return std::vector<BloccoNominato>{};
    const StatoUtenti& stato = statoUtenti();
    const std::uint64_t e = stato.epoca;
    // Only a current epoch of 1 or more, seen alike by the register and the rules, is considered.
    if (e < 1 || e != regole_->epoca(*segmenti_)) co_return std::vector<BloccoNominato>{};
    // Two or more keys committed for the same epoch: the epoch is redone with a new key.
    if (regole_->chiaviImpegnate(e, segmenti_->anello(), *segmenti_).size() < 2)
        co_return std::vector<BloccoNominato>{};
    std::optional<std::string> daTogliere;
    for (const Revoca& r : stato.revoche) {
        // The revocation for this epoch with the smallest id is repeated, so every engine that
        // sees the same register picks the same user.
        if (r.epoca == e && (!daTogliere || r.id < *daTogliere)) daTogliere = r.id;
    }
    if (!daTogliere) co_return std::vector<BloccoNominato>{};
    co_return co_await nuovaEpoca(*daTogliere);
}

QCoro::Task<BloccoNominato> Cassaforte::scriviOperazioni(std::vector<Operazione> ops) {
    // Once users are on every segment is signed by its writer.
    const std::optional<Firmatario> io =
        regole_->utentiAttivi(*segmenti_) ? firmatario() : std::nullopt;
    BloccoNominato segmento = segmenti_->preparaSegmento(ops, io ? &*io : nullptr);
    const std::shared_ptr<Luogo> luogo = luogo_;  // alive while written, as in ricarica
    const bool scritto = co_await luogo->scriviSeNonEsiste(segmento.nome, Byte(segmento.dati));
    // The name is the bytes' fingerprint: a block already there is this one.
    static_cast<void>(scritto);
    // Locked while it was written: the block is in the replica all the same, and the caller
    // still sends it to the others; only this closed state does not take it in.
    if (!chiusa_) segmenti_->accogliProprio(segmento);
    co_return segmento;
}

QCoro::Task<EsitoSalva> Cassaforte::salva(std::optional<std::string> rec, Testata testata,
                                          Corpo corpo, std::vector<std::string> unisce,
                                          std::optional<std::string> base) {
    std::vector<VoceSalvataggio> voci;
    voci.push_back(
        {std::move(rec), std::move(testata), std::move(corpo), std::move(unisce), std::move(base)});
    EsitoSalvaMolti salvati = co_await salvaMolti(std::move(voci));
    // One entry in, so salvaMolti returns exactly one record.
    co_return EsitoSalva{std::move(salvati.rec.front()), std::move(salvati.segmento)};
}

QCoro::Task<EsitoSalvaMolti> Cassaforte::salvaMolti(std::vector<VoceSalvataggio> voci) {
    controllaAperta();
    const std::string ora = isoDaMs(orario_->adessoMs());

    // Every code already in the Bunch with the records using it.
    std::map<std::string, std::vector<std::string>, std::less<>> perCodice;
    for (const auto& riga : segmenti_->elenco())
        perCodice[riga.testata->codice].push_back(riga.rec);
    // Codes taken earlier in this batch, with their record (empty for a new login).
    std::map<std::string, std::string, std::less<>> presi;

    std::vector<Login> preparati;
    preparati.reserve(voci.size());
    // Every entry is checked before any operation is built, so one failing entry throws before
    // anything is written.
    for (const VoceSalvataggio& voce : voci) {
        const std::string nome = nomeDaMostrare(voce.testata);
        if (voce.rec && !puoModificare(*voce.rec)) {
            throw ErroreCassaforte("«" + nome +
                                   "»: puoi solo leggerlo (chiedi il permesso di modifica a chi "
                                   "l'ha creato).");
        }
        std::shared_ptr<const Testata> testataPrima;
        std::optional<Corpo> corpoPrima;
        if (voce.rec) {
            // The version the editor started from; a deleted one being restored carries the
            // header and body of the write it deleted, which the restoring write must respect.
            std::optional<std::string_view> base;
            // A base is only looked up for a record that exists; a base that is not a write of
            // this record is refused.
            if (voce.base && segmenti_->trovaOp(*voce.rec)) {
                const OpAccolta* partenza = segmenti_->scritturaDi(*voce.rec, *voce.base);
                if (!partenza) {
                    throw ErroreCassaforte("«" + nome +
                                           "»: la versione di partenza non è in questo Bunch.");
                }
                base = partenza->op.id;
            }
            testataPrima = segmenti_->testataLogin(*voce.rec, base);
            corpoPrima = segmenti_->corpo(*voce.rec, base);
        }
        const Corpo* precedente = corpoPrima ? &*corpoPrima : nullptr;
        Login login;
        try {
            login = preparaSalvataggio(voce.testata, voce.corpo.copia(), testataPrima.get(),
                                       precedente, ora);
            validaLogin(login.testata, login.corpo, precedente);
        } catch (const ErroreLogin& e) {
            throw ErroreCassaforte("«" + nome + "»: " + e.what());
        }

        const std::string proprio = voce.rec.value_or(std::string());
        const std::string& codice = login.testata.codice;
        bool doppio = false;
        // A code is taken when another record uses it, when an earlier new login in this batch
        // took it (empty record), or when another save in progress is writing it; e.g. two new
        // logins both coded "x" fail on the second.
        if (const auto it = perCodice.find(codice); it != perCodice.end()) {
            doppio = std::any_of(it->second.begin(), it->second.end(),
                                 [&](const std::string& r) { return r != proprio; });
        }
        if (const auto it = presi.find(codice); it != presi.end()) {
            doppio = doppio || it->second.empty() || it->second != proprio;
        }
        if (const auto it = codiciInScrittura_.find(codice); it != codiciInScrittura_.end()) {
            doppio = doppio || it->second.empty() || it->second != proprio;
        }
        if (doppio)
            throw ErroreCassaforte("Il codice «" + codice + "» esiste già in questo Bunch.");
        presi.insert_or_assign(codice, proprio);
        preparati.push_back(std::move(login));
    }

    std::vector<Operazione> ops;
    ops.reserve(voci.size());
    for (std::size_t i = 0; i < voci.size(); ++i) {
        const VoceSalvataggio& voce = voci[i];
        std::optional<std::string> rec = voce.rec;
        OpzioniOp opzioni;
        // A private record keeps its current list, or falls back to owner-only when the list
        // cannot be read.
        if (rec && proprietarioRec(*rec)) {
            opzioni.accesso = accessoAttuale(*rec).value_or(AccessoLogin{idUtente_, {}});
        } else if (!rec && sigillaNuovi()) {
            rec = recPrivato(idUtente_);
            opzioni.accesso = AccessoLogin{idUtente_, {}};
        }
        Operazione op = segmenti_->preparaOp(rec, preparati[i].testata, preparati[i].corpo,
                                             voce.unisce, std::move(opzioni));
        // The editor's starting point, not whatever became current meanwhile: a concurrent
        // version stays beside this one as a version in conflict.
        if (voce.base && op.base) op.base = voce.base;
        ops.push_back(std::move(op));
    }
    std::vector<std::string> recs;
    recs.reserve(ops.size());
    for (const auto& op : ops)
        recs.push_back(op.rec);
    // The batch's codes are reserved in codiciInScrittura_ by prenotati for the rest of this call,
    // so a concurrent save checking at 1411 sees them.
    CodiciPrenotati prenotati(codiciInScrittura_);
    for (const auto& [codice, rec] : presi)
        prenotati.prendi(codice, rec);
    BloccoNominato segmento = co_await scriviOperazioni(std::move(ops));
    co_return EsitoSalvaMolti{std::move(recs), std::move(segmento)};
}

QCoro::Task<BloccoNominato> Cassaforte::elimina(std::string rec) {
    controllaAperta();
    // An unknown record cannot be deleted, unlike puoModificare, which allows unknown records.
    if (!segmenti_->stato(rec)) throw ErroreCassaforte("Login inesistente.");
    if (!puoModificare(rec)) {
        throw ErroreCassaforte("Puoi solo leggere questo login: non puoi eliminarlo.");
    }
    std::vector<Operazione> ops;
    ops.push_back(segmenti_->opElimina(rec));
    BloccoNominato segmento = co_await scriviOperazioni(std::move(ops));
    co_return segmento;
}

QCoro::Task<BloccoNominato> Cassaforte::scriviMappa(std::string nome, nlohmann::ordered_json voci) {
    controllaAperta();
    std::vector<Operazione> ops;
    ops.push_back(segmenti_->opMappa(nome, voci));
    BloccoNominato segmento = co_await scriviOperazioni(std::move(ops));
    co_return segmento;
}

// Place and closing.

void Cassaforte::cambiaLuogo(std::shared_ptr<Luogo> luogo) {
    controllaAperta();
    // Readings already running keep the old place through their own pointer copy.
    luogo_ = std::move(luogo);
}

void Cassaforte::azzeraChiavi() noexcept {
    // Safe to call more than once: each part is wiped if present, and the vault is marked closed
    // last.
    if (identita_) {
        identita_->firma.privata.azzera();
        identita_->box.privata.azzera();
    }
    kekRecupero_.azzera();
    chiave_.azzera();
    if (regole_) regole_->azzeraChiavi();
    if (segmenti_) segmenti_->azzeraChiavi();
    chiusa_ = true;
}

void Cassaforte::chiudi() noexcept {
    azzeraChiavi();
    // Closing also closes the engine after its keys are wiped.
    if (segmenti_) segmenti_->chiudi();
}

bool Cassaforte::chiaviAzzerate() const noexcept {
    const bool identitaVuota =
        !identita_ || (identita_->firma.privata.empty() && identita_->box.privata.empty());
    // True only once closed and with every key empty, including the engine's ring.
    return chiusa_ && chiave_.empty() && kekRecupero_.empty() && identitaVuota &&
           (!segmenti_ || segmenti_->anello().chiavi().empty());
}

}  // namespace tovrin
