#include "core/bunch/segmenti.h"

#include <algorithm>
#include <utility>

#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/legami.h"
#include "core/bunch/nomi_blocchi.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/logins/tempo.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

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

// Operations of a signed segment may be up to an hour older than the segment; a signed
// segment more than a day ahead waits for its time.
constexpr std::int64_t kScartoOperazioniMs = 3600000;
constexpr std::int64_t kAnticipoSegmentoMs = 86400000;

bool numeroUno(const Json& oggetto, const char* campo) {
    const auto it = oggetto.find(campo);
    return it != oggetto.end() && it->is_number() && it->get<double>() == 1;
}

std::string chiaveVista(std::string_view rec, std::string_view id, std::string_view autore) {
    std::string k;
    k.reserve(rec.size() + id.size() + autore.size() + 2);
    k.append(rec).push_back('\0');
    k.append(id).push_back('\0');
    k.append(autore);
    return k;
}

bool primaDi(const OpAccolta* a, const OpAccolta* b) {
    if (a->op.hlc != b->op.hlc) return a->op.hlc < b->op.hlc;
    if (a->op.id != b->op.id) return a->op.id < b->op.id;
    // The same version accepted from two authors: any fixed order keeps replicas equal.
    if (a->autore != b->autore) return a->autore < b->autore;
    return a->segmento < b->segmento;
}

}  // namespace

Segmenti::Segmenti(std::string idBunch, Orologio orologio, RegoleAccesso& regole)
    : idBunch_(std::move(idBunch)), orologio_(std::move(orologio)), regole_(regole) {}

bool Segmenti::noto(std::string_view nome) const {
    return grezzi_.contains(nome) || definitivi_.contains(nome);
}

void Segmenti::scartaPerSempre(std::string_view nome, std::string_view motivo) {
    definitivi_.emplace(std::string(nome), std::string(motivo));
    scartati_.insert_or_assign(std::string(nome), std::string(motivo));
}

void Segmenti::aggiungi(std::string_view nome, Byte dati) {
    if (noto(nome)) return;
    const auto n = leggiNomeSegmento(nome);
    if (!n) {
        scartaPerSempre(nome, kNomeNonRiconosciuto);
    } else if (improntaDi(dati) != n->impronta) {
        scartaPerSempre(nome, kImprontaDiversa);
    } else {
        grezzi_.emplace(std::string(nome), std::move(dati));
    }
}

std::string Segmenti::sospendi(std::string_view nome, std::string_view motivo) {
    inSospeso_.insert_or_assign(std::string(nome), std::string(motivo));
    return std::string(kInSospeso);
}

std::optional<std::string> Segmenti::accogliSegmento(std::string_view nome, VistaByte dati) {
    const auto n = leggiNomeSegmento(nome);
    if (!n) return std::string(kNomeNonRiconosciuto);
    if (improntaDi(dati) != n->impronta) return std::string(kImprontaDiversa);

    // The first key of the ring under which the bytes open to JSON.
    const std::string legame = legameSegmento(idBunch_, n->hlc);
    ChiaroAzzerato testo;
    Json seg;
    std::optional<std::size_t> chiaveUsata;
    for (std::size_t i = 0; i < anello_.chiavi().size() && !chiaveUsata; ++i) {
        try {
            testo = decifraInChiaro(anello_.chiavi()[i].k, dati, legame);
            seg = Json::parse(testo.testo());
            chiaveUsata = i;
        } catch (const ErroreCifratura&) {
        } catch (const Json::exception&) {
        }
    }
    if (!chiaveUsata) return std::string(kNonDecifrabile);

    if (!seg.is_object() || !numeroUno(seg, "v")) return std::string(kContenutoNonValido);
    const auto ops = seg.find("ops");
    if (ops == seg.end() || !ops->is_array()) return std::string(kContenutoNonValido);

    std::string autore = "fondatore";
    std::optional<std::string> chiaveFirma;
    const auto firma = seg.find("firma");
    const bool firmato = numeroUno(seg, "fv") && firma != seg.end() && firma->is_string();
    if (firmato) {
        chiaveFirma = verificaFirmaSegmento(testo.testo(), seg, idBunch_, n->hlc);
        if (!chiaveFirma) return std::string(kFirmaNonValida);
        auto utente = regole_.utenteDaChiave(*chiaveFirma, *this);
        if (!utente) return sospendi(nome, kChiaveSconosciuta);
        autore = std::move(*utente);
    }

    for (const auto& op : *ops) {
        if (!operazioneValida(op)) return std::string(kOperazioneNonValida);
    }

    if (firmato) {
        const std::int64_t msSegmento = tempoDi(n->hlc);
        for (const auto& op : *ops) {
            const auto& hlc = op.find("hlc")->get_ref<const std::string&>();
            if (hlc > n->hlc || tempoDi(hlc) < msSegmento - kScartoOperazioniMs) {
                return std::string(kOrologioIncoerente);
            }
        }
        if (msSegmento > orologio_.adessoMs() + kAnticipoSegmentoMs) {
            return sospendi(nome, kNelFuturo);
        }
    }

    if (firmato) {
        const auto esclusi = politica_.esclusi.find(autore);
        if (esclusi != politica_.esclusi.end() && !esclusi->second.contains(nome)) {
            return std::string(kDopoUscita);
        }
    } else {
        if (!politica_.prima && regole_.conUtenti() && regole_.apertaDalFondatore()) {
            return sospendi(nome, kMancaPrima);
        }
        const bool ammesso =
            politica_.prima ? politica_.prima->contains(nome) : regole_.apertaDalFondatore();
        if (!ammesso) return std::string(kNonDiPrima);
    }

    const std::string nomeSeg(nome);
    const std::string recUtenti = recMappa(mappe::kUtenti);
    for (auto& grezza : *ops) {
        Operazione op = leggiOperazione(std::move(grezza));
        orologio_.osserva(op.hlc);
        if (!visti_.insert(chiaveVista(op.rec, op.id, autore)).second) continue;
        if (op.rec == recUtenti) regole_.registroCambiato();
        auto& record = opsPerRec_[op.rec];
        const OpAccolta& accolta =
            operazioni_.emplace_back(OpAccolta{std::move(op), autore, nomeSeg, {}, {}});
        if (!record.ops.empty() && !primaDi(record.ops.back(), &accolta)) record.ordinato = false;
        record.ops.push_back(&accolta);
    }
    orologio_.osserva(n->hlc);
    segmentiLetti_.insert(nomeSeg);
    metaSeg_.insert_or_assign(
        nomeSeg, MetaSegmento{std::move(autore), firmato, std::move(chiaveFirma), *chiaveUsata});
    ++generazione_;
    return std::nullopt;
}

EsitoElaborazione Segmenti::elabora() {
    const std::size_t primaDelGiro = segmentiLetti_.size();
    for (int giro = 1; giro <= kGiriMassimi; ++giro) {
        bool cambiato = true;
        while (cambiato) {
            cambiato = false;
            for (const auto& [nome, dati] : grezzi_) {
                if (segmentiLetti_.contains(nome)) continue;
                inSospeso_.erase(nome);
                const auto motivo = accogliSegmento(nome, dati);
                if (!motivo) {
                    scartati_.erase(nome);
                    cambiato = true;
                } else if (*motivo == kInSospeso) {
                    scartati_.erase(nome);
                } else {
                    scartati_.insert_or_assign(nome, *motivo);
                }
            }
            if (regole_.aggiornaChiavi(anello_, *this)) {
                ++generazione_;
                cambiato = true;
            }
        }
        if (!regole_.utentiAttivi(*this) && politica_.vuota()) break;
        Politica nuova = regole_.politica(*this);
        if (nuova == politica_) break;
        // The accepted set depended on the old policy: start again from the raw segments. If
        // this was the last round, the state stays empty until the next reading.
        politica_ = std::move(nuova);
        azzeraStato();
    }
    const std::size_t ora = segmentiLetti_.size();
    return {ora > primaDelGiro ? ora - primaDelGiro : 0, scartati_.size()};
}

void Segmenti::azzeraStato() {
    operazioni_.clear();
    opsPerRec_.clear();
    visti_.clear();
    segmentiLetti_.clear();
    inSospeso_.clear();
    metaSeg_.clear();
    scartati_.clear();
    for (const auto& [nome, motivo] : definitivi_)
        scartati_.emplace(nome, motivo);
    illeggibili_.clear();
    elencoInVista_.clear();
    regole_.registroCambiato();
    ++generazione_;
}

void Segmenti::chiudi() noexcept {
    azzeraStato();
    grezzi_.clear();
    definitivi_.clear();
    scartati_.clear();
    chiaviLogin_.clear();
    cassetta_.azzera();
    anello_.azzera();
    politica_ = {};
}

const MetaSegmento* Segmenti::metaSeg(std::string_view nome) const {
    const auto it = metaSeg_.find(nome);
    return it == metaSeg_.end() ? nullptr : &it->second;
}

// Writing.

std::string Segmenti::ora() const {
    return isoDaMs(orologio_.adessoMs());
}

std::size_t Segmenti::conservaChiave(std::string_view rec, std::string_view chiave, VistaByte k) {
    std::string voce(rec);
    voce.push_back('|');
    voce.append(chiave);
    const auto it = chiaviLogin_.find(voce);
    if (it != chiaviLogin_.end()) return it->second;
    const auto posto = cassetta_.prossimo();
    std::copy(k.begin(), k.end(), posto.begin());
    const std::size_t i = cassetta_.tieni();
    chiaviLogin_.emplace(std::move(voce), i);
    return i;
}

std::size_t Segmenti::chiaveCondivisa(const Operazione& op) {
    std::string voce = op.rec;
    voce.push_back('|');
    voce.append(op.chiave);
    if (const auto it = chiaviLogin_.find(voce); it != chiaviLogin_.end()) return it->second;
    Byte blocco;
    try {
        blocco = daBase64Url(op.chiave);
    } catch (const Errore&) {
        throw ErroreCifratura();
    }
    if (blocco.size() != CassettaChiavi::kLunghezza + kBloccoMinimo) throw ErroreCifratura();
    const std::string legame = legameChiaveRec(idBunch_, op.rec);
    for (const auto& c : anello_.chiavi()) {
        try {
            decifraIn(c.k, blocco, legame, cassetta_.prossimo());
        } catch (const ErroreCifratura&) {
            continue;
        }
        const std::size_t i = cassetta_.tieni();
        chiaviLogin_.emplace(std::move(voce), i);
        return i;
    }
    throw ErroreCifratura();
}

Segmenti::ChiaveLogin Segmenti::chiaveDi(const OpAccolta& op) {
    if (proprietarioRec(op.op.rec)) {
        ChiaveLogin c;
        c.propria = regole_.chiavePrivata(op.op.rec, op, *this);
        c.vista = c.propria;
        return c;
    }
    return {cassetta_.chiave(chiaveCondivisa(op.op)), {}};
}

Operazione Segmenti::preparaOp(const std::optional<std::string>& rec, const Testata& testata,
                               const Corpo& corpo, std::vector<std::string> unisce,
                               OpzioniOp opzioni) {
    const BufferSicuro testo = testoCorpo(corpo);
    return preparaOp(rec, testataInJson(testata), testo, std::move(unisce), opzioni);
}

Operazione Segmenti::preparaOp(const std::optional<std::string>& rec, const Json& testata,
                               VistaByte corpo, std::vector<std::string> unisce,
                               OpzioniOp opzioni) {
    Operazione op;
    op.rec = rec ? *rec : nuovoRec();
    // Sealing a login key for each reader comes with the users register.
    if (proprietarioRec(op.rec)) throw ErroreCassaforte("Login privato: servono gli utenti.");
    const auto attuale = rec ? stato(op.rec) : std::nullopt;

    ChiaveLogin chiave;
    if (attuale && !opzioni.nuovaChiave) {
        chiave = chiaveDi(*attuale->corrente);
    } else {
        chiave.propria = BufferSicuro::casuale(CassettaChiavi::kLunghezza);
        chiave.vista = chiave.propria;
    }

    op.id = nuovoRec();
    op.hlc = orologio_.avanza();
    if (attuale) op.base = attuale->corrente->op.id;
    op.unisce = std::move(unisce);
    op.chiave = aBase64Url(cifra(regole_.chiaveScrittura(anello_, *this), chiave.vista,
                                 legameChiaveRec(idBunch_, op.rec)));
    op.testata = aBase64Url(
        cifra(chiave.vista, testoInByte(testoTupla(testata)), legameTestataRec(op.rec, op.id)));
    op.corpo = aBase64Url(cifra(chiave.vista, corpo, legameCorpoRec(op.rec, op.id)));
    conservaChiave(op.rec, op.chiave, chiave.vista);
    return op;
}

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
    const std::string hlc = orologio_.avanza();
    const std::string testo =
        testoSegmento(orologio_.dispositivo(), ops, firmatario, idBunch_, hlc);
    return cifraSegmento(regole_.chiaveScrittura(anello_, *this), idBunch_, hlc, testo);
}

void Segmenti::accogliProprio(const BloccoNominato& segmento) {
    std::string_view nome = segmento.nome;
    const std::string prefisso = std::string(blocchi::kSegmenti) + "/";
    if (nome.starts_with(prefisso)) nome.remove_prefix(prefisso.size());
    aggiungi(nome, segmento.dati);
    inSospeso_.erase(std::string(nome));
    auto motivo = accogliSegmento(nome, segmento.dati);
    if (!motivo) {
        scartati_.erase(std::string(nome));
        return;
    }
    if (*motivo == kInSospeso) {
        motivo = inSospeso_.find(nome)->second;
    } else {
        scartati_.insert_or_assign(std::string(nome), *motivo);
    }
    throw ErroreCassaforte("Errore interno nella scrittura: " + *motivo + ".");
}

// Ordering and folding.

std::vector<std::string> Segmenti::records() const {
    std::vector<std::string> recs;
    recs.reserve(opsPerRec_.size());
    for (const auto& [rec, record] : opsPerRec_)
        recs.push_back(rec);
    std::sort(recs.begin(), recs.end());
    return recs;
}

std::vector<const OpAccolta*> Segmenti::ordinate(std::string_view rec) {
    const auto it = opsPerRec_.find(rec);
    if (it == opsPerRec_.end()) return {};
    Record& record = it->second;
    if (!record.ordinato) {
        std::sort(record.ops.begin(), record.ops.end(), primaDi);
        record.ordinato = true;
    }
    if (const auto mappa = nomeMappa(rec)) {
        if (!mappaDegliAmministratori(*mappa) || !regole_.multiutente(*this)) return record.ops;
        std::vector<const OpAccolta*> ammesse;
        for (const OpAccolta* op : record.ops) {
            if (regole_.amministratore(op->autore, *this)) ammesse.push_back(op);
        }
        return ammesse;
    }
    if (!proprietarioRec(rec) && !regole_.utentiAttivi(*this)) return record.ops;
    return regole_.autorizzate(rec, record.ops, *this);
}

std::optional<StatoRecord> Segmenti::stato(std::string_view rec) {
    StatoRecord s;
    s.ops = ordinate(rec);
    if (s.ops.empty()) return std::nullopt;
    s.corrente = s.ops.back();
    if (s.ops.size() == 1) {
        s.linea.insert(s.corrente->op.id);
        return s;
    }
    std::unordered_multimap<std::string_view, const OpAccolta*> perId;
    for (const OpAccolta* op : s.ops)
        perId.emplace(op->op.id, op);
    std::vector<std::string_view> daVisitare{s.corrente->op.id};
    while (!daVisitare.empty()) {
        const std::string_view id = daVisitare.back();
        daVisitare.pop_back();
        if (!s.linea.insert(id).second) continue;
        const auto [da, a] = perId.equal_range(id);
        for (auto it = da; it != a; ++it) {
            const Operazione& op = it->second->op;
            if (op.base && perId.contains(*op.base)) daVisitare.push_back(*op.base);
            for (const auto& u : op.unisce) {
                if (perId.contains(u)) daVisitare.push_back(u);
            }
        }
    }
    return s;
}

}  // namespace tovrin
