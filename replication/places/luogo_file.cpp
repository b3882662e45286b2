/*
 * Keeps a replica as one container file of named blocks behind a FileBackend, caching the parsed
 * StatoFile of the last read and parsing large files on the thread pool. Reads go through stato(),
 * which reuses the cache or an in-flight parse while it is younger than a given age, or through
 * leggiStato() to read afresh; leggi() can also pull one block straight from raw bytes. Every
 * change runs inside file_->conBlocco with up to kTentativi tries, either as an append conditional
 * on the length seen or as a rewrite of the whole file. Afterwards rinfresca() drops the cache so
 * the next reader sees the new file.
 */
#include "replication/places/luogo_file.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_set>

#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/impronte.h"
#include "replication/places/errori_luogo.h"
#include "replication/places/lapide.h"
#include "replication/places/percorsi.h"

namespace tovrin {

namespace {

using namespace std::chrono_literals;

// Tries per locked operation; each refused conditional append, header changed since the read or
// length still moving spends one, and after six the operation raises kCambiaDiContinuo (or its own
// message).
constexpr int kTentativi = 6;
// Ages in ms under which a cached or in-flight state is reused: listing and the refusal check
// accept up to 1000, single-block reads up to 1500.
constexpr std::int64_t kEtaElenco = 1000;
constexpr std::int64_t kEtaLettura = 1500;
// Lets scriviMolti take the last state however old, since its append is conditional on the length
// that state saw.
constexpr std::int64_t kQualsiasiEta = std::numeric_limits<std::int64_t>::max();
// Files this small parse faster than a hand-off to the thread pool.
constexpr std::size_t kAnalisiInLinea = 1 << 20;
// How much of a file a single block is first looked for in.
constexpr std::size_t kInizio = 64 * 1024;

const char* const kCambiaDiContinuo =
    "Il file del Bunch cambia di continuo mentre scrivo (altro dispositivo): riprova fra poco.";
const char* const kNonSoLeggere =
    "Il file del Bunch contiene blocchi che questa versione di tovrin non sa leggere (versione "
    "più nuova, o file guasto): aggiorna l'app; non scrivo per non rovinarlo.";
const char* const kNeAccodaNeRiscrive = "Il file non sa né accodare né riscrivere.";
const char* const kCodaGuasta =
    "Il file del Bunch è guasto in fondo (zeri dopo l'ultimo blocco, forse un'interruzione "
    "mentre si scriveva): non ci scrivo. Usa «Verifica e ripara».";

// Why content this version cannot interpret refuses a write.
const char* illeggibilePerche(const StatoFile& s, const char* altrimenti) {
    // Zeros after the last block point to an interrupted write, so that case gets the repair
    // message instead of the caller's text.
    return s.codaDiZeri ? kCodaGuasta : altrimenti;
}

[[noreturn]] void lapideIncontrata(const StatoFile& s) {
    // Called only where s.lapide is set; the tombstone record travels in the exception.
    throw ErroreLapide(*s.lapide);
}

}  // namespace

// The view points into blocchi and is valid only while this state, and with it contenuto, lives;
// an absent name gives nullptr.
const VistaByte* StatoFile::trova(const std::string& nome) const {
    auto it = indice.find(nome);
    return it == indice.end() ? nullptr : &blocchi[it->second].dati;
}

// A null content gives lunghezza 0 and an empty one its size 0, both with no blocks and fine 0.
// Duplicate names keep their first position: blocks a, b, a index as a→0 and b→1, and the second a
// is dropped.
StatoFile analizzaFile(std::shared_ptr<const Byte> contenuto, std::int64_t quando) {
    StatoFile s;
    s.quando = quando;
    s.lunghezza = contenuto ? contenuto->size() : 0;
    if (contenuto && !contenuto->empty()) {
        LetturaFile lettura = leggiBlocchi(*contenuto);
        s.fine = lettura.fine;
        s.illeggibile = lettura.illeggibile;
        s.codaDiZeri = lettura.codaDiZeri;
        for (auto& b : lettura.blocchi) {
            if (s.indice.contains(b.nome)) continue;  // the first occurrence counts
            s.indice.emplace(b.nome, s.blocchi.size());
            s.blocchi.push_back(std::move(b));
        }
        // The tombstone is read only after indexing, so a later duplicate tombstone block never
        // replaces the first.
        if (const VistaByte* l = s.trova(std::string(blocchi::kLapide))) s.lapide = leggiLapide(*l);
    }
    // Moved in last: the block views point into these bytes, and this shared_ptr keeps them alive
    // as long as the state.
    s.contenuto = std::move(contenuto);
    return s;
}

LuogoFile::LuogoFile(std::unique_ptr<FileBackend> file, Orario& orario)
    : file_(std::move(file)), orario_(orario) {}

// The pool would hand any error back as QUnhandledException: it travels by hand, to be
// raised as it was.
QFuture<std::shared_ptr<LuogoFile::Analisi>> LuogoFile::analizzaSulPool(
    std::shared_ptr<const Byte> contenuto, std::int64_t quando) {
    // The content is captured by shared_ptr so the bytes outlive the caller; quando was taken by
    // the caller, so the state's age counts from the read, not from the parse.
    auto lavoro = [contenuto = std::move(contenuto), quando] {
        auto a = std::make_shared<Analisi>();
        try {
            a->stato = std::make_shared<const StatoFile>(analizzaFile(contenuto, quando));
        } catch (...) {
            a->errore = std::current_exception();
        }
        return a;
    };
    return QtConcurrent::run(std::move(lavoro));
}

StatoCondiviso LuogoFile::esito(const Analisi& a) {
    // Raises on the awaiting coroutine the exception caught on the pool, with its original type.
    if (a.errore) std::rethrow_exception(a.errore);
    return a.stato;
}

// Reads the whole file and replaces the cache; any parse that leggi() left running is dropped,
// since this state is newer.
QCoro::Task<StatoCondiviso> LuogoFile::leggiStato() {
    std::optional<Byte> letto = co_await file_->leggi();
    auto contenuto = letto ? std::make_shared<const Byte>(std::move(*letto)) : nullptr;
    // Taken after the read, so the age counts from when the bytes were current.
    const std::int64_t quando = orario_.adessoMs();
    StatoCondiviso stato;
    // A missing file or one under 1 MiB is parsed inline; a larger one goes to the pool while this
    // coroutine waits.
    if (!contenuto || contenuto->size() < kAnalisiInLinea) {
        stato = std::make_shared<const StatoFile>(analizzaFile(std::move(contenuto), quando));
    } else {
        auto futuro = analizzaSulPool(std::move(contenuto), quando);
        std::shared_ptr<Analisi> analisi = co_await futuro;
        stato = esito(*analisi);
    }
    cache_ = stato;
    lasciaAnalisi();
    co_return stato;
}

QCoro::Task<StatoCondiviso> LuogoFile::stato(bool forza, std::int64_t eta) {
    // An in-flight parse started within eta ms is awaited instead of reading again; forza skips
    // both it and the cache.
    if (!forza && inAnalisi_ && orario_.adessoMs() - quandoInAnalisi_ < eta) {
        QFuture<std::shared_ptr<Analisi>> futuro = *inAnalisi_;
        // The parse counter is noted before the await: if leggi() starts another parse meanwhile,
        // the counter changes and this result must not overwrite the newer cache.
        const std::uint64_t questa = analisi_;
        std::shared_ptr<Analisi> analisi = co_await futuro;
        // Taken as the cache unless a later reading replaced it meanwhile.
        if (inAnalisi_ && analisi_ == questa) {
            lasciaAnalisi();
            // A failed parse leaves the cache as it was, but esito still raises its error to this
            // caller.
            if (!analisi->errore) cache_ = analisi->stato;
        }
        co_return esito(*analisi);
    }
    // A copy of the pointer: co_return of a member would move it out and drop the cache.
    if (!forza && cache_ && orario_.adessoMs() - cache_->quando < eta)
        co_return StatoCondiviso(cache_);
    // Forced, or neither a recent parse nor a young cache: the file is read afresh.
    co_return co_await leggiStato();
}

QCoro::Task<StatoCondiviso> LuogoFile::statoDaScrivere(const char* seIlleggibile) {
    // Always forced: a write decision never rests on a cached state.
    StatoCondiviso s = co_await stato(true);
    if (s->lapide) lapideIncontrata(*s);
    // Content this version cannot read is never cut off or rewritten.
    if (s->illeggibile) throw ErroreLuogo(illeggibilePerche(*s, seIlleggibile));
    co_return s;
}

QCoro::Task<StatoCondiviso> LuogoFile::statoDaRiscrivere() {
    StatoCondiviso s = co_await statoDaScrivere(
        "Il file contiene blocchi di una versione più nuova di tovrin: non lo riscrivo.");
    // Bytes past the last whole block mean a block still arriving, which a rewrite would drop;
    // e.g. lunghezza 1000 and fine 900 is refused.
    if (s->fine < s->lunghezza) {
        throw ErroreLuogo(
            "Il file sta ancora ricevendo dati (sincronizzazione in corso): riprova fra poco.");
    }
    co_return s;
}

std::string StatoFile::idBunch() const {
    const VistaByte* testata = trova(std::string(blocchi::kTestata));
    if (!testata) return {};
    const auto letta =
        nlohmann::ordered_json::parse(testata->begin(), testata->end(), nullptr, false);
    // parse with exceptions off gives a discarded value for text that is not JSON, so an
    // unreadable header yields an empty id instead of throwing.
    return letta.is_object() ? letta.value("id", "") : std::string();
}

QCoro::Task<std::optional<std::string>> LuogoFile::rifiutaScritture() {
    // Reuses a state up to kEtaElenco old; only unreadable content refuses writes here, and
    // tombstones are left to the write path.
    const StatoCondiviso s = co_await stato(false, kEtaElenco);
    if (s->illeggibile) co_return std::string(illeggibilePerche(*s, kNonSoLeggere));
    co_return std::nullopt;
}

QCoro::Task<bool> LuogoFile::stessaTestataOra(const StatoFile& s) {
    const VistaByte* sua = s.trova(std::string(blocchi::kTestata));
    // Without leggiInizio the header cannot be compared cheaply, so the answer is false, which
    // makes scriviMolti drop the cache and read afresh.
    if (!sua || !file_->haLeggiInizio()) co_return false;
    // Only the first 64 KiB are read; a header beyond that is not found and counts as different.
    const std::optional<Byte> inizio = co_await file_->leggiInizio(kInizio);
    if (!inizio) co_return false;
    const std::optional<VistaByte> ora = trovaBlocco(*inizio, blocchi::kTestata);
    // The header now at the start must match the one in the state byte for byte.
    co_return ora&& std::equal(ora->begin(), ora->end(), sua->begin(), sua->end());
}

QCoro::Task<std::optional<nlohmann::ordered_json>> LuogoFile::lapide(bool forza) {
    const StatoCondiviso s = co_await stato(forza);
    co_return s->lapide;
}

QCoro::Task<std::vector<std::string>> LuogoFile::elenca(std::string sotto) {
    const StatoCondiviso s = co_await stato(false, kEtaElenco);
    std::vector<std::string> nomi;
    // Only direct children are listed: with sotto "seg", "seg/a" gives "a" and "seg/x/b" is
    // skipped; an empty sotto lists only names with no slash.
    const std::string prefisso = sotto.empty() ? std::string() : sotto + "/";
    for (const auto& b : s->blocchi) {
        if (!b.nome.starts_with(prefisso)) continue;
        const std::string_view resto = std::string_view(b.nome).substr(prefisso.size());
        if (resto.find('/') == std::string_view::npos) nomi.emplace_back(resto);
    }
    co_return nomi;
}

QCoro::Task<std::optional<Byte>> LuogoFile::leggi(std::string percorso) {
    controllaPercorso(percorso);
    const std::int64_t ora = orario_.adessoMs();
    // An in-flight parse counts only while it started within kEtaLettura, since the bytes it reads
    // grow stale after that.
    const bool inCorso = inAnalisi_ && ora - quandoInAnalisi_ < kEtaLettura;
    if (inCorso && !inAnalisi_->isFinished()) {
        // The file was just read and its parse is still running: the block is looked for in
        // the same bytes instead of waiting (the header, while Argon2id waits for it).
        if (const auto dati = trovaBlocco(*contenutoInAnalisi_, percorso))
            co_return Byte(dati->begin(), dati->end());
    } else if (inCorso || (cache_ && ora - cache_->quando < kEtaLettura)) {
        // When the parse has finished or the cache is young, stato() takes that state without
        // reading; a name missing from it falls through to a read of the file as it is now.
        const StatoCondiviso s = co_await stato(false, kEtaLettura);
        if (const VistaByte* dati = s->trova(percorso)) co_return Byte(dati->begin(), dati->end());
    }
    // A block not in a recent state is looked for in the file as it is now. What is asked
    // before any listing is mostly the header, written first: the start of the file is read
    // on its own, so opening a Bunch starts Argon2id without waiting for the whole file.
    std::optional<Byte> letto;
    if (file_->haLeggiInizio()) {
        letto = co_await file_->leggiInizio(kInizio);
        // A start shorter than kInizio is taken as the whole file and parsed below as it is; a
        // full-size start that lacks the block needs the whole file.
        if (letto && letto->size() >= kInizio) {
            if (const auto dati = trovaBlocco(*letto, percorso))
                co_return Byte(dati->begin(), dati->end());
            letto = co_await file_->leggi();
        }
    } else {
        letto = co_await file_->leggi();
    }
    auto contenuto = letto ? std::make_shared<const Byte>(std::move(*letto)) : nullptr;
    const std::int64_t quando = orario_.adessoMs();
    // A small file is parsed here and becomes the cache at once, replacing any parse still
    // running.
    if (!contenuto || contenuto->size() < kAnalisiInLinea) {
        cache_ = std::make_shared<const StatoFile>(analizzaFile(std::move(contenuto), quando));
        lasciaAnalisi();
        const VistaByte* dati = cache_->trova(percorso);
        if (dati == nullptr) co_return std::nullopt;
        co_return Byte(dati->begin(), dati->end());
    }
    // A large file: the one block is found without checking every fingerprint (opening a
    // Bunch waits for its header before Argon2id starts), the whole parse goes on meanwhile.
    const std::optional<VistaByte> dati = trovaBlocco(*contenuto, percorso);
    // The new parse is recorded with its bytes, its time and a new counter value, so stato() can
    // await it and the result of an older parse is ignored.
    inAnalisi_ = analizzaSulPool(contenuto, quando);
    contenutoInAnalisi_ = std::move(contenuto);
    quandoInAnalisi_ = quando;
    ++analisi_;
    if (!dati) co_return std::nullopt;
    co_return Byte(dati->begin(), dati->end());
}

QCoro::Task<bool> LuogoFile::scriviSeNonEsiste(std::string percorso, Byte dati) {
    std::vector<BloccoNominato> uno;
    uno.push_back({std::move(percorso), std::move(dati)});
    // Gives true only when the block was added; a block already present gives 0 and so false.
    co_return co_await scriviMolti(std::move(uno)) > 0;
}

void LuogoFile::controllaScrivibile(const StatoFile& s,
                                    const std::vector<const BloccoNominato*>& nuovi) const {
    if (s.lapide) lapideIncontrata(s);
    const bool portaTestata = std::any_of(
        nuovi.begin(), nuovi.end(), [](const auto* b) { return b->nome == blocchi::kTestata; });
    // A place without a header accepts a batch only if the batch brings the header itself.
    if (!s.ha(std::string(blocchi::kTestata)) && !portaTestata) {
        throw ErroreLuogo(std::string(kSenzaTestataDaScrivere));
    }
}

QCoro::Task<std::size_t> LuogoFile::scriviMolti(std::vector<BloccoNominato> blocchi) {
    // Every name is checked before any state is read or the lock is taken.
    for (const auto& b : blocchi)
        controllaPercorso(b.nome);
    const auto tuttiPresenti = [&](const StatoFile& s) {
        return std::all_of(blocchi.begin(), blocchi.end(),
                           [&](const auto& b) { return s.ha(b.nome); });
    };
    // An append is conditional on the length its state saw, so the first try may start from
    // the last state read, however old: a file changed since refuses the append and the next
    // try reads afresh. Only a state that would write something is taken so: a refusal or
    // "nothing to write" is decided on the file as it is now. A rewrite has no condition and
    // always reads again under the lock.
    StatoCondiviso letto;
    // Only append backends take a state from before the lock, and only when a cached state or a
    // parse already exists; otherwise one forced read decides.
    if (file_->haAccoda() && (cache_ || inAnalisi_)) {
        StatoCondiviso ultimo = co_await stato(false, kQualsiasiEta);
        // A state without the header may be older than the header: it refuses nothing.
        if (!ultimo->lapide && !ultimo->illeggibile && ultimo->ha(std::string(blocchi::kTestata)) &&
            !tuttiPresenti(*ultimo)) {
            letto = std::move(ultimo);
        }
    }
    if (!letto) {
        StatoCondiviso fresco = co_await stato(true);
        if (fresco->lapide) lapideIncontrata(*fresco);
        // Nothing missing on a fresh, readable file: 0 is returned without taking the lock.
        if (!fresco->illeggibile && tuttiPresenti(*fresco)) co_return std::size_t{0};
        // A rewrite backend does not keep this state: under the lock the loop reads again.
        if (file_->haAccoda()) letto = std::move(fresco);
    }

    std::size_t scritti = 0;
    std::function<QCoro::Task<void>()> lavoro = [&]() -> QCoro::Task<void> {
        for (int tentativo = 0; tentativo < kTentativi; ++tentativo) {
            StatoCondiviso s;
            // Marks a state read before the lock, whose header must then be compared with the file
            // as it is now.
            const bool primaDelBlocco = letto != nullptr;
            if (letto) {
                s = std::move(letto);
                letto.reset();
                // A fresh state kept from before the lock may be unreadable, and it is refused
                // here as statoDaScrivere would refuse it.
                if (s->illeggibile) throw ErroreLuogo(illeggibilePerche(*s, kNonSoLeggere));
            } else {
                StatoCondiviso fresco = co_await statoDaScrivere(kNonSoLeggere);
                s = std::move(fresco);
            }
            std::vector<const BloccoNominato*> nuovi;
            std::unordered_set<std::string_view> visti;
            for (const auto& b : blocchi) {
                // A name repeated in the batch is written once: for [a, a, b] with none present,
                // nuovi is [a, b].
                if (!s->ha(b.nome) && visti.insert(b.nome).second) nuovi.push_back(&b);
            }
            if (nuovi.empty()) co_return;
            controllaScrivibile(*s, nuovi);
            if (haControlloTestata()) {
                // Only a state read before the lock needs this; one read under the lock already
                // shows the current header.
                if (primaDelBlocco) {
                    const bool stessa = co_await stessaTestataOra(*s);
                    if (!stessa) {
                        rinfresca();
                        continue;
                    }
                }
                const std::string nomeTestata(blocchi::kTestata);
                std::optional<VistaByte> testata;
                if (const VistaByte* sua = s->trova(nomeTestata)) testata = *sua;
                for (const auto* b : nuovi) {
                    if (!testata && b->nome == nomeTestata) testata = VistaByte(b->dati);
                }
                // controllaScrivibile refused a place with no header that is not given one.
                controllaTestata(*testata);
            }

            // E.g. lunghezza 1200 and fine 1000: after a 500 ms wait, a changed length means
            // another try on a fresh read.
            if (s->fine < s->lunghezza) {
                // An incomplete last block: a sync service may still be writing the file.
                co_await orario_.attendi(500ms);
                const std::uint64_t oraLunga = co_await file_->lunghezza();
                if (oraLunga != s->lunghezza) {
                    rinfresca();
                    continue;
                }
                // With the length still the same, the append would start at fine; valid blocks
                // found after that point would be lost, so the write is refused.
                if (bloccoValidoDopo(*s->contenuto, s->fine)) {
                    throw ErroreLuogo(
                        "Il file del Bunch è guasto a metà: dopo il punto guasto ci sono ancora "
                        "blocchi validi e non scrivo per non perderli. Usa «Verifica e ripara».");
                }
            }

            if (file_->haAccoda()) {
                Byte dati;
                // A file with no whole block gets the file signature before the first block.
                if (s->fine == 0) dati.assign(kFirmaFile.begin(), kFirmaFile.end());
                for (const auto* b : nuovi) {
                    const Byte c = codificaBlocco(b->nome, b->dati);
                    dati.insert(dati.end(), c.begin(), c.end());
                }
                // The append lands at fine only if the file is still lunghezza long; a refusal
                // means another writer changed it, and the loop reads again.
                const bool accodato =
                    co_await file_->accoda(s->fine, std::move(dati), s->lunghezza);
                if (accodato) {
                    rinfresca();
                    scritti = nuovi.size();
                    co_return;
                }
                continue;
            }
            // A rewrite backend writes every kept block plus the new ones, then checks on a forced
            // read that every new name is there, and tries again if not.
            if (file_->haRiscrivi()) {
                std::vector<BloccoDaScrivere> tutti;
                for (const auto& b : s->blocchi)
                    tutti.push_back({b.nome, b.dati});
                for (const auto* b : nuovi)
                    tutti.push_back({b->nome, b->dati});
                Byte intero = scriviFile(tutti);
                co_await file_->riscrivi(std::move(intero));
                const StatoCondiviso dopo = co_await stato(true);
                if (std::all_of(nuovi.begin(), nuovi.end(),
                                [&](const auto* b) { return dopo->ha(b->nome); })) {
                    scritti = nuovi.size();
                    co_return;
                }
                continue;
            }
            throw ErroreLuogo(kNeAccodaNeRiscrive);
        }
        throw ErroreLuogo(kCambiaDiContinuo);
    };
    // The whole loop runs under the backend's lock; scritti is set inside it only on success.
    co_await file_->conBlocco(std::move(lavoro));
    co_return scritti;
}

// Unreadable content is refused, since the blocks that cannot be parsed would be missing from the
// export.
QCoro::Task<Byte> LuogoFile::esportaSenza(std::set<std::string> nomi) {
    const StatoCondiviso s = co_await stato(true);
    if (s->illeggibile) {
        throw ErroreLuogo(
            "Il file contiene blocchi di una versione più nuova di tovrin: aggiorna l'app.");
    }
    std::vector<BloccoDaScrivere> tenuti;
    for (const auto& b : s->blocchi) {
        if (!nomi.contains(b.nome)) tenuti.push_back({b.nome, b.dati});
    }
    co_return scriviFile(tenuti);
}

QCoro::Task<std::size_t> LuogoFile::riscriviSenza(std::set<std::string> nomi) {
    std::size_t tolti = 0;
    std::set<std::string> rimasti;
    std::function<QCoro::Task<void>()> lavoro = [&]() -> QCoro::Task<void> {
        for (int tentativo = 0; tentativo < kTentativi; ++tentativo) {
            // Each try reads afresh under the lock and refuses a file that is still growing.
            const StatoCondiviso s = co_await statoDaRiscrivere();
            std::size_t presenti = 0;
            std::vector<BloccoDaScrivere> tenuti;
            for (const auto& b : s->blocchi) {
                if (nomi.contains(b.nome)) {
                    ++presenti;
                } else {
                    tenuti.push_back({b.nome, b.dati});
                }
            }
            // None of the names is present: nothing is rewritten and 0 is returned.
            if (presenti == 0) co_return;
            Byte nuovo = scriviFile(tenuti);
            if (file_->haAccoda()) {
                // A conditional append at offset 0 with the length seen replaces the whole file
                // only if nobody changed it meanwhile.
                const bool riscritto = co_await file_->accoda(0, std::move(nuovo), s->lunghezza);
                if (riscritto) {
                    rinfresca();
                    tolti = presenti;
                    co_return;
                }
                continue;
            }
            if (file_->haRiscrivi()) {
                co_await file_->riscrivi(std::move(nuovo));
                rinfresca();
                tolti = presenti;
                for (const auto& b : tenuti)
                    rimasti.insert(std::string(b.nome));
                co_return;
            }
            throw ErroreLuogo(kNeAccodaNeRiscrive);
        }
        throw ErroreLuogo(kCambiaDiContinuo);
    };
    co_await file_->conBlocco(std::move(lavoro));
    // What was taken out must not stay within reach in the service's earlier versions.
    if (tolti > 0 && file_->haDimenticaVersioni()) {
        try {
            co_await file_->dimenticaVersioni(std::move(rimasti));
        } catch (const ErroreLuogo&) {
            // The versions lapse on the service's own schedule.
        }
    }
    co_return tolti;
}

QCoro::Task<LuogoFile::Sostituzione> LuogoFile::sostituisciSeCoperto(
    Byte nuovo, std::string idBunch, std::set<std::string> coperti) {
    Sostituzione esito;
    std::function<QCoro::Task<void>()> lavoro = [&]() -> QCoro::Task<void> {
        for (int tentativo = 0; tentativo < kTentativi; ++tentativo) {
            const StatoCondiviso s = co_await statoDaRiscrivere();
            // A file that now holds another Bunch's header stops the replacement.
            if (s->idBunch() != idBunch)
                throw ErroreLuogo("Nel file non c'è più questo Bunch: non lo riscrivo.");
            for (const auto& b : s->blocchi) {
                // The header, the kCopia block and rec/ blocks go with the Bunch itself and are
                // replaced; any other block not in coperti is collected.
                const bool suo = b.nome == blocchi::kTestata || b.nome == blocchi::kCopia ||
                                 b.nome.starts_with("rec/");
                if (!suo && !coperti.contains(b.nome))
                    esito.scoperti.push_back({b.nome, Byte(b.dati.begin(), b.dati.end())});
            }
            // Uncovered blocks are returned without writing anything, for the caller to carry over
            // first.
            if (!esito.scoperti.empty()) co_return;
            bool riscritto = false;
            if (file_->haSostituisciSeUguale()) {
                // Length and a BLAKE2b fingerprint of the content read are compared again as the
                // file is replaced, so any change since the read refuses it.
                riscritto = co_await file_->sostituisciSeUguale(
                    Byte(nuovo), s->lunghezza, blake2b(*s->contenuto, kImprontaContenuto));
            } else if (file_->haAccoda()) {
                riscritto = co_await file_->accoda(0, Byte(nuovo), s->lunghezza);
            } else {
                throw ErroreLuogo("il file non si può riscrivere");
            }
            // Written or not, the file may have changed, so the cache is dropped.
            rinfresca();
            if (riscritto) {
                esito.fatta = true;
                co_return;
            }
        }
        throw ErroreLuogo("il file è cambiato mentre lo riscrivevo");
    };
    co_await file_->conBlocco(std::move(lavoro));
    co_return esito;
}

QCoro::Task<void> LuogoFile::sostituisciConLapide(Byte dati) {
    if (!file_->haSostituisciConLapide()) {
        throw ErroreLuogo("Questo tipo di replica non si può sostituire con una lapide.");
    }
    std::function<QCoro::Task<void>()> lavoro = [&]() -> QCoro::Task<void> {
        co_await file_->sostituisciConLapide(std::move(dati));
    };
    co_await file_->conBlocco(std::move(lavoro));
    rinfresca();
    bool scritta = false;
    try {
        // Success is judged on a fresh read: only a parsed tombstone counts.
        const StatoCondiviso dopo = co_await stato(true);
        scritta = dopo->lapide.has_value();
    } catch (const ErroreLuogo&) {
        // what is there now is no container at all: certainly no tombstone
    }
    if (!scritta) throw ErroreLuogo("La lapide non risulta scritta: riprova.");
}

QCoro::Task<LuogoFile::BlocchiPersi> LuogoFile::blocchiPersi(std::int64_t dopo) {
    BlocchiPersi persi;
    // A backend without recent versions gives nothing back, with ultima empty.
    if (!file_->haVersioniRecenti()) co_return persi;
    const StatoCondiviso s = co_await stato(true);
    std::set<std::string> noti;
    for (const auto& b : s->blocchi)
        noti.insert(b.nome);
    const std::vector<VersioneFile> versioni = co_await file_->versioniRecenti(dopo, noti);
    for (const auto& v : versioni) {
        // ultima ends as the latest quando among all versions, including those that do not parse.
        persi.ultima = std::max(persi.ultima.value_or(v.quando), v.quando);
        LetturaFile lettura;
        try {
            lettura = leggiBlocchi(v.contenuto);
        } catch (const Errore&) {
            continue;  // a version that does not parse is skipped
        }
        for (const auto& b : lettura.blocchi) {
            // noti starts with the current names, so only blocks missing now are taken, each once;
            // the first version that lists a name wins.
            if (!recuperabile(b.nome) || !noti.insert(b.nome).second) continue;
            persi.blocchi.push_back({b.nome, Byte(b.dati.begin(), b.dati.end())});
        }
    }
    co_return persi;
}

QCoro::Task<void> LuogoFile::distruggi() {
    if (!file_->haDistruggi()) {
        throw ErroreLuogo("Questo tipo di replica non si può cancellare da qui: cancellala tu.");
    }
    std::function<QCoro::Task<void>()> lavoro = [&]() -> QCoro::Task<void> {
        co_await file_->distruggi();
    };
    co_await file_->conBlocco(std::move(lavoro));
    // The cache is dropped so no state of the destroyed file is served.
    rinfresca();
}

}  // namespace tovrin
