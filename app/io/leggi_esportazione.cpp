/*
 * Turns an export file into a Lettura of entries, choosing the reader from the first non-blank
 * character. The choices are XML split into login and instance blocks, a JSON array of records, or
 * one JSON object per line, where each line is tried strictly and then tolerantly. Every record is
 * first gathered into a RecordLetto of lower-case field names and raw items, and voceDaRecord then
 * maps it through kCampi into a Voce. Finally, entries with an already seen code are rejected, and
 * entries without one get provisional numeric codes.
 */
#include "app/io/leggi_esportazione.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/io/json_tollerante.h"
#include "app/io/ora_locale.h"
#include "app/io/xml_tollerante.h"
#include "app/messages/messaggi.h"
#include "core/logins/normalizza.h"
#include "core/logins/segretezza.h"

namespace tovrin {

namespace {

// The names each field goes by in exports and in the old archive; the first non-empty wins.
struct NomiCampo {
    int attributo;  // index in nomiAttributi, or one of the negative fields below
    // Up to three names in priority order; shorter lists leave empty views, which the lookups
    // skip.
    std::array<std::string_view, 3> nomi;
};
constexpr int kCodice = -1, kCreato = -2, kModificato = -3;

constexpr std::array<NomiCampo, 14> kCampi = {{
    {kCodice, {"codice", "code", "id"}},
    {0, {"description", "descrizione"}},
    {1, {"owner_org", "owner_organization", "organizzazione"}},
    {2, {"owner", "utente"}},
    {3, {"subject_entity", "entita_soggetto"}},
    {4, {"type", "tipo_istanza"}},
    {5, {"access_url", "url_di_accesso"}},
    {6, {"docum_url", "documentation_url", "url_documentazione"}},
    {7, {"2factor_auth", "further_verification", "secondo_livello_di_sicurezza"}},
    {8, {"initial_comm", "opening_instructions", "istruzioni_di_apertura"}},
    {9, {"keywords", "parole_chiave"}},
    {10, {"remarks", "notes", "note"}},
    {kCreato, {"created", "creato"}},
    {kModificato, {"modified", "ultima_variazione"}},
}};

// Names accepted without being counted in campiIgnorati, though kCampi does not list them.
constexpr std::array<std::string_view, 7> kAltriNoti = {
    "obsoleto_dal",        "obsolete", "obsoleto", "elements", "elementi", "lastchg",
    "last_change_datetime"};

constexpr std::array<std::string_view, 3> kEtichetta = {"key", "label", "etichetta"};
constexpr std::array<std::string_view, 2> kValore = {"value", "valore"};
constexpr std::array<std::string_view, 2> kModo = {"mode", "modo"};
constexpr std::array<std::string_view, 4> kObsoletoDal = {"exp", "expired", "obsoleto_dal",
                                                          "obsolete"};
constexpr std::array<std::string_view, 3> kNota = {"rem", "notes", "nota"};
constexpr std::string_view kSegreto = "segreto";

// Matching is exact: JSON keys are lower-cased before the call, while XML names are passed as
// written.
bool noto(std::string_view nome) {
    for (const NomiCampo& c : kCampi)
        for (const std::string_view n : c.nomi)
            if (!n.empty() && n == nome) return true;
    for (const std::string_view n : kAltriNoti)
        if (n == nome) return true;
    return false;
}

template <std::size_t N>
bool tra(std::string_view nome, const std::array<std::string_view, N>& nomi) {
    for (const std::string_view n : nomi)
        if (n == nome) return true;
    return false;
}

std::string minuscolo(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string_view rifila(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// An item as found in a record, before the rules of the entry.
struct ElementoLetto {
    std::string etichetta;
    // The item's value is held in a BufferSicuro from the moment it is read.
    BufferSicuro valore;
    std::string modo;
    std::string obsoletoDal;
    std::string nota;
    // Empty when the record does not say; voceDaRecord then decides from the label.
    std::optional<bool> segreto;
};

// A record of any of the four forms: its plain fields by lower-case name (the first of each
// name kept) and its items.
struct RecordLetto {
    std::vector<std::pair<std::string, std::string>> campi;
    std::vector<ElementoLetto> elementi;

    // The first value stored under a name wins and later ones are dropped. That is why callers
    // skip blank values, so that a later non-blank one can still get in.
    void metti(std::string nome, std::string valore) {
        for (const auto& [n, v] : campi)
            if (n == nome) return;
        campi.emplace_back(std::move(nome), std::move(valore));
    }
    std::string_view valore(std::string_view nome) const {
        for (const auto& [n, v] : campi)
            if (n == nome) return v;
        return {};
    }
    template <std::size_t N>
    std::string primo(const std::array<std::string_view, N>& nomi) const {
        for (const std::string_view n : nomi) {
            if (n.empty()) continue;
            const std::string_view v = valore(n);
            if (!rifila(v).empty()) return std::string(v);
        }
        return {};
    }
};

// Case-insensitive after trimming; anything but true or false gives no answer, which leaves
// segreto unset.
std::optional<bool> veroFalso(std::string_view s) {
    const std::string v = minuscolo(rifila(s));
    if (v == "true") return true;
    if (v == "false") return false;
    return std::nullopt;
}

struct Contesto {
    Lettura& lettura;
    // Lets items without a label in: true for line files and for XML without the current export
    // marker, false for JSON arrays.
    bool archivioVecchio;
};

// --- JSON

std::string testoCampo(const ValoreJson& v) {
    switch (v.tipo) {
        case ValoreJson::Tipo::testo:
        case ValoreJson::Tipo::numero:
            return std::string(v.testo);
        case ValoreJson::Tipo::vero:
            return "true";
        case ValoreJson::Tipo::falso:
            return "false";
        default:
            return {};
    }
}

// Keys are compared lower-cased. The label keeps the first non-empty text, while mode, expiry and
// note keep the first non-blank one. The value is taken only from a text or number, as a view into
// the document's arena, and is copied once into the guarded buffer after all keys are seen. Each
// segreto key overwrites the previous one.
ElementoLetto elementoJson(const ValoreJson& v, Contesto& c) {
    ElementoLetto e;
    std::optional<std::string_view> valore;
    for (const auto& [chiave, campo] : v.campi) {
        const std::string nome = minuscolo(chiave);
        const auto vuoto = [&](const std::string& s) { return rifila(s).empty(); };
        if (tra(nome, kEtichetta)) {
            if (e.etichetta.empty()) e.etichetta = testoCampo(campo);
        } else if (tra(nome, kValore)) {
            if (!valore &&
                (campo.tipo == ValoreJson::Tipo::testo || campo.tipo == ValoreJson::Tipo::numero)) {
                valore = campo.testo;
            }
        } else if (tra(nome, kModo)) {
            if (vuoto(e.modo)) e.modo = testoCampo(campo);
        } else if (tra(nome, kObsoletoDal)) {
            if (vuoto(e.obsoletoDal)) e.obsoletoDal = testoCampo(campo);
        } else if (tra(nome, kNota)) {
            if (vuoto(e.nota)) e.nota = testoCampo(campo);
        } else if (nome == kSegreto) {
            if (campo.tipo == ValoreJson::Tipo::vero)
                e.segreto = true;
            else if (campo.tipo == ValoreJson::Tipo::falso)
                e.segreto = false;
            else
                e.segreto = veroFalso(testoCampo(campo));
        } else {
            ++c.lettura.campiIgnorati[std::string(chiave)];
        }
    }
    if (valore) e.valore = BufferSicuro::daTesto(*valore);
    return e;
}

// Anything but an object gives no record, which the callers report as not a login. Only the first
// elements or elementi key that holds an array is read, and its non-object members are skipped
// silently.
std::optional<RecordLetto> recordJson(const ValoreJson& v, Contesto& c) {
    if (v.tipo != ValoreJson::Tipo::oggetto) return std::nullopt;
    RecordLetto r;
    bool elementi = false;
    for (const auto& [chiave, campo] : v.campi) {
        std::string nome = minuscolo(chiave);
        if (nome == "elements" || nome == "elementi") {
            if (elementi || campo.tipo != ValoreJson::Tipo::array) continue;
            elementi = true;
            for (const ValoreJson& e : campo.elementi)
                if (e.tipo == ValoreJson::Tipo::oggetto) r.elementi.push_back(elementoJson(e, c));
            continue;
        }
        // Unknown fields are counted under their original spelling but still stored under the
        // lower-case name.
        if (!noto(nome)) ++c.lettura.campiIgnorati[std::string(chiave)];
        // A later empty value must not hide an earlier name's: keep the first non-empty.
        const std::string testo = testoCampo(campo);
        if (rifila(testo).empty()) continue;
        r.metti(std::move(nome), testo);
    }
    return r;
}

// --- XML

// The first element of that name below `n`, depth first, outside the items.
const NodoXml* fuoriDagliElementi(const NodoXml& n, std::string_view nome) {
    for (const NodoXml& f : n.figli) {
        if (f.nome == nome) return &f;
        // Item parts share spellings with record fields (notes is both), so skipping the item
        // lists keeps an item's note from being read as the record's.
        if (f.nome == "elements" || f.nome == "elementi") continue;
        if (const NodoXml* d = fuoriDagliElementi(f, nome)) return d;
    }
    return nullptr;
}

// A non-blank attribute wins; otherwise the text of the first matching element anywhere below the
// block, outside the items.
std::string campoXml(const NodoXml& blocco, std::string_view nome) {
    if (const std::string_view* a = blocco.attributo(nome)) {
        if (!rifila(*a).empty()) return std::string(*a);
    }
    if (const NodoXml* f = fuoriDagliElementi(blocco, nome)) return f->testo();
    return {};
}

template <std::size_t N>
const NodoXml* primoFiglio(const NodoXml& n, const std::array<std::string_view, N>& nomi) {
    for (const std::string_view nome : nomi)
        if (const NodoXml* f = n.figlio(nome)) return f;
    return nullptr;
}

template <std::size_t N>
std::string testoFiglio(const NodoXml& n, const std::array<std::string_view, N>& nomi) {
    for (const std::string_view nome : nomi) {
        if (const NodoXml* f = n.figlio(nome)) {
            std::string t = f->testo();
            if (!rifila(t).empty()) return t;
        }
    }
    return {};
}

// The mode is sought in order on the value element's mode attribute, the item's mode attribute,
// and then a mode child. The expiry is taken from the item's expired attribute, then from a child.
// A segreto child that is neither true nor false leaves segreto unset.
ElementoLetto elementoXml(const NodoXml& n) {
    ElementoLetto e;
    e.etichetta = testoFiglio(n, kEtichetta);
    if (const NodoXml* v = primoFiglio(n, kValore)) {
        e.valore = v->testoSicuro();
        if (const std::string_view* m = v->attributo("mode")) e.modo = std::string(*m);
    }
    if (rifila(e.modo).empty()) {
        if (const std::string_view* m = n.attributo("mode")) e.modo = std::string(*m);
    }
    if (rifila(e.modo).empty()) e.modo = testoFiglio(n, kModo);
    if (const std::string_view* s = n.attributo("expired"); s != nullptr && !rifila(*s).empty()) {
        e.obsoletoDal = std::string(*s);
    } else {
        e.obsoletoDal = testoFiglio(n, kObsoletoDal);
    }
    e.nota = testoFiglio(n, kNota);
    if (const NodoXml* s = n.figlio(kSegreto)) e.segreto = veroFalso(s->testo());
    return e;
}

// Unknown attributes and direct children are counted as ignored. Every kCampi name and each of the
// three obsolete names is then looked up with campoXml, and the non-blank values are stored under
// the table's own lower-case name.
RecordLetto recordXml(const NodoXml& blocco, Contesto& c) {
    RecordLetto r;
    for (const auto& [nome, valore] : blocco.attributi)
        if (!noto(nome)) ++c.lettura.campiIgnorati[nome];
    for (const NodoXml& f : blocco.figli)
        if (!noto(f.nome)) ++c.lettura.campiIgnorati[f.nome];
    for (const NomiCampo& campo : kCampi) {
        for (const std::string_view nome : campo.nomi) {
            if (nome.empty()) continue;
            std::string v = campoXml(blocco, nome);
            if (!rifila(v).empty()) r.metti(std::string(nome), std::move(v));
        }
    }
    for (const std::string_view nome : {"obsoleto_dal", "obsolete", "obsoleto"}) {
        std::string v = campoXml(blocco, nome);
        if (!rifila(v).empty()) r.metti(std::string(nome), std::move(v));
    }
    // The items come from the descendant that discendente finds for elements, or else for
    // elementi; only its item and elemento children count.
    const NodoXml* elementi = blocco.discendente("elements");
    if (elementi == nullptr) elementi = blocco.discendente("elementi");
    if (elementi != nullptr) {
        for (const NodoXml& f : elementi->figli)
            if (f.nome == "item" || f.nome == "elemento") r.elementi.push_back(elementoXml(f));
    }
    return r;
}

// --- The entry

bool obsoletoSi(std::string_view s) {
    const std::string v = minuscolo(rifila(s));
    return v == "true" || v == "1" || v == "si" || v == "s\xc3\xac" || v == "yes";
}

// Each kCampi field takes the first non-blank value among its names. The entry is obsolete from a
// date when obsoleto_dal parses as one, and otherwise simply obsolete when obsolete or obsoleto
// holds a yes-like word. Every item inherits the entry's modification time as its insertion time,
// or the creation time when there is no modification time.
Voce voceDaRecord(RecordLetto& r, Contesto& c) {
    Voce v;
    for (const NomiCampo& campo : kCampi) {
        std::string valore = r.primo(campo.nomi);
        switch (campo.attributo) {
            case kCodice:
                v.codice = normalizzaCodice(valore);
                break;
            case kCreato:
                v.creato = isoDaDataFile(rifila(valore));
                break;
            case kModificato:
                v.modificato = isoDaDataFile(rifila(valore));
                break;
            default:
                // Attribute 9 goes through paroleUnite; the others are stored as read, untrimmed.
                v.attr[static_cast<std::size_t>(campo.attributo)] =
                    campo.attributo == 9 ? paroleUnite(valore) : std::move(valore);
        }
    }
    if (const auto dal = isoDaDataFile(rifila(r.valore("obsoleto_dal")))) {
        v.obsoleto = *dal;
    } else if (obsoletoSi(r.primo(std::array<std::string_view, 2>{"obsolete", "obsoleto"}))) {
        v.obsoleto = true;
    }
    const std::optional<std::string>& inserito = v.modificato ? v.modificato : v.creato;
    for (ElementoLetto& e : r.elementi) {
        std::string etichetta = normalizzaEtichetta(e.etichetta);
        if (etichetta.empty()) {
            // The old archive lost some labels; their values are kept under a label of ours.
            if (!c.archivioVecchio || e.valore.empty()) continue;
            etichetta = std::string(etichettaMancante);
            ++c.lettura.senzaEtichetta;
        }
        ElementoVoce ev;
        ev.segreto = e.segreto ? *e.segreto : sembraSegreto(etichetta);
        ev.etichetta = std::move(etichetta);
        ev.valore = std::move(e.valore);
        // Only the first non-blank character matters: "Mnemonic" or "m" gives mnemonico, and
        // anything else, including nothing, gives chiaro.
        ev.modo = rifila(e.modo).substr(0, 1) == "m" || rifila(e.modo).substr(0, 1) == "M"
                      ? "mnemonico"
                      : "chiaro";
        ev.nota = std::move(e.nota);
        ev.obsoletoDal = isoDaDataFile(rifila(e.obsoletoDal));
        ev.inserito = inserito;
        v.elementi.push_back(std::move(ev));
    }
    return v;
}

// righe[i] is the line or block number that voci[i] came from; aggiungi keeps the two in step for
// the duplicate-code errors.
struct Accumulo {
    std::vector<Voce> voci;
    std::vector<int> righe;
};

void aggiungi(Accumulo& a, RecordLetto& r, int riga, Contesto& c) {
    a.voci.push_back(voceDaRecord(r, c));
    a.righe.push_back(riga);
}

char minuscola(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where `ago` (lower case) occurs from `da` on, in any case; the text is not copied, since it
// holds the passwords.
std::size_t trova(std::string_view s, std::string_view ago, std::size_t da) {
    // ago must already be lower case, since only the text side is folded. The bound k + ago.size()
    // <= s.size() keeps short texts from underflowing.
    for (std::size_t k = da; k + ago.size() <= s.size(); ++k) {
        std::size_t j = 0;
        while (j < ago.size() && minuscola(s[k + j]) == ago[j])
            ++j;
        if (j == ago.size()) return k;
    }
    return std::string_view::npos;
}

bool spazio(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The next opening tag named exactly `nome` from `da` on.
std::size_t apertura(std::string_view s, std::string_view nome, std::size_t da) {
    const std::string ago = "<" + std::string(nome);
    for (std::size_t k = trova(s, ago, da); k != std::string_view::npos; k = trova(s, ago, k + 1)) {
        const std::size_t dopo = k + ago.size();
        // The name must end at that point, so a search for login skips <logins>. A tag cut off by
        // the end of the text still counts.
        if (dopo >= s.size() || s[dopo] == '>' || s[dopo] == '/' || spazio(s[dopo])) return k;
    }
    return std::string_view::npos;
}

// Where the block opened at `inizio` ends: after its closing tag, after its own "/>", or, when
// it is never closed, where the next block starts.
std::size_t fineBlocco(std::string_view s, std::string_view nome, std::size_t inizio,
                       std::size_t prossimo) {
    const std::size_t finePrimo = s.find('>', inizio);
    if (finePrimo == std::string_view::npos) return s.size();
    if (s[finePrimo - 1] == '/') return finePrimo + 1;
    const std::string chiusura = "</" + std::string(nome);
    // The first closing tag of that name wins, with whitespace allowed before its '>'; prossimo
    // may be npos, hence the clamp below.
    for (std::size_t k = trova(s, chiusura, finePrimo); k != std::string_view::npos;
         k = trova(s, chiusura, k + 1)) {
        std::size_t j = k + chiusura.size();
        while (j < s.size() && spazio(s[j]))
            ++j;
        if (j < s.size() && s[j] == '>') return j + 1;
    }
    return std::min(prossimo, s.size());
}

// Walks the text block by block, always taking whichever next login or instance tag comes first,
// and parses each block as an XML document of its own. prossimi caches the next known start of
// each name and is refreshed only once it falls behind the cursor, so a tag of the other name
// nested inside a block is passed over. Every block counts as a line, even one whose root has no
// matching child.
void leggiXmlBlocchi(std::string_view testo, Contesto& c, Accumulo& a) {
    constexpr std::array<std::string_view, 2> nomi = {"login", "instance"};
    std::array<std::size_t, 2> prossimi = {apertura(testo, nomi[0], 0),
                                           apertura(testo, nomi[1], 0)};
    std::size_t i = 0;
    int numero = 0;
    for (;;) {
        for (std::size_t n = 0; n < 2; ++n)
            if (prossimi[n] < i) prossimi[n] = apertura(testo, nomi[n], i);
        // Two different names cannot start at the same place, so a tie means both are npos, and
        // the return below ends the walk.
        const std::size_t quale = prossimi[0] <= prossimi[1] ? 0 : 1;
        const std::size_t inizio = prossimi[quale];
        if (inizio == std::string_view::npos) return;
        const std::size_t dopo = apertura(testo, nomi[quale], inizio + 1);
        prossimi[quale] = dopo;
        // An unclosed block is cut at the next start of either name. fineBlocco always returns a
        // position past inizio, so the walk advances.
        const std::size_t fine =
            fineBlocco(testo, nomi[quale], inizio, std::min(dopo, prossimi[1 - quale]));
        ++numero;
        ++c.lettura.righe;
        const DocumentoXml documento = leggiXml(testo.substr(inizio, fine - inizio));
        if (const NodoXml* blocco = documento.radice().figlio(nomi[quale])) {
            RecordLetto r = recordXml(*blocco, c);
            aggiungi(a, r, numero, c);
        }
        i = fine;
    }
}

void leggiArray(std::string_view testo, Contesto& c, Accumulo& a) {
    std::optional<DocumentoJson> documento;
    try {
        documento.emplace(leggiJson(testo));
    } catch (const ErroreJson& e) {
        c.lettura.errori.push_back({0, e.what()});
        return;
    }
    const ValoreJson& radice = documento->radice();
    int numero = 0;
    for (const ValoreJson& v : radice.elementi) {
        ++numero;
        ++c.lettura.righe;
        auto r = recordJson(v, c);
        if (!r) {
            c.lettura.errori.push_back({numero, traduci("non è un login")});
            continue;
        }
        aggiungi(a, *r, numero, c);
    }
}

// Lines end at CR when the text holds any CR, with a following LF swallowed, and at LF otherwise,
// so CRLF, CR-only and LF files all split. Blank lines are numbered too, so errors name the
// physical line.
void leggiRighe(std::string_view testo, Contesto& c, Accumulo& a) {
    const bool cr = testo.find('\r') != std::string_view::npos;
    std::size_t i = 0;
    int numero = 0;
    // The <= reads the text after the last separator as well; an empty tail is skipped as blank.
    while (i <= testo.size()) {
        std::size_t fine = cr ? testo.find('\r', i) : testo.find('\n', i);
        if (fine == std::string_view::npos) fine = testo.size();
        std::string_view riga = testo.substr(i, fine - i);
        i = fine + 1;
        if (cr && fine < testo.size() && i < testo.size() && testo[i] == '\n') ++i;
        ++numero;
        if (rifila(riga).empty()) continue;
        ++c.lettura.righe;
        // Vertical tabs stood for line breaks; the copy that changes them is guarded too.
        BufferSicuro copia;
        // A restored break inside a text is a raw control character, which the strict reader
        // refuses, so such a line is read by the tolerant one and counted as repaired.
        if (riga.find('\v') != std::string_view::npos) {
            copia = BufferSicuro::daTesto(riga);
            for (std::size_t k = 0; k < copia.size(); ++k)
                if (copia.data()[k] == '\v') copia.data()[k] = '\n';
            riga = copia.testo();
        }
        std::optional<DocumentoJson> documento;
        try {
            documento.emplace(leggiJson(riga));
        } catch (const ErroreJson&) {
            try {
                documento.emplace(jsonTollerante(riga));
                ++c.lettura.riparate;
            } catch (const ErroreJson& e) {
                c.lettura.errori.push_back({numero, e.what()});
                continue;
            }
        }
        auto r = recordJson(documento->radice(), c);
        if (!r) {
            c.lettura.errori.push_back({numero, traduci("non è un login")});
            continue;
        }
        aggiungi(a, *r, numero, c);
    }
}

}  // namespace

// Each entry without a code gets the smallest decimal number, counting up from 1, that no entry
// holds and that was not already handed out. With codes 1 and 3 taken, two such entries get 2 and
// 4.
void assegnaProvvisori(std::vector<Voce>& voci) {
    std::set<std::string, std::less<>> presenti;
    for (const Voce& v : voci)
        if (!v.codice.empty()) presenti.insert(v.codice);
    long long prossimo = 1;
    for (Voce& v : voci) {
        if (!v.codice.empty()) continue;
        while (presenti.contains(std::to_string(prossimo)))
            ++prossimo;
        v.codice = std::to_string(prossimo++);
        v.provvisorio = true;
    }
}

Lettura leggiEsportazione(std::string_view testo) {
    Lettura lettura;
    // A UTF-8 byte order mark is dropped before the format is chosen.
    if (testo.substr(0, 3) == "\xEF\xBB\xBF") testo.remove_prefix(3);
    std::size_t k = 0;
    while (k < testo.size() && (testo[k] == ' ' || testo[k] == '\t' || testo[k] == '\n' ||
                                testo[k] == '\r' || testo[k] == '\v' || testo[k] == '\f')) {
        ++k;
    }
    // An empty or all-blank text gives '\0' and goes to the line reader, which finds nothing.
    const char primo = k < testo.size() ? testo[k] : '\0';
    Accumulo a;
    if (primo == '<') {
        lettura.formato = "xml";
        // XML without the current export marker counts as old archive, which lets unlabeled items
        // in.
        Contesto c{lettura, testo.find("tovrin-esportazione/1") == std::string_view::npos};
        leggiXmlBlocchi(testo, c, a);
    } else if (primo == '[') {
        lettura.formato = "json";
        Contesto c{lettura, false};
        leggiArray(testo, c, a);
    } else {
        lettura.formato = "json";
        Contesto c{lettura, true};
        leggiRighe(testo, c, a);
    }
    // A code taken by an earlier entry rejects the later one.
    std::set<std::string, std::less<>> presi;
    // The first entry with a code keeps it; later ones are reported with their own line number and
    // dropped. Entries without a code never clash here and receive theirs afterwards.
    for (std::size_t i = 0; i < a.voci.size(); ++i) {
        Voce& v = a.voci[i];
        if (!v.codice.empty() && !presi.insert(v.codice).second) {
            lettura.errori.push_back({a.righe[i], traduci("id ripetuto nel file: {0}", v.codice)});
            continue;
        }
        lettura.voci.push_back(std::move(v));
    }
    assegnaProvvisori(lettura.voci);
    return lettura;
}

}  // namespace tovrin
