/*
 * Works out who belongs to a Bunch from every register entry gathered from its segments. The
 * entries are deduplicated, and each one is classified as founder, user, removal, leaving or
 * first-segment list, kept only if its fields and signatures hold. A round runs passes that
 * rebuild the member map from the founder until the map stops changing, then picks the valid
 * leavings and decides which removals count. The next round reruns the passes knowing those, and
 * rounds stop once two in a row agree. The final round becomes a StatoUtenti.
 */
#include "core/utenti/verifica.h"

#include <algorithm>
#include <tuple>

#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"
#include "core/logins/tempo.h"
#include "core/utenti/campi_json.h"
#include "core/utenti/tuple.h"

namespace tovrin {

namespace {

using Json = nlohmann::ordered_json;

// Caps on rounds and on passes per round, so entries that never settle still end; the last
// computed result is used.
constexpr int kGiriMassimi = 10;
constexpr int kPassateMassime = 64;

// An entry once, with every segment it was read from.
struct Voce {
    std::string chiave;
    // Points into the caller's vector of collected entries, which must outlive the Verifica.
    const Json* valore = nullptr;
    // Sorted and without repeats once uniche has run.
    std::vector<OrigineVoce> origini;
};

// A founder entry that passed comeFondatore, carrying the fields that the tie-break and the state
// need.
struct VoceFondatore {
    const Voce* voce;
    std::string t;
    std::string nome;
    std::string pubFirma;
    std::string pubBox;
    std::string firma;
};

struct VoceUtente {
    const Voce* voce;
    std::string t;
    std::string id;
    std::string nome;
    std::string pubFirma;
    std::string pubBox;
    std::string sale;
    std::int64_t ops = 0;
    std::int64_t mem = 0;
    std::string firmaRichiesta;
    Permessi permessi;
    std::string da;
    std::string chiaveDa;
    // improntaVoce of the countersignature. It tells apart entries stored under one register key
    // and breaks ties in ordineUtente.
    std::string impronta;
};

struct VoceRevoca {
    const Voce* voce;
    Revoca r;
};

struct VoceUscita {
    const Voce* voce;
    Uscita u;
};

// Orders user entries by time text, then fingerprint, then register key, which does not depend on
// input order.
template <typename V>
auto ordineUtente(const V& v) {
    return std::tie(v.t, v.impronta, v.voce->chiave);
}
// Orders removals by time, signature and register key; decidi uses it to break rings.
auto ordineRevoca(const VoceRevoca& v) {
    return std::tie(v.r.t, v.r.firma, v.r.voce);
}

// The entries as given, each once: repeats (same key, same value) are one entry with the
// origins of all, so neither repeats nor their order change anything.
std::vector<Voce> uniche(const std::vector<VoceRaccolta>& voci) {
    // The key is the register key, a NUL, then the value's JSON with invalid UTF-8 replaced so
    // dump cannot throw. Keying the map this way makes the output order depend only on these
    // texts.
    std::map<std::string, Voce> perTesto;
    for (const VoceRaccolta& v : voci) {
        std::string testo = v.chiave;
        testo.push_back('\0');
        testo += v.valore.dump(-1, ' ', false, Json::error_handler_t::replace);
        auto [it, nuova] = perTesto.try_emplace(std::move(testo));
        Voce& voce = it->second;
        // The first copy supplies the value and later ones only add origins. The same key with a
        // different value stays a separate entry.
        if (nuova) {
            voce.chiave = v.chiave;
            voce.valore = &v.valore;
        }
        voce.origini.insert(voce.origini.end(), v.origini.begin(), v.origini.end());
    }
    std::vector<Voce> fatte;
    fatte.reserve(perTesto.size());
    for (auto& [testo, voce] : perTesto) {
        // A segment read more than once is listed once.
        std::sort(voce.origini.begin(), voce.origini.end());
        voce.origini.erase(std::unique(voce.origini.begin(), voce.origini.end()),
                           voce.origini.end());
        fatte.push_back(std::move(voce));
    }
    return fatte;
}

bool firmaValida(std::string_view chiave, const Json& tupla, const std::string* firma) {
    // A missing signature fails instead of throwing.
    return firma && verificaTesto(chiave, testoTupla(tupla), *firma);
}

bool chiaveValida(const std::string* chiave) {
    return chiave && b64Valido(*chiave, kLunghezzaPubblica);
}

// Each classifier checks one kind of entry whole, signatures included, and gives nothing for
// an entry that fails.

std::optional<VoceFondatore> comeFondatore(std::string_view idBunch, const Voce& voce,
                                           std::string_view radice) {
    const Json& v = *voce.valore;
    const std::string* id = campi::testo(v, "id");
    const std::string* pubFirma = campi::testo(v, "pubFirma");
    const std::string* pubBox = campi::testo(v, "pubBox");
    const Json* nome = campi::campo(v, "nome");
    // Only an entry with the founder id, signed by the given root key, can be the founder; with an
    // empty root none can. A name that is absent or null is allowed and read as empty.
    if (radice.empty() || !id || *id != kFondatore || !pubFirma || *pubFirma != radice || !pubBox ||
        (nome && !nome->is_string() && !nome->is_null())) {
        return std::nullopt;
    }
    const std::string* firma = campi::testo(v, "firmaVoce");
    // The tuple puts an empty text where the name is absent, so such an entry verifies only if it
    // was signed with an empty name.
    if (!firmaValida(*pubFirma, tuple::fondatore(idBunch, v), firma)) return std::nullopt;
    return VoceFondatore{&voce,
                         v["t"].get<std::string>(),
                         nome && nome->is_string() ? nome->get<std::string>() : std::string(),
                         *pubFirma,
                         *pubBox,
                         *firma};
}

// `richieste` remembers the requests already checked: every entry of one person carries the
// same request, and its signature is checked once.
std::optional<VoceUtente> comeUtente(std::string_view idBunch, const Voce& voce,
                                     std::map<std::string, bool, std::less<>>& richieste) {
    const Json& v = *voce.valore;
    const std::string* id = campi::testo(v, "id");
    if (!id) return std::nullopt;
    // Rebuilds the request the person made, with firmaRichiesta renamed to firma, so
    // richiestaValida can check it as it checks a code.
    Json richiesta = Json::object();
    for (const auto& [campo, nome] : {std::pair{"nome", "nome"},
                                      {"sale", "sale"},
                                      {"ops", "ops"},
                                      {"mem", "mem"},
                                      {"pubBox", "pubBox"},
                                      {"pubFirma", "pubFirma"},
                                      {"firmaRichiesta", "firma"}}) {
        const Json* valore = campi::campo(v, campo);
        if (!valore) return std::nullopt;
        richiesta[nome] = *valore;
    }
    // Cached by the request's JSON text. Every entry of one person repeats the same request, so
    // its signature is verified once, and a failure is remembered as false.
    auto [vista, nuova] = richieste.try_emplace(richiesta.dump(), false);
    if (nuova) vista->second = richiestaValida(richiesta);
    if (!vista->second) return std::nullopt;
    const auto& pubFirma = richiesta["pubFirma"].get_ref<const std::string&>();
    // The id must be the one derived from the request's signing key, which ties each id to one
    // key.
    if (*id != idUtenteDi(pubFirma)) return std::nullopt;
    const std::string* da = campi::testo(v, "da");
    const std::string* chiaveDa = campi::testo(v, "chiaveDa");
    const auto invita = campi::booleano(v, "invita");
    const auto amministra = campi::booleano(v, "amministra");
    // The inviter id, a well-formed inviter key and both permission booleans are all required.
    if (!da || !chiaveValida(chiaveDa) || !invita || !amministra) return std::nullopt;
    const std::string* controfirma = campi::testo(v, "controfirma");
    // The countersignature is made with chiaveDa over the whole entry. Whether that key belongs to
    // the inviter is settled later by valida against the member map.
    if (!firmaValida(*chiaveDa, tuple::utente(idBunch, v), controfirma)) return std::nullopt;
    return VoceUtente{&voce,
                      v["t"].get<std::string>(),
                      *id,
                      richiesta["nome"].get<std::string>(),
                      pubFirma,
                      richiesta["pubBox"].get<std::string>(),
                      richiesta["sale"].get<std::string>(),
                      *campi::intero(richiesta, "ops"),
                      *campi::intero(richiesta, "mem"),
                      richiesta["firma"].get<std::string>(),
                      Permessi{*invita, *amministra},
                      *da,
                      *chiaveDa,
                      improntaVoce(*controfirma)};
}

std::optional<VoceRevoca> comeRevoca(std::string_view idBunch, const Voce& voce) {
    const Json& v = *voce.valore;
    const std::string* id = campi::testo(v, "id");
    const auto epoca = campi::intero(v, "epoca");
    auto segmenti = campi::segmenti(v, "segmenti");
    auto voci = campi::testi(v, "voci");
    const std::string* da = campi::testo(v, "da");
    const std::string* chiaveDa = campi::testo(v, "chiaveDa");
    // Epochs start at 1, which also keeps the cast to unsigned below from seeing a negative value.
    if (!id || !epoca || *epoca < 1 || !segmenti || !voci || !da || !chiaveValida(chiaveDa)) {
        return std::nullopt;
    }
    const std::string* firma = campi::testo(v, "firma");
    // Signed with the author's key. Whether the author is an administrator is checked in each
    // round by unGiro.
    if (!firmaValida(*chiaveDa, tuple::revoca(idBunch, v), firma)) return std::nullopt;
    return VoceRevoca{
        &voce,
        {voce.chiave, v["t"].get<std::string>(), *id, static_cast<std::uint64_t>(*epoca),
         std::move(*segmenti), std::move(*voci), *da, *chiaveDa, *firma}};
}

std::optional<VoceUscita> comeUscita(std::string_view idBunch, const Voce& voce) {
    const Json& v = *voce.valore;
    const std::string* id = campi::testo(v, "id");
    const std::string* chiave = campi::testo(v, "chiave");
    auto segmenti = campi::segmenti(v, "segmenti");
    // A leaving is signed by the leaving member's own key, not an inviter's.
    if (!id || !chiaveValida(chiave) || !segmenti) return std::nullopt;
    const std::string* firma = campi::testo(v, "firma");
    if (!firmaValida(*chiave, tuple::uscita(idBunch, v), firma)) return std::nullopt;
    return VoceUscita{
        &voce,
        {voce.chiave, v["t"].get<std::string>(), *id, *chiave, std::move(*segmenti), *firma}};
}

std::optional<NomiSegmenti> comePrima(std::string_view idBunch, const Voce& voce,
                                      std::string_view radice) {
    const Json& v = *voce.valore;
    const std::string* chiave = campi::testo(v, "chiave");
    auto segmenti = campi::segmenti(v, "segmenti");
    // Only the root key can sign the list of first segments; with an empty root, every such list
    // is ignored.
    if (radice.empty() || !chiave || *chiave != radice || !segmenti) return std::nullopt;
    if (!firmaValida(*chiave, tuple::prima(idBunch, v), campi::testo(v, "firma"))) {
        return std::nullopt;
    }
    return segmenti;
}

// Someone in the users map of a pass.
struct Membro {
    // Views the signing key held in the winning VoceUtente or in the founder entry, both owned by
    // the Verifica.
    std::string_view chiave;
    Permessi permessi;
    const VoceUtente* voce = nullptr;  // none for the founder
    // Every entry that counts, with whether an administrator countersigned it.
    std::vector<std::pair<const VoceUtente*, bool>> valide;
};
using Mappa = std::map<std::string_view, Membro, std::less<>>;

// What a round settles; two rounds that agree on it agree on everything.
struct FirmaGiro {
    std::vector<std::string_view> revoche;
    std::vector<std::string_view> uscite;
    // Each member as its id followed by its entry's fingerprint, which is empty for the founder.
    // unGiro sorts all three lists.
    std::vector<std::string> utenti;
    bool operator==(const FirmaGiro&) const = default;
};

struct Giro {
    Mappa mappa;
    std::vector<const VoceRevoca*> revoche;  // accepted
    std::vector<const VoceUscita*> uscite;   // valid
    FirmaGiro firma;
};

class Verifica {
  public:
    Verifica(std::string_view idBunch, const std::vector<VoceRaccolta>& voci,
             std::string_view radice)
        : voci_(uniche(voci)) {
        for (const Voce& voce : voci_) {
            try {
                // Any exception, such as out_of_range from a tuple missing a field, drops just
                // this entry.
                classifica(idBunch, voce, radice);
            } catch (const std::exception&) {
                // A value that cannot be signed (a text that is not UTF-8): it counts for nothing.
            }
        }
        // Indexed only after every entry is classified: pushing into utenti_ could reallocate and
        // leave earlier pointers dangling.
        for (const VoceUtente& u : utenti_) {
            perId_[u.id].push_back(&u);
            perChiave_[u.voce->chiave].push_back(&u);
        }
    }

    StatoUtenti stato() {
        // The previous round's accepted removals by target id and valid leavings by leaver id;
        // both are empty in the first round.
        std::map<std::string_view, std::vector<const VoceRevoca*>, std::less<>> revocheNote;
        std::map<std::string_view, std::vector<const VoceUscita*>, std::less<>> usciteNote;
        Giro giro;
        std::optional<FirmaGiro> precedente;
        for (int n = 0; n < kGiriMassimi; ++n) {
            giro = unGiro(revocheNote, usciteNote);
            // Stops when a round settles what the previous one did. precedente starts empty, so at
            // least two rounds run.
            if (precedente == giro.firma) break;
            precedente = giro.firma;
            revocheNote.clear();
            usciteNote.clear();
            // The next round sees only this round's accepted removals and valid leavings.
            for (const VoceRevoca* r : giro.revoche)
                revocheNote[r->r.id].push_back(r);
            for (const VoceUscita* u : giro.uscite)
                usciteNote[u->u.id].push_back(u);
        }
        return statoDi(giro);
    }

  private:
    void classifica(std::string_view idBunch, const Voce& voce, std::string_view radice) {
        const Json& v = *voce.valore;
        // An entry without a text t is ignored whatever its kind, so every classifier can read t.
        if (!campi::testo(v, "t")) return;
        const Json* tipo = campi::campo(v, "tipo");
        if (!tipo) {
            // With no tipo, only an explicit fondatore set to true makes the entry a founder
            // candidate.
            if (campi::booleano(v, "fondatore") != true) return;
            if (auto f = comeFondatore(idBunch, voce, radice)) fondatori_.push_back(std::move(*f));
            return;
        }
        if (!tipo->is_string()) return;
        const auto& t = tipo->get_ref<const std::string&>();
        if (t == "utente") {
            if (auto u = comeUtente(idBunch, voce, richieste_)) utenti_.push_back(std::move(*u));
        } else if (t == "revoca") {
            if (auto r = comeRevoca(idBunch, voce)) revoche_.push_back(std::move(*r));
        } else if (t == "uscita") {
            if (auto u = comeUscita(idBunch, voce)) uscite_.push_back(std::move(*u));
        } else if (t == "prima") {
            if (auto p = comePrima(idBunch, voce, radice)) {
                // Every valid list of first segments is merged into one.
                if (!prima_) prima_.emplace();
                prima_->merge(*p);
            }
        }
    }

    // Among founder candidates, the least by time text, then signature, then key wins, whatever
    // the input order.
    const VoceFondatore* fondatore() const {
        const VoceFondatore* primo = nullptr;
        for (const VoceFondatore& f : fondatori_) {
            if (!primo || std::tie(f.t, f.firma, f.voce->chiave) <
                              std::tie(primo->t, primo->firma, primo->voce->chiave)) {
                primo = &f;
            }
        }
        return primo;
    }

    Mappa base() const {
        Mappa m;
        // With no founder the map starts empty, and since every user needs an inviter in the map,
        // nobody is admitted.
        if (const VoceFondatore* f = fondatore())
            m.emplace(kFondatore, Membro{f->pubFirma, {true, true}, nullptr, {}});
        return m;
    }

    // Whether one of the segments an entry was read from, signed by its author's key, is in a
    // list: the entry was written before the list was signed.
    static bool fraISegmenti(const std::vector<OrigineVoce>& origini, std::string_view autore,
                             const NomiSegmenti& elenco) {
        return std::any_of(origini.begin(), origini.end(), [&](const OrigineVoce& o) {
            // Segment names are compared without their folder.
            return o.chiaveFirma == autore && elenco.contains(campi::senzaCartella(o.segmento));
        });
    }

    // A leaving keeps what its author wrote before leaving: by the segments it lists when both
    // sides know their segments, else by time.
    static bool tenutaDaUscita(const Voce& voce, std::string_view t, std::string_view autore,
                               const VoceUscita& uscita) {
        // Segments decide only when both sides carry origins. Otherwise an entry whose t is not
        // after the leaving's t is kept.
        if (!voce.origini.empty() && !uscita.voce->origini.empty()) {
            return fraISegmenti(voce.origini, autore, uscita.u.segmenti);
        }
        return t <= uscita.u.t;
    }

    // A removal keeps an entry its target countersigned when it names the entry by fingerprint,
    // or by register key when that key named only this entry by the removal's time.
    bool tenutaDaRevoca(const VoceUtente& e, const VoceRevoca& revoca) const {
        const Revoca& r = revoca.r;
        // Suppose entries e1 at time 10 and e2 at time 20 share key K. A removal at 15 that names
        // K keeps e1, because e2 is later, and drops e2. One at 25 that names K keeps neither,
        // since K is ambiguous by then. Naming a fingerprint keeps exactly that entry.
        if (r.voci.contains(e.impronta)) return true;
        if (!r.voci.contains(e.voce->chiave) || e.t > r.t) return false;
        // The entry is itself indexed under its own key, so find never returns end.
        const auto stesse = perChiave_.find(e.voce->chiave);
        return std::none_of(stesse->second.begin(), stesse->second.end(), [&](const VoceUtente* a) {
            return a->impronta != e.impronta && a->t <= r.t;
        });
    }

    template <typename Note>
    static const typename Note::mapped_type* note(const Note& note, std::string_view id) {
        const auto it = note.find(id);
        return it == note.end() ? nullptr : &it->second;
    }

    template <typename Revoche, typename Uscite>
    bool valida(const VoceUtente& e, const Mappa& m, const Revoche& revocheNote,
                const Uscite& usciteNote) const {
        // Nobody can invite themselves, and no entry can make someone the founder.
        if (e.id == e.da || e.id == kFondatore) return false;
        const auto da = m.find(e.da);
        // The inviter must be in the previous pass's map with the very key that countersigned.
        if (da == m.end() || da->second.chiave != e.chiaveDa) return false;
        const Permessi& p = da->second.permessi;
        if (!p.invita && !p.amministra) return false;
        // An inviter without amministra can never grant it.
        if (!p.amministra && (e.permessi.amministra || (e.permessi.invita && !p.invita))) {
            return false;
        }
        // If the inviter was removed in the previous round, the entry survives only when some
        // removal of the inviter keeps it.
        if (const auto* revoche = note(revocheNote, e.da)) {
            if (std::none_of(revoche->begin(), revoche->end(),
                             [&](const VoceRevoca* r) { return tenutaDaRevoca(e, *r); })) {
                return false;
            }
        }
        // If the inviter left, every one of their leavings must keep the entry.
        if (const auto* uscite = note(usciteNote, e.da)) {
            if (!std::all_of(uscite->begin(), uscite->end(), [&](const VoceUscita* u) {
                    return tenutaDaUscita(*e.voce, e.t, e.chiaveDa, *u);
                })) {
                return false;
            }
        }
        return true;
    }

    // One pass: everyone whose entries hold against the map of the pass before.
    template <typename Revoche, typename Uscite>
    Mappa passata(const Mappa& prima, const Revoche& revocheNote, const Uscite& usciteNote) const {
        // Starts from the founder every pass, so members whose support vanished drop out instead
        // of lingering.
        Mappa m = base();
        for (const auto& [id, voci] : perId_) {
            const VoceUtente* primo = nullptr;
            const VoceUtente* ultimoDaAmministratore = nullptr;
            std::vector<std::pair<const VoceUtente*, bool>> valide;
            for (const VoceUtente* e : voci) {
                if (!valida(*e, prima, revocheNote, usciteNote)) continue;
                // at() cannot fail here: valida has just found the inviter in prima.
                const bool daAmministratore = prima.at(e->da).permessi.amministra;
                valide.emplace_back(e, daAmministratore);
                if (!primo || ordineUtente(*e) < ordineUtente(*primo)) primo = e;
                if (daAmministratore &&
                    (!ultimoDaAmministratore ||
                     ordineUtente(*e) > ordineUtente(*ultimoDaAmministratore))) {
                    ultimoDaAmministratore = e;
                }
            }
            // Suppose one entry at time 1 is by a plain inviter and one at time 5 by an
            // administrator: the time 5 entry wins. With two plain entries at times 1 and 5, the
            // time 1 entry wins, so only administrators can change permissions later.
            const VoceUtente* vince = ultimoDaAmministratore ? ultimoDaAmministratore : primo;
            // emplace never overwrites the founder, since valida refuses the founder id.
            if (vince)
                m.emplace(id, Membro{vince->pubFirma, vince->permessi, vince, std::move(valide)});
        }
        return m;
    }

    static bool stessaMappa(const Mappa& a, const Mappa& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            const auto impronta = [](const Membro& m) {
                return m.voce ? std::string_view(m.voce->impronta) : std::string_view();
            };
            // Maps are compared by ids and entry fingerprints only; permissions and keys are not
            // compared directly.
            return x.first == y.first && impronta(x.second) == impronta(y.second);
        });
    }

    // Whether removal `a` was written before `b` was: by the segments `b` lists when `a`'s are
    // known, else by time.
    static bool scrittaPrima(const VoceRevoca& a, const VoceRevoca& b) {
        if (!a.voce->origini.empty())
            return fraISegmenti(a.voce->origini, a.r.chiaveDa, b.r.segmenti);
        // Without origins, equal times count as written before.
        return !(b.r.t < a.r.t);
    }

    // Of the candidate removals, those that count. A removal whose author another one removes,
    // not knowing of it, is defeated by it; one defeated by a removal that counts does not count.
    // Where removals defeat each other in a ring (two administrators removing each other), the
    // earliest by time and then signature counts: the others were written by someone already
    // removed. Deciding by the clock keeps the outcome the same in every round and on every
    // device.
    static std::vector<const VoceRevoca*> decidi(const std::vector<const VoceRevoca*>& c) {
        const std::size_t n = c.size();
        std::vector<std::vector<std::size_t>> vincitori(n);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                // j beats i when j removes i's author and i was not written before j.
                if (i != j && c[j]->r.id == c[i]->r.da && !scrittaPrima(*c[i], *c[j])) {
                    vincitori[i].push_back(j);
                }
            }
        }
        enum class Esito { indecisa, accolta, respinta };
        std::vector<Esito> esito(n, Esito::indecisa);
        const auto propaga = [&] {
            for (bool cambiato = true; cambiato;) {
                cambiato = false;
                for (std::size_t i = 0; i < n; ++i) {
                    if (esito[i] != Esito::indecisa) continue;
                    const auto& v = vincitori[i];
                    if (std::any_of(v.begin(), v.end(),
                                    [&](std::size_t j) { return esito[j] == Esito::accolta; })) {
                        esito[i] = Esito::respinta;
                        cambiato = true;
                    } else if (std::all_of(v.begin(), v.end(), [&](std::size_t j) {
                                   return esito[j] == Esito::respinta;
                               })) {
                        esito[i] = Esito::accolta;
                        cambiato = true;
                    }
                }
            }
        };
        propaga();
        // Whatever propagation leaves undecided lies in a ring. The least undecided candidate by
        // ordineRevoca is accepted and propagation resumes, until none are left. When admins A and
        // B remove each other, each removal beats the other, so the earlier one is accepted and
        // the other refused.
        for (;;) {
            std::optional<std::size_t> prima;
            for (std::size_t i = 0; i < n; ++i) {
                if (esito[i] == Esito::indecisa &&
                    (!prima || ordineRevoca(*c[i]) < ordineRevoca(*c[*prima]))) {
                    prima = i;
                }
            }
            if (!prima) break;
            esito[*prima] = Esito::accolta;
            propaga();
        }
        std::vector<const VoceRevoca*> accolte;
        for (std::size_t i = 0; i < n; ++i) {
            if (esito[i] == Esito::accolta) accolte.push_back(c[i]);
        }
        return accolte;
    }

    template <typename Revoche, typename Uscite>
    Giro unGiro(const Revoche& revocheNote, const Uscite& usciteNote) const {
        Giro g;
        // Passes repeat until one yields the map it was given, up to 64. The copy back keeps
        // g.mappa set if the cap is reached.
        Mappa prima = base();
        for (int n = 0; n < kPassateMassime; ++n) {
            g.mappa = passata(prima, revocheNote, usciteNote);
            if (stessaMappa(g.mappa, prima)) break;
            prima = std::move(g.mappa);
            g.mappa = prima;
        }

        std::map<std::string_view, std::vector<const VoceUscita*>, std::less<>> uscitePerId;
        for (const VoceUscita& u : uscite_) {
            const auto it = g.mappa.find(u.u.id);
            // A leaving counts only if it is by a current member using their current key, and the
            // founder cannot leave.
            if (it == g.mappa.end() || it->second.chiave != u.u.chiave || u.u.id == kFondatore) {
                continue;
            }
            g.uscite.push_back(&u);
            uscitePerId[u.u.id].push_back(&u);
        }

        std::vector<const VoceRevoca*> candidate;
        for (const VoceRevoca& r : revoche_) {
            const auto da = g.mappa.find(r.r.da);
            // Only an administrator in the map, signing with their map key, can remove someone,
            // and never the founder, themselves or a non-member.
            if (da == g.mappa.end() || da->second.chiave != r.r.chiaveDa ||
                !da->second.permessi.amministra) {
                continue;
            }
            if (!g.mappa.contains(r.r.id) || r.r.id == kFondatore || r.r.id == r.r.da) continue;
            // Written with the key of the epoch it creates: only then can the others read it.
            const auto& origini = r.voce->origini;
            // When origins are known, a segment signed by the author must carry the epoch that the
            // removal creates.
            if (!origini.empty() &&
                std::none_of(origini.begin(), origini.end(), [&](const OrigineVoce& o) {
                    return o.chiaveFirma == r.r.chiaveDa &&
                           std::find(o.epoche.begin(), o.epoche.end(), r.r.epoca) != o.epoche.end();
                })) {
                continue;
            }
            // Every leaving of the author must keep the removal, as valida requires for entries.
            if (const auto* uscite = note(uscitePerId, r.r.da)) {
                if (!std::all_of(uscite->begin(), uscite->end(), [&](const VoceUscita* u) {
                        return tenutaDaUscita(*r.voce, r.r.t, r.r.chiaveDa, *u);
                    })) {
                    continue;
                }
            }
            candidate.push_back(&r);
        }
        g.revoche = decidi(candidate);

        for (const VoceRevoca* r : g.revoche)
            g.firma.revoche.push_back(r->r.firma);
        for (const VoceUscita* u : g.uscite)
            g.firma.uscite.push_back(u->u.firma);
        for (const auto& [id, m] : g.mappa)
            g.firma.utenti.push_back(std::string(id) + (m.voce ? m.voce->impronta : ""));
        // Sorted so that the comparison in stato does not depend on entry order.
        std::sort(g.firma.revoche.begin(), g.firma.revoche.end());
        std::sort(g.firma.uscite.begin(), g.firma.uscite.end());
        std::sort(g.firma.utenti.begin(), g.firma.utenti.end());
        return g;
    }

    StatoUtenti statoDi(const Giro& g) const {
        StatoUtenti s;
        s.prima = prima_;
        for (const VoceRevoca* r : g.revoche) {
            s.revoche.push_back(r->r);
            // The segments each accepted removal lists are gathered as excluded for the removed
            // member.
            s.esclusi[r->r.id].insert(r->r.segmenti.begin(), r->r.segmenti.end());
            // The state's epoch is raised to the highest epoch among accepted removals.
            s.epoca = std::max(s.epoca, r->r.epoca);
        }
        for (const VoceUscita* u : g.uscite)
            s.uscite.push_back(u->u);
        // Removals and leavings are ordered by time, signature and register key, so the output
        // does not depend on entry order.
        std::sort(s.revoche.begin(), s.revoche.end(), [](const Revoca& a, const Revoca& b) {
            return std::tie(a.t, a.firma, a.voce) < std::tie(b.t, b.firma, b.voce);
        });
        std::sort(s.uscite.begin(), s.uscite.end(), [](const Uscita& a, const Uscita& b) {
            return std::tie(a.t, a.firma, a.voce) < std::tie(b.t, b.firma, b.voce);
        });

        // Not null whenever the map holds the founder, since base adds the founder only when
        // fondatore() finds one.
        const VoceFondatore* f = fondatore();
        for (const auto& [id, m] : g.mappa) {
            Utente u;
            u.id = id;
            u.chiave = m.chiave;
            u.permessi = m.permessi;
            if (m.voce) {
                const VoceUtente& e = *m.voce;
                u.nome = e.nome;
                u.box = e.pubBox;
                u.voce = e.voce->chiave;
                u.improntaVoce = e.impronta;
                u.da = e.da;
                u.sale = e.sale;
                u.ops = e.ops;
                u.mem = e.mem;
                u.firmaRichiesta = e.firmaRichiesta;
                // The history lists every valid entry in ordineUtente order, with its time in ms
                // (0 if the time does not parse) and whether an administrator countersigned it;
                // permessiAl reads it.
                auto valide = m.valide;
                std::sort(valide.begin(), valide.end(), [](const auto& a, const auto& b) {
                    return ordineUtente(*a.first) < ordineUtente(*b.first);
                });
                for (const auto& [v, daAmministratore] : valide)
                    u.storia.push_back({msDaIso(v->t).value_or(0), v->permessi, daAmministratore});
            } else {
                u.fondatore = true;
                u.nome = f->nome;
                u.box = f->pubBox;
                u.voce = f->voce->chiave;
            }
            // revocato and uscito come from the final round's accepted removals and valid
            // leavings.
            u.revocato = s.esclusi.contains(id);
            u.uscito = std::any_of(s.uscite.begin(), s.uscite.end(),
                                   [&](const Uscita& x) { return x.id == u.id; });
            s.utenti.push_back(std::move(u));
        }
        // The founder first, whatever ids sort before "fondatore".
        std::stable_partition(s.utenti.begin(), s.utenti.end(),
                              [](const Utente& u) { return u.fondatore; });
        return s;
    }

    std::vector<Voce> voci_;
    std::vector<VoceFondatore> fondatori_;
    std::vector<VoceUtente> utenti_;
    std::vector<VoceRevoca> revoche_;
    std::vector<VoceUscita> uscite_;
    std::optional<NomiSegmenti> prima_;
    // Results of request signature checks, keyed by the request's JSON and filled in by
    // comeUtente.
    std::map<std::string, bool, std::less<>> richieste_;
    // The keys view ids held inside utenti_, which stays unchanged after construction.
    std::map<std::string_view, std::vector<const VoceUtente*>, std::less<>> perId_;
    // Lets tenutaDaRevoca see which entries share a register key.
    std::map<std::string_view, std::vector<const VoceUtente*>, std::less<>> perChiave_;
};

}  // namespace

// Rebuilds the request from the user's stored fields, with box as pubBox and chiave as pubFirma,
// in Richiesta's field order.
Richiesta richiestaDi(const Utente& utente) {
    return {utente.nome, utente.sale,   utente.ops,           utente.mem,
            utente.box,  utente.chiave, utente.firmaRichiesta};
}

StatoUtenti verificaUtenti(std::string_view idBunch, const std::vector<VoceRaccolta>& voci,
                           std::string_view radice) {
    // The Verifica keeps pointers into voci, which lives for the whole call.
    return Verifica(idBunch, voci, radice).stato();
}

Permessi permessiAl(const Utente& utente, std::int64_t ms) {
    // The founder holds both permissions at any time.
    if (utente.fondatore) return {true, true};
    const PermessiDal* primo = nullptr;
    const PermessiDal* ultimoDaAmministratore = nullptr;
    for (const PermessiDal& p : utente.storia) {
        // Stops at the first item after ms, relying on the history being in time order as statoDi
        // sorts it.
        if (p.ms > ms) break;
        if (!primo) primo = &p;
        if (p.daAmministratore) ultimoDaAmministratore = &p;
    }
    // Suppose the history has ms 100 by a plain inviter and ms 200 by an administrator. At 150 the
    // first entry's permissions apply, at 250 the administrator's, and before 100 the default
    // Permessi.
    if (ultimoDaAmministratore) return ultimoDaAmministratore->permessi;
    return primo ? primo->permessi : Permessi{};
}

}  // namespace tovrin
