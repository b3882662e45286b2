// Recovery keys: opening with a printed code instead of the password, and making one.

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <set>

#include "core/bunch/cassaforte.h"
#include "core/bunch/codice_recupero.h"
#include "core/bunch/derivazioni.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/logins/tempo.h"

namespace tovrin {

namespace {

// At most this many matching blocks are tried, each opened by work on the pool; any blocks beyond
// this are dropped after sorting.
constexpr std::size_t kBlocchiProvati = 16;

// What a work on the thread pool gave: its value, or its exception.
template <typename Risultato>
struct EsitoNelPool {
    // Empty when the work threw; errore is then set.
    std::optional<Risultato> valore;
    std::exception_ptr errore;
};

// Kept out of the coroutine: GCC 12 mishandles a lambda's init-captures of coroutine
// parameters, and so the works themselves are made by the plain functions below.
template <typename Risultato>
QFuture<std::shared_ptr<EsitoNelPool<Risultato>>> avviaNelPool(std::function<Risultato()> lavoro) {
    // Any exception is caught inside the pool work and returned with the result, so it reaches the
    // awaiting coroutine instead of being lost in the pool.
    return QtConcurrent::run([lavoro = std::move(lavoro)] {
        auto esito = std::make_shared<EsitoNelPool<Risultato>>();
        try {
            esito->valore.emplace(lavoro());
        } catch (...) {
            esito->errore = std::current_exception();
        }
        return esito;
    });
}

// Work with Argon2id in it, on the thread pool; its exception comes back with it.
template <typename Risultato>
QCoro::Task<Risultato> sulPool(std::function<Risultato()> lavoro) {
    // Resumes when the pool work finishes; the shared pointer keeps the result alive across the
    // resume.
    std::shared_ptr<EsitoNelPool<Risultato>> esito = co_await avviaNelPool(std::move(lavoro));
    // The work's own exception is raised again here, in the caller's coroutine.
    if (esito->errore) std::rethrow_exception(esito->errore);
    co_return std::move(*esito->valore);
}

std::function<std::optional<BufferSicuro>()> aprireBlocco(BloccoRecupero blocco,
                                                          std::shared_ptr<BufferSicuro> codice) {
    // The code is shared by pointer, so every block's work reads the same secure buffer.
    return [blocco = std::move(blocco), codice = std::move(codice)] {
        return apriBloccoRecupero(blocco, codice->testo());
    };
}

std::function<BloccoRecuperoNuovo()> farneUnBlocco(std::string idBunch,
                                                   std::shared_ptr<BufferSicuro> kek,
                                                   std::shared_ptr<BufferSicuro> codice,
                                                   std::string creata, ParametriKdf kdf,
                                                   std::optional<std::string> utente) {
    // Captures by value, so the work holds its own strings and keeps the shared buffers alive
    // until it ends.
    return [=] { return creaBloccoRecupero(idBunch, *kek, codice->testo(), creata, kdf, utente); };
}

// Whether the Bunch records a newer block as the holder's current one: the old block then
// opens nothing, even where a replica that was away brought it back.
bool ritirato(Cassaforte& c, const BloccoRecupero& b) {
    // The recovery map is keyed by holder, and the entry's blocco field names that holder's
    // current block.
    const nlohmann::ordered_json voci = c.mappa(mappe::kRecupero);
    const auto voce = voci.find(b.titolare());
    // A holder with no entry, or an entry whose blocco is not text, retires nothing.
    if (voce == voci.end()) return false;
    const auto attuale = voce->find("blocco");
    return attuale != voce->end() && attuale->is_string() &&
           attuale->get_ref<const std::string&>() != b.nome;
}

}  // namespace

// Lists and reads the recovery blocks in luogo, keeps those that leggiBloccoRecupero accepts for
// idBunch, and sorts them newest first.
QCoro::Task<std::vector<BloccoRecupero>> Cassaforte::recuperiIn(Luogo& luogo, std::string idBunch) {
    std::vector<BloccoRecupero> trovati;
    std::vector<std::string> nomi;
    try {
        nomi = co_await luogo.elenca(std::string(blocchi::kRecuperi));
    } catch (const Errore&) {
        co_return trovati;
    }
    for (const std::string& nome : nomi) {
        std::optional<Byte> byte;
        try {
            byte = co_await luogo.leggi(percorsoBlocco(blocchi::kRecuperi, nome));
        } catch (const Errore&) {
            // An unreadable block is skipped, and so is one that reads as absent.
            continue;
        }
        if (!byte) continue;
        if (auto b = leggiBloccoRecupero(nome, *byte, idBunch)) trovati.push_back(std::move(*b));
    }
    // Sorts by creata descending; the stable sort keeps listing order among equal ones.
    std::stable_sort(
        trovati.begin(), trovati.end(),
        [](const BloccoRecupero& a, const BloccoRecupero& b) { return a.creata > b.creata; });
    co_return trovati;
}

QCoro::Task<std::unique_ptr<Cassaforte>> Cassaforte::apriConRecupero(std::shared_ptr<Luogo> luogo,
                                                                     const BufferSicuro& codice,
                                                                     std::string dispositivo,
                                                                     OpzioniApri opzioni) {
    // A code whose check group fails is refused before anything is read.
    if (!codiceRecuperoValido(codice.testo())) {
        throw ErroreCassaforte(
            "Codice di recupero scritto male: controlla le lettere (il gruppo finale fa da "
            "controllo).");
    }
    std::optional<TestataBunch> testata = co_await leggiTestata(*luogo);
    if (!testata) throw ErroreCassaforte("In questo luogo non c'è un Bunch tovrin.");
    const std::string idBunch = testata->at("id").get<std::string>();
    // The normalized code is shared by pointer with every pool work that tries a block.
    const auto normale = std::make_shared<BufferSicuro>(normalizzaCodiceRecupero(codice.testo()));
    // The text after the first kCaratteriSegreti characters is matched against each block's
    // numero.
    const std::string numero(normale->testo().substr(kCaratteriSegreti));

    std::vector<BloccoRecupero> blocchi = co_await recuperiIn(*luogo, idBunch);
    std::erase_if(blocchi, [&](const BloccoRecupero& b) { return b.numero != numero; });
    // When a holder is given, that holder's blocks move to the front, keeping newest-first order
    // within each group.
    if (opzioni.titolareRecupero) {
        std::stable_partition(blocchi.begin(), blocchi.end(), [&](const BloccoRecupero& b) {
            return b.titolare() == *opzioni.titolareRecupero;
        });
    }
    // The cut comes after the partition, so the preferred holder's blocks are the ones kept and
    // tried first.
    if (blocchi.size() > kBlocchiProvati) blocchi.resize(kBlocchiProvati);

    // Read at most once, on the first invited user's block that needs it.
    std::optional<std::vector<std::pair<std::string, BloccoAccesso>>> accessi;
    // Set when a code opens a user's block but no access block of theirs is found, so that case
    // gets its own message instead of "wrong code".
    bool chiaveGiusta = false;
    for (const BloccoRecupero& b : blocchi) {
        std::optional<BufferSicuro> kek =
            co_await sulPool<std::optional<BufferSicuro>>(aprireBlocco(b, normale));
        // A block this code does not open is skipped.
        if (!kek) continue;
        // A block with no utente is the founder's, and its key unlocks the Bunch header directly.
        if (!b.utente) {
            std::optional<Sblocco> s;
            try {
                s.emplace(sbloccaDaKek(*testata, *kek));
            } catch (const ErroreCassaforte&) {
                continue;  // a block made before a password change
            }
            std::unique_ptr<Cassaforte> c(new Cassaforte(
                *testata, luogo, std::move(s->chiave), std::move(s->identita), dispositivo,
                opzioni.orario ? *opzioni.orario : orarioDiSistema(), opzioni.conUtenti));
            // The Bunch is loaded before the retirement check, because that check reads the
            // recovery map from it.
            co_await c->ricarica();
            // A block that is no longer its holder's current one is refused, and the Bunch just
            // opened is closed.
            if (ritirato(*c, b)) {
                c->chiudi();
                continue;
            }
            // The key is kept so that kekDiChiHaAperto and chiaviFondatore can use it in place of
            // the password.
            c->kekRecupero_ = std::move(*kek);
            co_return c;
        }
        const Identita identita = identitaDaKek(*kek);
        // The key must yield the identity whose id the block names; otherwise the block is
        // skipped.
        if (idUtenteDi(aBase64Url(identita.firma.pubblica)) != *b.utente) continue;
        if (!accessi) accessi = co_await leggiBlocchiAccesso(*luogo, idBunch);
        std::vector<CandidatoInvitato> candidati =
            candidatiDi(blocchiInvitati(*accessi, opzioni.accessiNoti), identita);
        if (candidati.empty()) {
            chiaveGiusta = true;
            continue;
        }
        // Opens as that invited user, followed by the same retirement check as for the founder.
        std::unique_ptr<Cassaforte> c = co_await apriComeInvitato(
            *testata, luogo, std::move(candidati), dispositivo, opzioni, std::nullopt);
        if (ritirato(*c, b)) {
            c->chiudi();
            continue;
        }
        c->kekRecupero_ = std::move(*kek);
        co_return c;
    }
    // Checked only after every block has been tried, so any block that opens returns first.
    if (chiaveGiusta) {
        throw ErroreCassaforte(
            "La chiave di recupero è giusta, ma in questa replica non c'è il tuo blocco "
            "d'accesso (non è ancora arrivato, o chi amministra ti ha tolto). Sincronizza e "
            "riprova.");
    }
    throw ErroreCassaforte(
        "Questa chiave di recupero non apre questo Bunch (forse è di un altro Bunch, o è stata "
        "sostituita da una più nuova, o la password è stata cambiata dopo averla stampata).");
}

std::string Cassaforte::titolareRecupero() const {
    controllaAperta();
    return idUtente_;
}

QCoro::Task<std::vector<std::string>> Cassaforte::mieiRecuperi() {
    controllaAperta();
    // Copies are taken before the suspension, and the loop uses them instead of the members.
    const std::shared_ptr<Luogo> luogo = luogo_;
    const std::string titolare = idUtente_;
    std::vector<std::string> nomi;
    // Keeps only the names of blocks held by whoever opened this Bunch, newest first.
    for (const BloccoRecupero& b : co_await recuperiIn(*luogo, id_)) {
        if (b.titolare() == titolare) nomi.push_back(b.nome);
    }
    co_return nomi;
}

QCoro::Task<std::set<std::string>> Cassaforte::recuperiRitiratiIn(Luogo& luogo) {
    controllaAperta();
    std::set<std::string> nomi;
    const std::vector<BloccoRecupero> blocchi = co_await recuperiIn(luogo, id_);
    // Checked again after the suspension, since the Bunch may have been closed meanwhile.
    controllaAperta();
    for (const BloccoRecupero& b : blocchi) {
        if (ritirato(*this, b)) nomi.insert(b.nome);
    }
    co_return nomi;
}

QCoro::Task<BufferSicuro> Cassaforte::kekDiChiHaAperto(const BufferSicuro* password) {
    controllaAperta();
    if (!password) {
        // Without a password, only a key kept from a recovery opening can serve. A copy is
        // returned so the kept key stays.
        if (!kekRecupero_.empty()) co_return kekRecupero_.copia();
        throw ErroreCassaforte("Serve la password.");
    }
    if (idUtente_ == kFondatore) {
        const TestataBunch testata = testata_;
        // The founder's key follows from the header and the password.
        co_return co_await kekDa(testata, *password);
    }
    // An invited user's password key follows from their own access block's salt.
    std::optional<BloccoAccesso> mio;
    if (identita_) {
        const std::string firma = aBase64Url(identita_->firma.pubblica);
        // Finds, among this user's access blocks, the one whose signing key matches the open
        // identity.
        for (const auto& [nome, dati] : accessiMiei_) {
            auto b = leggiBloccoAccesso(nome, daBase64Url(dati), id_);
            if (b && b->pubFirma == firma) {
                mio = std::move(b);
                break;
            }
        }
    }
    if (!mio) {
        throw ErroreCassaforte("Identità non disponibile: riapri il Bunch con la password.");
    }
    const Byte pubblica = identita_->firma.pubblica;
    // The KDF cost comes from that access block, so the key is derived with the settings it was
    // made with.
    const ParametriKdf kdf{static_cast<std::int64_t>(mio->ops),
                           static_cast<std::int64_t>(mio->mem)};
    // Each form of the password from formeDa is tried, and the first whose derived identity has
    // the same public signing key is returned.
    for (const BufferSicuro& forma : formeDa(*password)) {
        BufferSicuro kek = co_await derivaSuPool(forma, daBase64Url(mio->sale), kdf);
        if (identitaDaKek(kek).firma.pubblica == pubblica) co_return kek;
    }
    // No form of the password matched.
    throw ErroreCassaforte(std::string(kPasswordSbagliata));
}

QCoro::Task<RecuperoCreato> Cassaforte::creaRecupero(const BufferSicuro* password,
                                                     std::optional<ParametriKdf> parametri,
                                                     const BufferSicuro* codice) {
    controllaAperta();
    // The key is obtained first, so a wrong password fails before any block is made.
    const auto kek = std::make_shared<BufferSicuro>(co_await kekDiChiHaAperto(password));
    controllaAperta();
    // The holder's existing block names are listed before the new block is written, then returned
    // as vecchi.
    std::vector<std::string> vecchi = co_await mieiRecuperi();
    controllaAperta();
    // A given code is formatted and used; otherwise a new one is made.
    auto scelto = std::make_shared<BufferSicuro>(codice ? formattaCodice(codice->testo())
                                                        : nuovoCodiceRecupero());
    // The founder's block carries no utente, while an invited user's block carries their id, which
    // apriConRecupero checks against the opened identity.
    const std::optional<std::string> utente =
        idUtente_ == kFondatore ? std::nullopt : std::optional<std::string>(idUtente_);
    BloccoRecuperoNuovo nuovo = co_await sulPool<BloccoRecuperoNuovo>(farneUnBlocco(
        id_, kek, scelto, isoDaMs(orario_->adessoMs()), parametri.value_or(kKdfRecupero), utente));
    // The shared key is cleared once the block has been made.
    kek->azzera();
    controllaAperta();
    const std::shared_ptr<Luogo> luogo = luogo_;
    // Written only if absent, so an existing block with that name is left untouched.
    co_await luogo->scriviSeNonEsiste(nuovo.file.nome, Byte(nuovo.file.dati));
    controllaAperta();
    nlohmann::ordered_json voce;
    // The map entry points the holder at the new block, and ritirato then treats any older block
    // of theirs as retired.
    voce[idUtente_] = {{"t", isoDaMs(orario_->adessoMs())}, {"blocco", nuovo.file.nome}};
    std::vector<Operazione> ops;
    ops.push_back(segmenti_->opMappa(mappe::kRecupero, voce));
    // The entry is recorded as one operation, whose result is returned with the code, the block
    // and the old names.
    BloccoNominato registrato = co_await scriviOperazioni(std::move(ops));
    co_return RecuperoCreato{std::move(*scelto), std::move(nuovo.file), std::move(vecchi),
                             std::move(registrato)};
}

QCoro::Task<Sblocco> Cassaforte::chiaviFondatore(const BufferSicuro* password) {
    controllaAperta();
    const TestataBunch testata = testata_;
    // With a password, the full unlock is done from the header.
    if (password) co_return co_await sbloccaCompleto(testata, *password);
    // Without a password, only a founder who opened by recovery has a kept key to use.
    if (idUtente_ == kFondatore && !kekRecupero_.empty())
        co_return sbloccaDaKek(testata, kekRecupero_);
    throw ErroreCassaforte("Serve la password.");
}

}  // namespace tovrin
