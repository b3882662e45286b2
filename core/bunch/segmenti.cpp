/*
 * Holds the raw segment files of a Bunch and turns them into accepted operations, grouped per
 * record. A file is checked by name and fingerprint when it arrives (`aggiungi`). `elabora` then
 * decrypts it with the key ring, checks its signature, clocks and the current policy, and appends
 * its operations; it repeats until nothing more is accepted and the rules neither grow the ring
 * nor change the policy. `RegoleAccesso` is consulted at each step and is told whenever the users
 * register or the whole state changes. Reading sorts a record's versions, filters them through the
 * rules and follows the current version's line. Writing builds operations sealed with a per-record
 * key and segments sealed with the ring's write key, and `accogliProprio` accepts its own segment
 * at once.
 */
#include "core/bunch/segmenti.h"

#include <algorithm>
#include <utility>

#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/legami.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/casuali.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/logins/tempo.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

// These texts are also the categories: `tardivi` picks held segments by comparing with
// `kNonDiPrima`, and callers tell a hold from a refusal by comparing with `kInSospeso`.
constexpr std::string_view kNomeNonRiconosciuto = "nome non riconosciuto";
constexpr std::string_view kImprontaDiversa = "file incompleto o alterato (impronta diversa)";
constexpr std::string_view kNonDecifrabile = "non decifrabile con la chiave di questo Bunch";
constexpr std::string_view kContenutoNonValido = "contenuto non valido";
constexpr std::string_view kFirmaNonValida = "firma non valida (segmento alterato o falso)";
constexpr std::string_view kChiaveSconosciuta =
    "firmato da una chiave non (ancora) riconosciuta in questo Bunch";
constexpr std::string_view kOperazioneNonValida = "operazione non valida";
constexpr std::string_view kOrologioIncoerente =
    "orologio delle operazioni non coerente con quello del segmento firmato";
constexpr std::string_view kNelFuturo = "datato nel futuro: si accoglie quando arriva quel momento";
constexpr std::string_view kDopoUscita =
    "scritto da un utente tolto dal Bunch (o uscito), dopo la sua uscita";
constexpr std::string_view kMancaPrima =
    "senza firma, e in questa replica manca l'elenco firmato dei segmenti «di prima» (il Bunch "
    "ha utenti)";
constexpr std::string_view kNonDiPrima =
    "senza firma e non fra i segmenti «di prima»: scritto dopo l'ingresso degli utenti (o da "
    "un'app di prima)";

// Operations of a signed segment may be up to an hour older than the segment; a segment or
// an operation more than a day ahead waits for its time.
constexpr std::int64_t kScartoOperazioniMs = 3600000;
constexpr std::int64_t kAnticipoSegmentoMs = 86400000;

// NUL separators keep the parts apart: ("ab","c") and ("a","bc") give different keys.
std::string chiaveVista(std::string_view rec, std::string_view id, std::string_view autore) {
    std::string k;
    k.reserve(rec.size() + id.size() + autore.size() + 2);
    k.append(rec).push_back('\0');
    k.append(id).push_back('\0');
    k.append(autore);
    return k;
}

// A strict weak order used to sort a record's versions. The clocks are compared as strings, then
// the ids, then the author, then the segment, so two replicas holding the same versions sort them
// alike.
bool primaDi(const OpAccolta* a, const OpAccolta* b) {
    if (a->op.hlc != b->op.hlc) return a->op.hlc < b->op.hlc;
    if (a->op.id != b->op.id) return a->op.id < b->op.id;
    // The same version accepted from two authors: any fixed order keeps replicas equal.
    if (a->autore != b->autore) return a->autore < b->autore;
    return a->segmento < b->segmento;
}

}  // namespace

// The default runner: each index in turn, on the caller's thread.
void inSequenza(std::size_t n, const std::function<void(std::size_t)>& f) {
    for (std::size_t i = 0; i < n; ++i)
        f(i);
}

Segmenti::Segmenti(std::string idBunch, Orologio orologio, RegoleAccesso& regole)
    : idBunch_(std::move(idBunch)),
      orologio_(std::move(orologio)),
      regole_(regole),
      parallelo_(inSequenza) {}

// A known name is either held raw or discarded for good; `aggiungi` skips both, so their bytes are
// not checked again.
bool Segmenti::noto(std::string_view nome) const {
    return grezzi_.contains(nome) || definitivi_.contains(nome);
}

// `definitivi_` outlives `azzeraStato`, which copies it back into `scartati_`; `scartati_` alone
// would be lost there.
void Segmenti::scartaPerSempre(std::string_view nome, std::string_view motivo) {
    definitivi_.emplace(std::string(nome), std::string(motivo));
    scartati_.insert_or_assign(std::string(nome), std::string(motivo));
}

// A non-empty `scarto` marks the file as refused; only a file that passes both checks gets its
// bytes and clock moved in.
SegmentoLetto Segmenti::verifica(std::string nome, Byte dati) {
    SegmentoLetto letto{std::move(nome), {}, {}, {}};
    auto n = leggiNomeSegmento(letto.nome);
    if (!n) {
        letto.scarto = kNomeNonRiconosciuto;
    } else if (improntaDi(dati) != n->impronta) {
        letto.scarto = kImprontaDiversa;
    } else {
        letto.dati = std::move(dati);
        letto.hlc = std::move(n->hlc);
    }
    return letto;
}

void Segmenti::aggiungi(std::string_view nome, Byte dati) {
    if (noto(nome)) return;
    aggiungi(verifica(std::string(nome), std::move(dati)));
}

// With names arriving in order, say last "s2" and new "s3", the name cannot already be present, so
// the lookup is skipped and `end()` is the hint. A new "s1" is searched for instead.
void Segmenti::aggiungi(SegmentoLetto letto) {
    // Read in name order, so a new one usually goes after every other: no search then.
    const bool inCoda = grezzi_.empty() || grezzi_.rbegin()->first < letto.nome;
    if ((!inCoda && grezzi_.contains(letto.nome)) || definitivi_.contains(letto.nome)) return;
    if (!letto.scarto.empty()) {
        scartaPerSempre(letto.nome, letto.scarto);
    } else {
        grezzi_.emplace_hint(inCoda ? grezzi_.end() : grezzi_.lower_bound(letto.nome),
                             std::move(letto.nome),
                             Grezzo{std::move(letto.dati), std::move(letto.hlc), false, {}});
    }
}

// Only the segments held as unsigned and not among those "of before".
std::vector<std::string> Segmenti::tardivi() const {
    std::vector<std::string> nomi;
    for (const auto& [nome, motivo] : inSospeso_)
        if (motivo == kNonDiPrima) nomi.push_back(nome);
    return nomi;
}

// Records the reason and returns the `kInSospeso` marker instead of it, so the reason is read back
// from `inSospeso_`.
std::string Segmenti::sospendi(std::string_view nome, std::string_view motivo) {
    inSospeso_.insert_or_assign(std::string(nome), std::string(motivo));
    return std::string(kInSospeso);
}

// Accepts a segment given directly. If the same name is also held raw, it is marked accepted and
// its cached opened form is dropped, so `elabora` will not take it a second time.
std::optional<std::string> Segmenti::accogliSegmento(std::string_view nome, VistaByte dati) {
    const auto n = leggiNomeSegmento(nome);
    if (!n) return std::string(kNomeNonRiconosciuto);
    if (improntaDi(dati) != n->impronta) return std::string(kImprontaDiversa);
    auto motivo = accogli(nome, n->hlc, dati);
    if (const auto it = grezzi_.find(nome); !motivo && it != grezzi_.end()) {
        it->second.accolto = true;
        it->second.aperto.reset();
    }
    return motivo;
}

// What a segment gives before any rule that depends on the state: it touches only the ring
// and the bytes, so several segments open at once on different threads. The plaintext is in a
// buffer of this call, with the zeros after the text that the JSON reader reads past its end,
// wiped as soon as it is read.
Segmenti::SegmentoAperto Segmenti::apriSegmento(const std::string& hlc, VistaByte dati) const {
    SegmentoAperto aperto;
    Byte chiaro;
    struct Azzeratore {
        Byte& b;
        ~Azzeratore() { azzera(b); }
    } azzeratore{chiaro};
    const std::string legame = legameSegmento(idBunch_, hlc);
    std::size_t lunghezza = 0;
    for (const std::size_t i : anello_.ordine()) {
        // Keys are tried in ring order; the first that both decrypts and parses wins, and its
        // index is kept.
        if (aperto.chiave) break;
        try {
            lunghezza = lunghezzaInChiaro(dati);
            chiaro.assign(lunghezza + kMargineJson, 0);
            decifraIn(anello_.chiavi()[i].k, dati, legame, {chiaro.data(), lunghezza});
            aperto.seg = leggiSegmento({reinterpret_cast<const char*>(chiaro.data()), lunghezza},
                                       chiaro.size());
            aperto.chiave = i;
        } catch (const Errore&) {
            azzera(chiaro);
        }
    }
    // The signature is checked over the very plaintext that was parsed, and only for valid signed
    // content; an empty `chiaveFirma` then means the signature failed.
    if (aperto.chiave && aperto.seg.valido && aperto.seg.firmato) {
        const std::string_view testo(reinterpret_cast<const char*>(chiaro.data()), lunghezza);
        aperto.chiaveFirma =
            verificaFirmaSegmento(testo, aperto.seg.chiave, aperto.seg.firma, idBunch_, hlc);
    }
    return aperto;
}

std::optional<std::string> Segmenti::accogli(std::string_view nome, const std::string& hlc,
                                             VistaByte dati) {
    SegmentoAperto aperto = apriSegmento(hlc, dati);
    return accogliAperto(nome, hlc, aperto);
}

// The rules after the name and the fingerprint, which raw segments passed when they came in.
std::optional<std::string> Segmenti::accogliAperto(std::string_view nome, const std::string& hlc,
                                                   SegmentoAperto& aperto) {
    // The checks run in this order: decryption, content, signature and author, the operations, the
    // clocks, the future, then the policy. Only a segment that passes all of them adds operations.
    if (!aperto.chiave) return std::string(kNonDecifrabile);
    ContenutoSegmento& seg = aperto.seg;
    if (!seg.valido) return std::string(kContenutoNonValido);

    std::string autore = "fondatore";
    std::optional<std::string>& chiaveFirma = aperto.chiaveFirma;
    if (seg.firmato) {
        if (!chiaveFirma) return std::string(kFirmaNonValida);
        auto utente = regole_.utenteDaChiave(*chiaveFirma, *this);
        // Held, so a later pass can accept it once the register knows this key.
        if (!utente) return sospendi(nome, kChiaveSconosciuta);
        autore = std::move(*utente);
    }

    for (const auto& op : seg.ops) {
        if (!op) return std::string(kOperazioneNonValida);
    }

    const std::int64_t msSegmento = tempoDi(hlc);
    if (seg.firmato) {
        for (const auto& op : seg.ops) {
            // With a segment at 10:00, an operation at 09:30 passes, one at 08:59 is refused, and
            // one whose clock is greater than the segment's is refused as well.
            if (op->hlc > hlc || tempoDi(op->hlc) < msSegmento - kScartoOperazioniMs) {
                return std::string(kOrologioIncoerente);
            }
        }
    }
    // A version dated ahead would stay current until its date and push every save made
    // meanwhile beneath it as a conflict. Unsigned segments bind no operation clock to their
    // own, so each counts.
    std::int64_t piuAvanti = msSegmento;
    for (const auto& op : seg.ops)
        piuAvanti = std::max(piuAvanti, tempoDi(op->hlc));
    if (piuAvanti > orologio_.adessoMs() + kAnticipoSegmentoMs) return sospendi(nome, kNelFuturo);

    if (seg.firmato) {
        // `esclusi` maps an author to the segments of theirs that still count. Any other segment
        // by that author is refused; authors not in the map pass.
        const auto esclusi = politica_.esclusi.find(autore);
        if (esclusi != politica_.esclusi.end() && !esclusi->second.contains(nome)) {
            return std::string(kDopoUscita);
        }
    } else {
        // On the founder's device of a Bunch with users, and with no list yet, before cannot be
        // told from after, so the segment waits.
        if (!politica_.prima && regole_.conUtenti() && regole_.apertaDalFondatore()) {
            return sospendi(nome, kMancaPrima);
        }
        const bool ammesso =
            politica_.prima ? politica_.prima->contains(nome) : regole_.apertaDalFondatore();
        // Held, not refused: a device of the founder that was away may bring changes made
        // before it learnt of users, which the founder can still sign in.
        if (!ammesso) return sospendi(nome, kNonDiPrima);
    }

    std::string nomeSeg(nome);
    const std::string recUtenti = recMappa(mappe::kUtenti);
    for (auto& letta : seg.ops) {
        Operazione& op = *letta;
        orologio_.osserva(op.hlc);
        // The same version from the same author in another segment adds nothing. From another
        // author it becomes a second entry, which `primaDi` orders.
        if (!visti_.insert(chiaveVista(op.rec, op.id, autore)).second) continue;
        // The rules' cached users state is dropped before anything reads it again.
        if (op.rec == recUtenti) regole_.registroCambiato();
        auto [voce, nuovo] = opsPerRec_.try_emplace(op.rec);
        if (nuovo) inOrdine_.clear();
        Record& record = voce->second;
        // `record.ops` and the rules keep pointers to this entry.
        const OpAccolta& accolta =
            operazioni_.emplace_back(OpAccolta{std::move(op), autore, nomeSeg, {}, {}, {}});
        // Sorting is deferred: the record is sorted once, in `ordinateDi`, when it is next read.
        if (!record.ops.empty() && !primaDi(record.ops.back(), &accolta)) record.ordinato = false;
        record.ops.push_back(&accolta);
    }
    orologio_.osserva(hlc);
    // Segments mostly come in name order: the end is where a new one usually goes.
    metaSeg_.insert_or_assign(
        metaSeg_.end(), std::move(nomeSeg),
        MetaSegmento{std::move(autore), seg.firmato, std::move(chiaveFirma), *aperto.chiave});
    // Counts every change to the accepted state.
    ++generazione_;
    return std::nullopt;
}

namespace {

// Whether an accepted segment still passes this policy's part of the rules.
bool ammessoDa(const Politica& p, std::string_view nome, const MetaSegmento& meta) {
    if (!meta.firmato) return !p.prima || p.prima->contains(nome);
    const auto esclusi = p.esclusi.find(meta.autore);
    return esclusi == p.esclusi.end() || esclusi->second.contains(nome);
}

}  // namespace

// Outer rounds, at most `kGiriMassimi`, each run the inner passes until one accepts nothing and
// the ring is unchanged, then recompute the policy. Returns the segments newly accepted (0 if a
// reset left fewer) and the number of discards.
EsitoElaborazione Segmenti::elabora() {
    const std::size_t primaDelGiro = metaSeg_.size();
    for (int giro = 1; giro <= kGiriMassimi; ++giro) {
        bool cambiato = true;
        while (cambiato) {
            cambiato = false;
            // In name order, a batch at a time: while one batch is taken, in order and on one
            // thread, the next opens on the other threads lent. Opening reads only the ring,
            // which changes only after the last batch.
            std::vector<std::pair<const std::string*, Grezzo*>> daAccogliere;
            for (auto& [nome, grezzo] : grezzi_) {
                if (!grezzo.accolto) daAccogliere.emplace_back(&nome, &grezzo);
            }
            const std::size_t totale = daAccogliere.size();
            // Room for one operation a segment, so the indexes do not grow step by step.
            visti_.reserve(visti_.size() + totale);
            opsPerRec_.reserve(opsPerRec_.size() + totale);
            const auto apri = [&](std::size_t da, std::vector<SegmentoAperto>& dove) {
                // A batch is at most `kLotto` long and empty past the end, so the last step of the
                // pipeline opens nothing.
                dove.assign(da < totale ? std::min(kLotto, totale - da) : 0, {});
                return [&dove, &daAccogliere, da, this](std::size_t i) {
                    Grezzo& g = *daAccogliere[da + i].second;
                    // A segment held on the last pass kept its opened form, so it is not decrypted
                    // again; moving it out leaves the slot empty.
                    if (g.aperto) {
                        dove[i] = std::move(*g.aperto);
                        g.aperto.reset();
                    } else {
                        dove[i] = apriSegmento(g.hlc, g.dati);
                    }
                };
            };
            const auto accogliLotto = [&](std::size_t da, std::vector<SegmentoAperto>& aperti) {
                for (std::size_t i = 0; i < aperti.size(); ++i) {
                    const std::string& nome = *daAccogliere[da + i].first;
                    Grezzo& grezzo = *daAccogliere[da + i].second;
                    // A segment still held will record only its current reason.
                    if (!inSospeso_.empty()) inSospeso_.erase(nome);
                    const auto motivo = accogliAperto(nome, grezzo.hlc, aperti[i]);
                    // Refused segments stay not accepted, so the next pass retries them; for
                    // instance, one not decryptable may open after `aggiornaChiavi` adds a key.
                    if (!motivo || *motivo == kInSospeso) {
                        if (!scartati_.empty()) scartati_.erase(nome);
                        if (!motivo) grezzo.accolto = cambiato = true;
                        if (motivo) grezzo.aperto = std::move(aperti[i]);
                    } else {
                        scartati_.insert_or_assign(nome, *motivo);
                    }
                }
            };
            std::vector<SegmentoAperto> aperti;
            std::vector<SegmentoAperto> prossimi;
            const auto apriPrimo = apri(0, aperti);
            parallelo_(aperti.size(), apriPrimo);
            for (std::size_t da = 0; da < totale; da += kLotto) {
                const auto apriProssimo = apri(da + kLotto, prossimi);
                // Index 0 accepts the current batch while the other indexes open the next. With
                // three batches: batch 1 opens alone, then batch 1 is accepted as batch 2 opens,
                // then batch 2 as batch 3 opens, then batch 3 as nothing opens.
                parallelo_(prossimi.size() + 1, [&](std::size_t i) {
                    if (i == 0) {
                        accogliLotto(da, aperti);
                    } else {
                        apriProssimo(i - 1);
                    }
                });
                // The batch just opened becomes the one to accept.
                std::swap(aperti, prossimi);
            }
            // New keys from what was just accepted may open segments that failed, so another pass
            // runs.
            if (regole_.aggiornaChiavi(anello_, *this)) {
                ++generazione_;
                cambiato = true;
            }
        }
        // With no active users and an empty policy there is no policy to derive.
        if (!regole_.utentiAttivi(*this) && politica_.vuota()) break;
        Politica nuova = regole_.politica(*this);
        if (nuova == politica_) break;
        // A policy that only lets more in (the list of before arriving, say) keeps what was
        // accepted: the next round tries the rest. One that shuts something accepted out
        // starts again from the raw segments; if this was the last round, the state stays
        // empty until the next reading.
        const bool restringe = std::any_of(metaSeg_.begin(), metaSeg_.end(), [&](const auto& m) {
            return !ammessoDa(nuova, m.first, m.second);
        });
        politica_ = std::move(nuova);
        if (restringe) azzeraStato();
    }
    const std::size_t ora = metaSeg_.size();
    // After a reset, fewer may be accepted than before, so the result never goes below zero.
    return {ora > primaDelGiro ? ora - primaDelGiro : 0, scartati_.size()};
}

// Drops everything derived from the segments, but keeps the raw files and the final discards, so a
// following `elabora` can rebuild it all.
void Segmenti::azzeraStato() {
    operazioni_.clear();
    opsPerRec_.clear();
    inOrdine_.clear();
    visti_.clear();
    for (auto& [nome, grezzo] : grezzi_)
        grezzo.accolto = false;
    inSospeso_.clear();
    metaSeg_.clear();
    scartati_.clear();
    for (const auto& [nome, motivo] : definitivi_)
        scartati_.emplace(nome, motivo);
    illeggibili_.clear();
    elencoInVista_.clear();
    elencoConEliminati_.clear();
    regole_.registroCambiato();
    ++generazione_;
}

void Segmenti::azzeraChiavi() noexcept {
    cassetta_.azzera();
    anello_.azzera();
}

// Keys are wiped first; the raw files, the final discards and the policy go too, unlike in
// `azzeraStato`.
void Segmenti::chiudi() noexcept {
    azzeraChiavi();
    azzeraStato();
    grezzi_.clear();
    definitivi_.clear();
    scartati_.clear();
    chiaviLogin_.clear();
    politica_ = {};
}

const MetaSegmento* Segmenti::metaSeg(std::string_view nome) const {
    const auto it = metaSeg_.find(nome);
    return it == metaSeg_.end() ? nullptr : &it->second;
}

std::vector<std::string> Segmenti::nonFirmati() const {
    std::vector<std::string> nomi;
    for (const auto& [nome, meta] : metaSeg_)
        if (!meta.firmato) nomi.push_back(nome);
    return nomi;
}

// Writing.

std::string Segmenti::ora() const {
    return isoDaMs(orologio_.adessoMs());
}

// Login keys are cached by the text that carries them, which names its record too: the same
// text under another record (copied there by someone) is not taken from the cache.
std::size_t Segmenti::conservaChiave(std::string_view rec, std::string_view chiave, VistaByte k) {
    const auto it = chiaviLogin_.find(chiave);
    if (it != chiaviLogin_.end() && it->second.rec == rec) return it->second.posto;
    const auto posto = cassetta_.prossimo();
    std::copy(k.begin(), k.end(), posto.begin());
    const std::size_t i = cassetta_.tieni();
    if (it == chiaviLogin_.end())
        chiaviLogin_.emplace(std::string(chiave), ChiaveInCassetta{std::string(rec), i});
    return i;
}

// The block must be exactly one key plus `kBloccoMinimo` long; each ring key is tried, and only a
// cipher error moves on to the next.
bool Segmenti::apriChiaveCondivisa(const Operazione& op, std::span<std::uint8_t> dove) const {
    Byte blocco;
    try {
        blocco = daBase64Url(op.chiave);
    } catch (const Errore&) {
        return false;
    }
    if (blocco.size() != CassettaChiavi::kLunghezza + kBloccoMinimo) return false;
    const std::string legame = legameChiaveRec(idBunch_, op.rec);
    for (const std::size_t i : anello_.ordine()) {
        try {
            decifraIn(anello_.chiavi()[i].k, blocco, legame, dove);
            return true;
        } catch (const ErroreCifratura&) {
        }
    }
    return false;
}

// Uses the same cache rule as `conservaChiave`; throws when no ring key opens the block.
std::size_t Segmenti::chiaveCondivisa(const Operazione& op) {
    const auto it = chiaviLogin_.find(op.chiave);
    if (it != chiaviLogin_.end() && it->second.rec == op.rec) return it->second.posto;
    if (!apriChiaveCondivisa(op, cassetta_.prossimo())) throw ErroreCifratura();
    const std::size_t i = cassetta_.tieni();
    if (it == chiaviLogin_.end()) chiaviLogin_.emplace(op.chiave, ChiaveInCassetta{op.rec, i});
    return i;
}

// A record with an owner is private: its key comes from the envelopes through the rules. Any other
// record's key is sealed with the ring.
Segmenti::ChiaveLogin Segmenti::chiaveDi(const OpAccolta& op) {
    if (proprietarioRec(op.op.rec)) {
        return {regole_.chiavePrivata(op.op.rec, op, *this), {}};
    }
    return {cassetta_.chiave(chiaveCondivisa(op.op)), {}};
}

Operazione Segmenti::preparaOp(const std::optional<std::string>& rec, const Testata& testata,
                               const Corpo& corpo, std::vector<std::string> unisce,
                               OpzioniOp opzioni) {
    const BufferSicuro testo = testoCorpo(corpo);
    return preparaOp(rec, testataInJson(testata), testo, std::move(unisce), opzioni);
}

// The current key is reused unless a new one is asked for or the rules want a private record's key
// renewed; otherwise a random key is drawn. The header and body are sealed with that key, bound to
// record and version; a shared record's key is also cached, so the new version reads back without
// decryption.
Operazione Segmenti::preparaOp(const std::optional<std::string>& rec, const Json& testata,
                               VistaByte corpo, std::vector<std::string> unisce,
                               OpzioniOp opzioni) {
    Operazione op;
    op.rec = rec ? *rec : nuovoRec();
    const bool privato = proprietarioRec(op.rec).has_value();
    if (privato && !opzioni.accesso) throw ErroreCassaforte("Login privato: servono gli utenti.");
    // Only a record named by the caller has a current version; a new record has no base.
    const auto attuale = rec ? stato(op.rec) : std::nullopt;

    ChiaveLogin chiave;
    if (attuale && !opzioni.nuovaChiave && !(privato && regole_.chiaveDaRinnovare(op.rec))) {
        chiave = chiaveDi(*attuale->corrente);
    } else {
        chiave.propria = BufferSicuro::casuale(CassettaChiavi::kLunghezza);
        chiave.vista = chiave.propria;
    }

    op.id = nuovoRec();
    op.hlc = orologio_.avanza();
    // The base is what `lineaDi` follows and what `autorizzata` checks against the previous list.
    if (attuale) op.base = attuale->corrente->op.id;
    op.unisce = std::move(unisce);
    if (privato) {
        op.buste = regole_.busteDi(op.rec, chiave.vista, *opzioni.accesso, *this);
        op.acl = accessoInJson(*opzioni.accesso);
    } else {
        op.chiave = aBase64Url(cifra(regole_.chiaveScrittura(anello_, *this), chiave.vista,
                                     legameChiaveRec(idBunch_, op.rec)));
    }
    op.testata = aBase64Url(
        cifra(chiave.vista, testoInByte(testoTupla(testata)), legameTestataRec(op.rec, op.id)));
    op.corpo = aBase64Url(cifra(chiave.vista, corpo, legameCorpoRec(op.rec, op.id)));
    if (!privato) conservaChiave(op.rec, op.chiave, chiave.vista);
    return op;
}

// A deletion has no header or body. It carries the current key text, and for a private record the
// current envelopes and list, so the rules still judge it.
Operazione Segmenti::opElimina(std::string_view rec) {
    const auto attuale = stato(rec);
    if (!attuale) throw ErroreCassaforte("Login inesistente.");
    const Operazione& corrente = attuale->corrente->op;
    Operazione op;
    op.id = nuovoRec();
    op.rec = rec;
    op.hlc = orologio_.avanza();
    op.base = corrente.id;
    op.elimina = true;
    op.chiave = corrente.chiave;
    if (proprietarioRec(rec)) {
        // Without a new access list the current envelopes go on as they are.
        op.buste = corrente.buste;
        op.acl = corrente.acl;
    }
    return op;
}

BloccoNominato Segmenti::preparaSegmento(const std::vector<Operazione>& ops,
                                         const Firmatario* firmatario) {
    // `accogliAperto` refuses a signed segment with an operation clock greater than its own, so
    // the segment's clock is drawn here, after its operations'.
    const std::string hlc = orologio_.avanza();
    const std::string testo =
        testoSegmento(orologio_.dispositivo(), ops, firmatario, idBunch_, hlc);
    return cifraSegmento(regole_.chiaveScrittura(anello_, *this), idBunch_, hlc, testo);
}

// Accepts its own segment at once. Any outcome but acceptance, a hold included, throws with the
// reason, which for a hold is read back from `inSospeso_`.
void Segmenti::accogliProprio(const BloccoNominato& segmento) {
    std::string_view nome = segmento.nome;
    const std::string prefisso = std::string(blocchi::kSegmenti) + "/";
    if (nome.starts_with(prefisso)) nome.remove_prefix(prefisso.size());
    aggiungi(nome, segmento.dati);
    const std::string chiave(nome);
    inSospeso_.erase(chiave);
    std::optional<std::string> motivo;
    if (const auto it = definitivi_.find(nome); it != definitivi_.end()) {
        motivo = it->second;
    } else {
        // `aggiungi` has just stored it, or it was already held raw, so the lookup finds it.
        Grezzo& grezzo = grezzi_.find(nome)->second;
        motivo = accogli(nome, grezzo.hlc, grezzo.dati);
        grezzo.accolto = !motivo;
    }
    if (!motivo) {
        scartati_.erase(chiave);
        return;
    }
    if (*motivo == kInSospeso) {
        motivo = inSospeso_.find(nome)->second;
    } else {
        scartati_.insert_or_assign(chiave, *motivo);
    }
    throw ErroreCassaforte("Errore interno nella scrittura: " + *motivo + ".");
}

// Ordering and folding.

std::vector<std::string> Segmenti::records() const {
    std::vector<std::string> recs;
    recs.reserve(opsPerRec_.size());
    for (const auto& [rec, record] : opsPerRec_)
        recs.push_back(rec);
    // Sorted, so every replica lists records in the same order.
    std::sort(recs.begin(), recs.end());
    return recs;
}

const std::vector<const OpAccolta*>& Segmenti::ordinateIn(std::string_view rec,
                                                          std::vector<const OpAccolta*>& appoggio) {
    static const std::vector<const OpAccolta*> nessuna;
    const auto it = opsPerRec_.find(rec);
    if (it == opsPerRec_.end()) return nessuna;
    return ordinateDi(it->first, it->second, appoggio);
}

// Sorts lazily, then filters. Administrators' maps keep only administrators' writes when there are
// several users; other maps are kept whole. Shared logins are kept whole without active users, and
// everything else goes through the rules. The result may refer to `appoggio`, so that must outlive
// it.
const std::vector<const OpAccolta*>& Segmenti::ordinateDi(std::string_view rec, Record& record,
                                                          std::vector<const OpAccolta*>& appoggio) {
    if (!record.ordinato) {
        std::sort(record.ops.begin(), record.ops.end(), primaDi);
        record.ordinato = true;
    }
    if (const auto mappa = nomeMappa(rec)) {
        if (!mappaDegliAmministratori(*mappa) || !regole_.multiutente(*this)) return record.ops;
        appoggio.clear();
        for (const OpAccolta* op : record.ops) {
            if (regole_.scrittaDaAmministratore(*op, *this)) appoggio.push_back(op);
        }
        return appoggio;
    }
    if (!proprietarioRec(rec) && !regole_.utentiAttivi(*this)) return record.ops;
    appoggio = regole_.autorizzate(rec, record.ops, *this);
    return appoggio;
}

std::vector<const OpAccolta*> Segmenti::ordinate(std::string_view rec) {
    std::vector<const OpAccolta*> appoggio;
    return ordinateIn(rec, appoggio);
}

// Collects the ids reachable from the last version through `base` and `unisce`, ignoring ids not
// in `ops`. With A, B (base A) and C (base A), C last, the line is {C, A}, and B is off it.
std::unordered_set<std::string_view> lineaDi(const std::vector<const OpAccolta*>& ops) {
    std::unordered_set<std::string_view> linea;
    if (ops.empty()) return linea;
    if (ops.size() == 1) {
        linea.insert(ops.back()->op.id);
        return linea;
    }
    std::unordered_multimap<std::string_view, const OpAccolta*> perId;
    for (const OpAccolta* op : ops)
        perId.emplace(op->op.id, op);
    std::vector<std::string_view> daVisitare{ops.back()->op.id};
    while (!daVisitare.empty()) {
        const std::string_view id = daVisitare.back();
        daVisitare.pop_back();
        if (!linea.insert(id).second) continue;
        const auto [da, a] = perId.equal_range(id);
        for (auto it = da; it != a; ++it) {
            const Operazione& op = it->second->op;
            if (op.base && perId.contains(*op.base)) daVisitare.push_back(*op.base);
            for (const auto& u : op.unisce) {
                if (perId.contains(u)) daVisitare.push_back(u);
            }
        }
    }
    return linea;
}

std::optional<StatoRecord> Segmenti::stato(std::string_view rec) {
    StatoRecord s;
    s.ops = ordinate(rec);
    if (s.ops.empty()) return std::nullopt;
    // Versions are in `primaDi` order, so the current one is the last.
    s.corrente = s.ops.back();
    s.linea = lineaDi(s.ops);
    return s;
}

}  // namespace tovrin
