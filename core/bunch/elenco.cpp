// What the folded records show: the login list, versions and history, maps.
#include <sodium.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/bunch/errori.h"
#include "core/bunch/identificativi.h"
#include "core/bunch/legami.h"
#include "core/bunch/lettura_json.h"
#include "core/bunch/segmenti.h"
#include "core/bunch/testata_login.h"
#include "core/crypto/cifratura.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/logins/normalizza.h"

namespace tovrin {

using Json = nlohmann::ordered_json;

namespace {

// Italian collation at base strength: case and accents do not count. Sort keys are made once
// per row, so sorting thousands of rows compares bytes.
class OrdineItaliano {
  public:
    OrdineItaliano() {
        UErrorCode stato = U_ZERO_ERROR;
        collatore_.reset(icu::Collator::createInstance(icu::Locale("it"), stato));
        if (U_FAILURE(stato)) throw Errore(u_errorName(stato));
        collatore_->setStrength(icu::Collator::PRIMARY);
    }

    std::string chiave(std::string_view testo) const {
        const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(testo.data(), static_cast<std::int32_t>(testo.size())));
        std::string k(64, '\0');
        auto n = collatore_->getSortKey(u, reinterpret_cast<std::uint8_t*>(k.data()),
                                        static_cast<std::int32_t>(k.size()));
        if (static_cast<std::size_t>(n) > k.size()) {
            k.resize(static_cast<std::size_t>(n));
            n = collatore_->getSortKey(u, reinterpret_cast<std::uint8_t*>(k.data()), n);
        }
        k.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return k;
    }

  private:
    std::unique_ptr<icu::Collator> collatore_;
};

const OrdineItaliano& ordineItaliano() {
    thread_local const OrdineItaliano ordine;
    return ordine;
}

bool versione2(const Json& grezza) {
    if (!grezza.is_object()) return false;
    const auto v = grezza.find("v");
    return v != grezza.end() && v->is_number() && v->get<double>() == 2;
}

Byte daTestoCifrato(const std::string& testo) {
    try {
        return daBase64Url(testo);
    } catch (const Errore&) {
        throw ErroreCifratura();
    }
}

// A decrypted header that is not JSON is as unreadable as one that does not decrypt.
Json jsonDecifrato(std::string_view testo, std::size_t capacita) {
    try {
        return leggiJson(testo, capacita);
    } catch (const Errore&) {
        throw ErroreCifratura();
    }
}

// A body, a secret: decrypted in its guarded memory with the reader's zeros after it and read
// where it is, so that no copy of its text is left unwiped. The value is wiped when done
// (JsonAzzerato).
Json corpoDecifrato(VistaByte chiave, const Operazione& op) {
    const Byte blocco = daTestoCifrato(op.corpo);
    const std::size_t lunghezza = lunghezzaInChiaro(blocco);
    BufferSicuro testo(lunghezza + kMargineJson);
    decifraIn(chiave, blocco, legameCorpoRec(op.rec, op.id), {testo.data(), lunghezza});
    return jsonDecifrato(testo.testo().substr(0, lunghezza), testo.size());
}

struct JsonAzzerato {
    Json valore;
    ~JsonAzzerato() { azzeraJson(valore); }
};

// A decrypted header in memory wiped when freed, followed by the zeros the JSON reader reads
// past the end of a text, so it is read where it is.
struct TestataInChiaro {
    ChiaroAzzerato byte;
    std::size_t lunghezza = 0;

    std::string_view testo() const { return byte.testo().substr(0, lunghezza); }
};

TestataInChiaro decifraTestata(VistaByte chiave, const Operazione& op) {
    const Byte blocco = daTestoCifrato(op.testata);
    TestataInChiaro t;
    t.lunghezza = lunghezzaInChiaro(blocco);
    t.byte = ChiaroAzzerato(t.lunghezza + kMargineJson);
    decifraIn(chiave, blocco, legameTestataRec(op.rec, op.id), {t.byte.data(), t.lunghezza});
    return t;
}

// A stable sort of two halves at once on the threads lent, then one merge.
template <typename It, typename Prima>
void ordinaInDue(const InParallelo& parallelo, It inizio, It fine, Prima primaDi) {
    const It meta = inizio + (fine - inizio) / 2;
    parallelo(2, [&](std::size_t i) {
        if (i == 0) {
            std::stable_sort(inizio, meta, primaDi);
        } else {
            std::stable_sort(meta, fine, primaDi);
        }
    });
    std::inplace_merge(inizio, meta, fine, primaDi);
}

// Operations lie scattered in memory, and reading a header waits on each of them and on the
// texts it decrypts: the ones after it are fetched meanwhile, the operation two ahead and the
// texts of the next one (whose operation is in cache by then).
void prelevaOperazione(const OpAccolta& op) {
    const char* p = reinterpret_cast<const char*>(&op.op);
    for (std::size_t riga = 0; riga < sizeof(Operazione); riga += 64)
        __builtin_prefetch(p + riga);
}

void prelevaTesti(const Operazione& op) {
    __builtin_prefetch(op.rec.data());
    __builtin_prefetch(op.id.data());
    __builtin_prefetch(op.chiave.data());
    __builtin_prefetch(op.testata.data());
}

}  // namespace

std::shared_ptr<const Json> Segmenti::testataGrezza(const OpAccolta& op) {
    if (op.grezza) return op.grezza;
    if (op.op.elimina) throw Errore("Un'eliminazione non ha testata.");
    const ChiaveLogin chiave = chiaveDi(op);
    const TestataInChiaro testo = decifraTestata(chiave.vista, op.op);
    op.grezza = std::make_shared<const Json>(jsonDecifrato(testo.testo(), testo.byte.size()));
    return op.grezza;
}

std::shared_ptr<const Testata> Segmenti::testataDi(const OpAccolta& op) {
    if (op.testata) return op.testata;
    if (op.op.elimina) throw Errore("Un'eliminazione non ha testata.");
    const ChiaveLogin chiave = chiaveDi(op);
    const TestataInChiaro testo = decifraTestata(chiave.vista, op.op);
    std::optional<Testata> semplice;
    try {
        semplice = testataSemplice(testo.testo(), testo.byte.size());
    } catch (const Errore&) {
        throw ErroreCifratura();
    }
    if (semplice) {
        op.testata = std::make_shared<const Testata>(std::move(*semplice));
        return op.testata;
    }
    const Json grezza = jsonDecifrato(testo.testo(), testo.byte.size());
    // Any other value would read as an empty login of the earlier version.
    if (!grezza.is_object()) throw ErroreCifratura();
    if (versione2(grezza)) {
        op.testata = std::make_shared<const Testata>(normalizzaTestata(grezza, Json(), ora()));
        return op.testata;
    }
    // A version written before headers stood alone: its body completes it.
    const JsonAzzerato corpo{corpoDecifrato(chiave.vista, op.op)};
    op.testata = std::make_shared<const Testata>(normalizzaTestata(grezza, corpo.valore, ora()));
    return op.testata;
}

void Segmenti::preparaTestate(const std::vector<const OpAccolta*>& ops) {
    parallelo_(ops.size(), [&](std::size_t i) {
        const OpAccolta& op = *ops[i];
        if (i + 2 < ops.size()) prelevaOperazione(*ops[i + 2]);
        if (i + 1 < ops.size()) prelevaTesti(ops[i + 1]->op);
        // One guarded page per thread for the login key, wiped after each header.
        thread_local BufferSicuro chiave(CassettaChiavi::kLunghezza);
        struct Azzeratore {
            BufferSicuro& b;
            ~Azzeratore() { sodium_memzero(b.data(), b.size()); }
        } azzeratore{chiave};
        if (apriChiaveCondivisa(op.op, {chiave.data(), chiave.size()}))
            leggiTestataCon(op, chiave.vista());
    });
}

bool Segmenti::leggiTestataCon(const OpAccolta& op, VistaByte chiave) const {
    if (op.op.elimina) return true;
    std::optional<TestataInChiaro> testo;
    try {
        testo = decifraTestata(chiave, op.op);
    } catch (const Errore&) {
        return false;
    }
    if (op.testata) return true;
    try {
        auto semplice = testataSemplice(testo->testo(), testo->byte.size());
        if (!semplice) return true;  // an earlier version's header: testataDi reads it
        op.chiaveOrdine = ordineItaliano().chiave(semplice->attributo("descrizione").v);
        op.testata = std::make_shared<const Testata>(std::move(*semplice));
    } catch (const Errore&) {
        // Left to testataDi, which tells why.
    }
    return true;
}

const std::vector<VoceElenco>& Segmenti::elenco(bool eliminati) {
    if (eliminati) {
        elencoConEliminati_ = calcolaElenco(true);
        return elencoConEliminati_;
    }
    if (generazioneElenco_ != generazione_) {
        elencoInVista_ = calcolaElenco(false);
        generazioneElenco_ = generazione_;
    }
    return elencoInVista_;
}

std::vector<VoceElenco> Segmenti::calcolaElenco(bool eliminati) {
    // Records in a fixed order, so equal descriptions list the same way on every replica.
    if (inOrdine_.size() != opsPerRec_.size()) {
        inOrdine_.clear();
        for (auto& voce : opsPerRec_)
            inOrdine_.push_back(&voce);
        ordinaInDue(parallelo_, inOrdine_.begin(), inOrdine_.end(),
                    [](const auto* a, const auto* b) { return a->first < b->first; });
    }

    // Each record folded once: the version its row shows (the current one, or the last before
    // a deletion), the current one and the versions in conflict.
    struct Mostrata {
        const std::string* rec;
        const OpAccolta* mostrata;
        const OpAccolta* corrente;
        std::size_t conflitti;
    };
    // The opener's envelopes of private logins, opened together on the threads lent: each is a
    // public-key operation, the costliest step of listing one.
    std::vector<const OpAccolta*> diPrivati;
    for (auto* voce : inOrdine_) {
        if (proprietarioRec(voce->first))
            diPrivati.insert(diPrivati.end(), voce->second.ops.begin(), voce->second.ops.end());
    }
    if (!diPrivati.empty()) regole_.preparaChiaviPrivate(diPrivati, *this, parallelo_);

    std::vector<Mostrata> mostrate;
    mostrate.reserve(inOrdine_.size());
    std::vector<const OpAccolta*> daLeggere;
    std::vector<const OpAccolta*> appoggio;
    for (auto* voce : inOrdine_) {
        if (nomeMappa(voce->first)) continue;
        const auto& ops = ordinateDi(voce->first, voce->second, appoggio);
        if (ops.empty() || (ops.back()->op.elimina && !eliminati)) continue;
        const auto mostrata = std::find_if(ops.rbegin(), ops.rend(),
                                           [](const OpAccolta* op) { return !op->op.elimina; });
        if (mostrata == ops.rend()) continue;
        std::size_t conflitti = 0;
        if (ops.size() > 1) {
            const auto linea = lineaDi(ops);
            for (const OpAccolta* op : ops) {
                if (!linea.contains(op->op.id)) ++conflitti;
            }
        }
        mostrate.push_back({&voce->first, *mostrata, ops.back(), conflitti});
        if (!(*mostrata)->testata && !proprietarioRec(voce->first)) daLeggere.push_back(*mostrata);
    }
    preparaTestate(daLeggere);

    // The rows' headers, on this thread: a header not read above is decrypted here, which
    // touches the key caches.
    struct Pronta {
        const Mostrata* m;
        std::shared_ptr<const Testata> testata;
    };
    std::vector<Pronta> pronte;
    pronte.reserve(mostrate.size());
    // The sort keys side by side, so sorting reads one block of memory instead of every
    // operation's.
    struct Chiave {
        std::size_t da;
        std::size_t lunghezza;
    };
    std::string chiavi;
    std::vector<Chiave> chiaviRighe;
    chiaviRighe.reserve(mostrate.size());
    std::size_t nascosti = 0;
    illeggibili_.clear();
    for (const Mostrata& m : mostrate) {
        std::shared_ptr<const Testata> testata;
        try {
            testata = testataDi(*m.mostrata);
        } catch (const Errore&) {
            // One unreadable header costs only its own row.
            if (proprietarioRec(*m.rec)) {
                ++nascosti;
            } else {
                illeggibili_.insert(*m.rec);
            }
            continue;
        }
        if (m.mostrata->chiaveOrdine.empty()) {
            m.mostrata->chiaveOrdine = ordineItaliano().chiave(testata->attributo("descrizione").v);
        }
        chiaviRighe.push_back({chiavi.size(), m.mostrata->chiaveOrdine.size()});
        chiavi += m.mostrata->chiaveOrdine;
        pronte.push_back({&m, std::move(testata)});
    }

    std::unordered_map<std::string_view, std::size_t> perCodice;
    for (const Pronta& p : pronte) {
        if (!p.m->corrente->op.elimina) ++perCodice[p.testata->codice];
    }

    // Stable: equal keys keep the records' order.
    std::vector<std::size_t> ordine(pronte.size());
    for (std::size_t i = 0; i < ordine.size(); ++i)
        ordine[i] = i;
    const std::string_view tutte(chiavi);
    const auto primaDi = [&](std::size_t a, std::size_t b) {
        return tutte.substr(chiaviRighe[a].da, chiaviRighe[a].lunghezza) <
               tutte.substr(chiaviRighe[b].da, chiaviRighe[b].lunghezza);
    };
    ordinaInDue(parallelo_, ordine.begin(), ordine.end(), primaDi);

    // The rows made in their final places, a stretch per thread.
    std::vector<VoceElenco> ordinate(pronte.size());
    constexpr std::size_t kTratto = 512;
    parallelo_((ordinate.size() + kTratto - 1) / kTratto, [&](std::size_t t) {
        const std::size_t fine = std::min(ordinate.size(), (t + 1) * kTratto);
        for (std::size_t k = t * kTratto; k < fine; ++k) {
            Pronta& p = pronte[ordine[k]];  // each taken once: ordine is a permutation
            VoceElenco& riga = ordinate[k];
            riga.rec = *p.m->rec;
            riga.versione = p.m->corrente->op.id;
            riga.hlc = p.m->corrente->op.hlc;
            riga.eliminato = p.m->corrente->op.elimina;
            riga.conflitti = p.m->conflitti;
            riga.codiceDoppio = !riga.eliminato && perCodice.find(p.testata->codice)->second > 1;
            riga.testata = std::move(p.testata);
        }
    });

    if (!eliminati) nascosti_ = nascosti;
    return ordinate;
}

std::vector<Versione> Segmenti::versioni(std::string_view rec) {
    std::vector<Versione> v;
    const auto s = stato(rec);
    if (!s) return v;
    for (auto it = s->ops.rbegin(); it != s->ops.rend(); ++it) {
        const OpAccolta& op = **it;
        v.push_back({op.op.id, op.op.hlc, op.op.tipo(), &op == s->corrente, s->inConflitto(op)});
    }
    return v;
}

const OpAccolta* Segmenti::trovaOp(std::string_view rec, std::optional<std::string_view> idOp) {
    const auto ops = ordinate(rec);
    if (idOp) {
        for (const OpAccolta* op : ops) {
            if (op->op.id == *idOp) return op;
        }
        return nullptr;
    }
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
        if (!(*it)->op.elimina) return *it;
    }
    return nullptr;
}

const OpAccolta* Segmenti::scritturaDi(std::string_view rec, std::string_view idOp) {
    const OpAccolta* scrittura = nullptr;
    for (const OpAccolta* op : ordinate(rec)) {
        if (op->op.id == idOp) return op->op.elimina ? scrittura : op;
        if (!op->op.elimina) scrittura = op;
    }
    return nullptr;
}

std::shared_ptr<const Testata> Segmenti::testataLogin(std::string_view rec,
                                                      std::optional<std::string_view> idOp) {
    const OpAccolta* op = trovaOp(rec, idOp);
    if (op == nullptr || op->op.elimina) return nullptr;
    if (!proprietarioRec(rec)) return testataDi(*op);
    try {
        return testataDi(*op);
    } catch (const Errore&) {
        return nullptr;
    }
}

std::optional<Corpo> Segmenti::corpo(std::string_view rec, std::optional<std::string_view> idOp) {
    const OpAccolta* op = trovaOp(rec, idOp);
    if (op == nullptr || op->op.elimina || op->op.corpo.empty()) return std::nullopt;
    const auto testata = testataLogin(rec, op->op.id);
    if (!testata) return std::nullopt;
    const ChiaveLogin chiave = chiaveDi(*op);
    const JsonAzzerato grezzo{corpoDecifrato(chiave.vista, op->op)};
    try {
        return normalizzaCorpo(grezzo.valore, testata->modificato);
    } catch (const Json::exception&) {
        throw ErroreCifratura();
    }
}

std::vector<VoceStoria> Segmenti::storiaAttributo(std::string_view rec,
                                                  std::string_view attributo) {
    std::vector<VoceStoria> storia;
    for (const OpAccolta* op : ordinate(rec)) {
        if (op->op.elimina) continue;
        std::shared_ptr<const Testata> t;
        try {
            t = testataDi(*op);
        } catch (const Errore&) {
            continue;
        }
        const Attributo& a = t->attributo(attributo);
        if (storia.empty() || storia.back().v != a.v) storia.push_back({a.v, a.t, op->op.id});
    }
    std::shared_ptr<const Testata> attuale;
    try {
        attuale = testataLogin(rec);
    } catch (const Errore&) {
    }
    if (attuale) {
        const std::string& v = attuale->attributo(attributo).v;
        for (auto it = storia.rbegin(); it != storia.rend(); ++it) {
            if (it->v == v) {
                it->corrente = true;
                break;
            }
        }
    }
    std::reverse(storia.begin(), storia.end());
    return storia;
}

std::vector<CambiVersione> Segmenti::attributiCambiati(std::string_view rec) {
    std::vector<CambiVersione> cambi;
    std::shared_ptr<const Testata> precedente;
    for (const OpAccolta* op : ordinate(rec)) {
        if (op->op.elimina) continue;
        std::shared_ptr<const Testata> t;
        try {
            t = testataDi(*op);
        } catch (const Errore&) {
            continue;
        }
        CambiVersione c{op->op.id, {}};
        if (precedente) {
            for (std::size_t i = 0; i < nomiAttributi.size(); ++i) {
                if (t->attr[i].v != precedente->attr[i].v) {
                    c.attributi.emplace_back(nomiAttributi[i]);
                }
            }
        }
        cambi.push_back(std::move(c));
        precedente = std::move(t);
    }
    return cambi;
}

std::optional<std::string> Segmenti::trovaCodice(std::string_view codice) {
    const std::string cercato = normalizzaCodice(codice);
    for (const auto& riga : elenco()) {
        if (riga.testata->codice == cercato) return riga.rec;
    }
    return std::nullopt;
}

std::set<std::string> Segmenti::codici() {
    std::set<std::string> c;
    for (const auto& riga : elenco())
        c.insert(riga.testata->codice);
    return c;
}

Json Segmenti::mappa(std::string_view nome) {
    Json voci = Json::object();
    for (const OpAccolta* op : ordinate(recMappa(nome))) {
        if (op->op.elimina) continue;
        std::shared_ptr<const Json> grezza;
        try {
            grezza = testataGrezza(*op);
        } catch (const Errore&) {
            continue;
        }
        if (!grezza->is_object()) continue;
        const auto nuove = grezza->find("voci");
        if (nuove == grezza->end() || !nuove->is_object()) continue;
        for (const auto& [chiave, voce] : nuove->items()) {
            if (!voce.is_object()) continue;
            if (nome == mappe::kRecupero && chiave != op->autore) continue;
            const auto t = voce.find("t");
            const auto presa = voci.find(chiave);
            if (presa != voci.end()) {
                // Timestamps are texts; without one there is nothing to compare, as with
                // undefined in the page's scripts.
                const auto tPresa = presa->find("t");
                if (t == voce.end() || !t->is_string() || tPresa == presa->end() ||
                    !tPresa->is_string() ||
                    t->get_ref<const std::string&>() < tPresa->get_ref<const std::string&>()) {
                    continue;
                }
            }
            voci[chiave] = voce;
        }
    }
    return voci;
}

ContenutoGrezzo Segmenti::contenutoAttuale(std::string_view rec) {
    const auto attuale = stato(rec);
    if (!attuale) throw ErroreCassaforte("Login inesistente.");
    const OpAccolta* scrittura = scritturaDi(rec, attuale->corrente->op.id);
    if (scrittura == nullptr) throw ErroreCassaforte("Login senza contenuto.");
    ContenutoGrezzo c;
    c.testata = testataGrezza(*scrittura);
    const ChiaveLogin chiave = chiaveDi(*scrittura);
    const Byte blocco = daTestoCifrato(scrittura->op.corpo);
    c.corpo = BufferSicuro(lunghezzaInChiaro(blocco));
    decifraIn(chiave.vista, blocco, legameCorpoRec(scrittura->op.rec, scrittura->op.id),
              {c.corpo.data(), c.corpo.size()});
    return c;
}

Operazione Segmenti::opRuota(std::string_view rec, std::optional<AccessoLogin> accesso) {
    // Header and body go on exactly as stored: only the key they are encrypted with changes.
    const ContenutoGrezzo c = contenutoAttuale(rec);
    return preparaOp(std::string(rec), *c.testata, c.corpo, {},
                     {.nuovaChiave = true, .accesso = std::move(accesso)});
}

Operazione Segmenti::opMappa(std::string_view nome, const Json& nuove) {
    Json voci = mappa(nome);
    for (const auto& [chiave, voce] : nuove.items())
        voci[chiave] = voce;
    Json testata = Json::object();
    testata["v"] = 2;
    testata["speciale"] = nome;
    testata["voci"] = std::move(voci);
    const std::string rec = recMappa(nome);
    return preparaOp(rec, testata, testoInByte("{\"v\":2}"));
}

}  // namespace tovrin
