/*
 * Reads a spreadsheet file, either XLSX through the zip reader and expat or delimited text, into a
 * Foglio of numbered rows that hold only their non-empty cells; leggiFoglio then hands it to
 * righeInVoci. leggiRigheFoglio picks the format from the extension or the "PK" signature. The
 * XLSX path reads the workbook, its relationships, the shared strings and then one chosen sheet,
 * each through a LettoreXml subclass driven by expat callbacks. Cell texts are views into Arena
 * blocks carried in the Foglio's blocchi. Expat frees memory through wiping allocators and stops
 * on any document type declaration, and any row past kRigheDatiMassime + 1 raises
 * ErroreImportazione.
 */
#include "app/io/leggi_foglio.h"

#include <expat.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <optional>

#include "app/io/decomprimi.h"
#include "app/io/righe_in_voci.h"
#include "app/io/testo_sicuro.h"
#include "app/messages/messaggi.h"

namespace tovrin {

namespace {

// --- expat, with every buffer it frees wiped (sheets hold passwords) and no DTD at all.

void* allocaXml(std::size_t n) {
    // Each block carries a size_t header holding n, and the caller gets the address just past it,
    // so liberaXml knows how many bytes to wipe.
    auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::size_t)));
    if (p == nullptr) return nullptr;
    *p = n;
    return p + 1;
}

void liberaXml(void* indirizzo) {
    if (indirizzo == nullptr) return;
    auto* p = static_cast<std::size_t*>(indirizzo) - 1;
    // Only the n bytes handed to expat are wiped; the header is released by free.
    explicit_bzero(p + 1, *p);
    std::free(p);
}

// The block never grows in place: a new block is made, the common prefix is copied, and the old
// block is wiped and freed, so no stale copy stays in freed memory. If allocation fails, the old
// block is left untouched and null is returned, as realloc does. A null address behaves like
// malloc.
void* riallocaXml(void* indirizzo, std::size_t n) {
    void* nuovo = allocaXml(n);
    if (nuovo == nullptr || indirizzo == nullptr) return nuovo;
    const std::size_t vecchio = *(static_cast<std::size_t*>(indirizzo) - 1);
    std::memcpy(nuovo, indirizzo, std::min(vecchio, n));
    liberaXml(indirizzo);
    return nuovo;
}

const XML_Memory_Handling_Suite kMemoria = {allocaXml, riallocaXml, liberaXml};

// Without namespace processing expat passes qualified names. This keeps the part after the last
// colon, so "r:id" gives "id".
std::string_view locale(const char* nome) {
    const std::string_view n(nome);
    const std::size_t due = n.rfind(':');
    return due == std::string_view::npos ? n : n.substr(due + 1);
}

// Expat's attribute array alternates name and value and ends with a null pointer. The first
// attribute whose local name matches wins; otherwise the result is null.
const char* attributo(const char** attributi, std::string_view nome) {
    for (const char** a = attributi; *a != nullptr; a += 2)
        if (locale(a[0]) == nome) return a[1];
    return nullptr;
}

// A reader of one XML part; subclasses see local names only.
class LettoreXml {
  public:
    virtual ~LettoreXml() = default;

    // False when the part is not well formed, has a DTD, or the reader stopped.
    bool leggi(VistaByte byte) {
        // Each call creates and frees its own parser. parser_ lets ferma stop it from inside a
        // callback.
        XML_Parser p = XML_ParserCreate_MM(nullptr, &kMemoria, nullptr);
        if (p == nullptr) throw std::bad_alloc();
        parser_ = p;
        XML_SetUserData(p, this);
        // Nothing may unwind through expat's frames: a failure is kept and raised after.
        XML_SetElementHandler(
            p,
            [](void* d, const char* n, const char** a) {
                auto* l = static_cast<LettoreXml*>(d);
                l->protetto([&] { l->inizio(locale(n), a); });
            },
            [](void* d, const char* n) {
                auto* l = static_cast<LettoreXml*>(d);
                l->protetto([&] { l->fine(locale(n)); });
            });
        // Character data may arrive in several pieces for one text node, so subclasses accumulate
        // it.
        XML_SetCharacterDataHandler(p, [](void* d, const char* s, int n) {
            auto* l = static_cast<LettoreXml*>(d);
            l->protetto([&] { l->testo({s, static_cast<std::size_t>(n)}); });
        });
        // No document type, hence no entity of anyone's making.
        XML_SetStartDoctypeDeclHandler(p, [](void* d, const char*, const char*, const char*, int) {
            // Stopping makes XML_Parse return an error, so leggi reports false.
            static_cast<LettoreXml*>(d)->ferma();
        });
        bool riuscito = true;
        std::size_t i = 0;
        do {
            // The input is fed in pieces of at most 1 MiB so the int length never overflows. The
            // do-while runs once even for empty input, so expat still sees a final call and
            // reports the empty document.
            const std::size_t n = std::min<std::size_t>(byte.size() - i, 1 << 20);
            const bool ultimo = i + n == byte.size();
            if (XML_Parse(p, reinterpret_cast<const char*>(byte.data() + i), static_cast<int>(n),
                          ultimo) != XML_STATUS_OK) {
                riuscito = false;
                break;
            }
            i += n;
        } while (i < byte.size());
        // The parser is freed before a kept exception is rethrown, so a failing handler does not
        // leak it.
        XML_ParserFree(p);
        parser_ = nullptr;
        if (guasto_) std::rethrow_exception(guasto_);
        return riuscito && !fermato_;
    }

  protected:
    virtual void inizio(std::string_view nome, const char** attributi) = 0;
    virtual void fine(std::string_view nome) = 0;
    virtual void testo(std::string_view) {}
    // Outside parsing parser_ is null and only the flag is set.
    void ferma() {
        fermato_ = true;
        if (parser_ != nullptr) XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
    }

  private:
    template <typename F>
    void protetto(F&& f) {
        // Only the first exception is kept; callbacks delivered before the stop takes effect are
        // skipped.
        if (guasto_) return;
        try {
            f();
        } catch (...) {
            guasto_ = std::current_exception();
            ferma();
        }
    }

    void* parser_ = nullptr;
    bool fermato_ = false;
    std::exception_ptr guasto_;
};

// --- cell texts

// _xHHHH_ at i: one UTF-16 unit.
std::optional<unsigned> fuga(std::string_view s, std::size_t i) {
    // An escape needs seven characters, "_x" plus four hex digits and a closing underscore, as in
    // "_x000D_". The size test rejects a string too short to hold s[i + 6].
    if (s.substr(i, 2) != "_x" || i + 6 >= s.size() || s[i + 6] != '_') return std::nullopt;
    return esadecimale4(s, i + 2);
}

// A cell's text into the arena: line ends become line feeds and, for XLSX, the _xHHHH_
// escapes are decoded.
std::string_view cella(std::string_view s, bool fughe, Arena& a) {
    // Escapes are decoded only when fughe is set; any other text is copied byte by byte, apart
    // from line ends.
    for (std::size_t i = 0; i < s.size();) {
        if (fughe && s[i] == '_') {
            if (const auto u = fuga(s, i)) {
                i += 7;
                char32_t c = *u;
                // A high surrogate followed by an escaped low one forms one code point:
                // _xD83D__xDE00_ gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (c >= 0xD800 && c <= 0xDBFF) {
                    if (const auto basso = fuga(s, i);
                        basso && *basso >= 0xDC00 && *basso <= 0xDFFF) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (*basso - 0xDC00);
                        i += 7;
                    }
                }
                // A lone surrogate cannot be written as UTF-8 and becomes U+FFFD.
                if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
                // An escaped CR becomes a line feed and swallows a following escaped or literal
                // LF, so _x000D__x000A_ yields one line feed.
                if (c == '\r') {
                    c = '\n';
                    if (fuga(s, i) == 0x0A)
                        i += 7;
                    else if (i < s.size() && s[i] == '\n')
                        ++i;
                }
                aggiungiUtf8(a, c);
                continue;
            }
        }
        // A literal CR or CRLF becomes a single line feed.
        if (s[i] == '\r') {
            a.aggiungi('\n');
            ++i;
            if (i < s.size() && s[i] == '\n') ++i;
            continue;
        }
        a.aggiungi(s[i++]);
    }
    return a.chiudi();
}

// Raised when a row with content lies beyond kRigheDatiMassime + 1.
[[noreturn]] void troppeRighe() {
    throw ErroreImportazione(
        traduci("Il foglio ha più di {0} righe: dividilo in più file.", kRigheDatiMassime));
}

// --- XLSX

struct VoceCartella {
    std::string nome;
    std::string id;
};

// Collects the sheet elements of the workbook in document order, keeping each sheet's name and
// relationship id.
class LettoreCartella : public LettoreXml {
  public:
    std::vector<VoceCartella> fogli;

  protected:
    void inizio(std::string_view nome, const char** a) override {
        if (nome != "sheet") return;
        VoceCartella v;
        if (const char* n = attributo(a, "name")) v.nome = n;
        // r:id; "sheetId" is another attribute.
        for (const char** x = a; *x != nullptr; x += 2)
            if (locale(x[0]) == "id" && std::string_view(x[0]).find(':') != std::string_view::npos)
                v.id = x[1];
        fogli.push_back(std::move(v));
    }
    void fine(std::string_view) override {}
};

class LettoreRelazioni : public LettoreXml {
  public:
    // Relationship Id to Target. emplace keeps the first target when an Id repeats.
    std::map<std::string, std::string> destinazioni;
    std::string stringhe;  // the target of the shared strings

  protected:
    void inizio(std::string_view nome, const char** a) override {
        if (nome != "Relationship") return;
        const char* id = attributo(a, "Id");
        const char* destinazione = attributo(a, "Target");
        const char* tipo = attributo(a, "Type");
        if (id == nullptr || destinazione == nullptr) return;
        destinazioni.emplace(id, destinazione);
        // The last relationship whose Type ends in "/sharedstrings" gives the shared strings part.
        if (tipo != nullptr && finisceConMinuscole(tipo, "/sharedstrings")) stringhe = destinazione;
    }
    void fine(std::string_view) override {}
};

// Shared strings: rich text runs joined, phonetic runs left out.
class LettoreStringhe : public LettoreXml {
  public:
    // The decoded strings are written into this arena, and the views in stringhe point into it.
    explicit LettoreStringhe(Arena& a) : a_(a) {}
    std::vector<std::string_view> stringhe;

  protected:
    // Each si element starts a new string. Text in t elements nested in rPh (phonetic runs) is
    // left out; fonetica_ counts how deep inside rPh the reader is.
    void inizio(std::string_view nome, const char**) override {
        if (nome == "si") {
            inSi_ = true;
            grezzo_.svuota();
        } else if (nome == "rPh") {
            ++fonetica_;
        } else if (nome == "t" && inSi_ && fonetica_ == 0) {
            inT_ = true;
        }
    }
    void fine(std::string_view nome) override {
        if (nome == "t") {
            inT_ = false;
        } else if (nome == "rPh") {
            --fonetica_;
        } else if (nome == "si") {
            inSi_ = false;
            // Strings are stored in si order, which is the index that cells of type "s" use.
            stringhe.push_back(cella(grezzo_.vista(), true, a_));
            grezzo_.svuota();
        }
    }
    void testo(std::string_view t) override {
        if (inT_) grezzo_ << t;
    }

  private:
    Arena& a_;
    ScrittoreSicuro grezzo_;
    bool inSi_ = false;
    bool inT_ = false;
    int fonetica_ = 0;
};

// A column from a reference such as "AB12"; nothing past the 16384 columns of a sheet.
std::optional<std::uint32_t> colonna(std::string_view r) {
    // Letters are read without regard to case, with A as 1. For "AB12", A gives 1 and B gives 1 *
    // 26 + 2 = 28, so the zero-based column is 27. Reading stops at the first non-letter. A
    // reference without leading letters, or one past column 16384, gives nothing.
    std::uint32_t c = 0;
    std::size_t i = 0;
    for (; i < r.size(); ++i) {
        char l = r[i];
        if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 'a' + 'A');
        if (l < 'A' || l > 'Z') break;
        c = c * 26 + static_cast<std::uint32_t>(l - 'A' + 1);
        if (c > 16384) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    return c - 1;
}

class LettoreFoglio : public LettoreXml {
  public:
    LettoreFoglio(Foglio& f, Arena& a, const std::vector<std::string_view>& stringhe)
        : f_(f), a_(a), stringhe_(stringhe) {}
    bool troppeRighe = false;

  protected:
    void inizio(std::string_view nome, const char** a) override {
        // A row's r attribute is used when it lies between 1 and 1999999; otherwise the row
        // follows the previous one. The row is added at once and dropped at its end if no cell was
        // kept.
        if (nome == "row") {
            std::uint32_t numero = riga_ + 1;
            if (const char* r = attributo(a, "r")) {
                const long v = std::strtol(r, nullptr, 10);
                if (v > 0 && v < 2000000) numero = static_cast<std::uint32_t>(v);
            }
            riga_ = numero;
            col_ = 0;
            inRiga_ = true;
            f_.righe.push_back({riga_, {}});
        } else if (nome == "c") {
            if (!inRiga_) return;
            inC_ = true;
            tipo_ = "n";
            if (const char* t = attributo(a, "t")) tipo_ = t;
            colonnaC_ = col_;
            ignora_ = false;
            if (const char* r = attributo(a, "r")) {
                const auto c = colonna(r);
                if (c)
                    colonnaC_ = *c;
                else
                    ignora_ = true;
            }
            col_ = colonnaC_ + 1;
            grezzo_.svuota();
        } else if (inC_ && (nome == "v" || (nome == "t" && inIs_ && fonetica_ == 0))) {
            inTesto_ = true;
        } else if (nome == "is") {
            inIs_ = true;
        } else if (nome == "rPh") {
            ++fonetica_;
        }
    }

    void fine(std::string_view nome) override {
        if (nome == "v" || nome == "t") {
            inTesto_ = false;
        } else if (nome == "is") {
            inIs_ = false;
        } else if (nome == "rPh") {
            --fonetica_;
        } else if (nome == "row") {
            inRiga_ = false;
            if (!f_.righe.empty() && f_.righe.back().celle.empty()) f_.righe.pop_back();
        } else if (nome == "c" && inC_) {
            inC_ = false;
            chiudiCella();
        }
    }

    void testo(std::string_view t) override {
        if (inTesto_) grezzo_ << t;
    }

  private:
    // Shared strings are looked up by index, and an empty or out-of-range index gives an empty
    // value. Booleans become TRUE or FALSE and error cells become empty. Inline and formula
    // strings are escape-decoded; other types keep their raw text and, when their type is "n",
    // count in numeri.
    void chiudiCella() {
        std::string_view valore;
        const std::string_view g = grezzo_.vista();
        if (tipo_ == "s") {
            const unsigned long i = std::strtoul(std::string(g).c_str(), nullptr, 10);
            if (!g.empty() && i < stringhe_.size()) valore = stringhe_[i];
        } else if (tipo_ == "b") {
            valore = g == "1" || g == "true" ? "TRUE" : "FALSE";
        } else if (tipo_ == "e") {
            valore = {};
        } else if (tipo_ == "inlineStr" || tipo_ == "str") {
            valore = cella(g, true, a_);
        } else {
            valore = cella(g, false, a_);
            if (!valore.empty() && tipo_ == "n" && !ignora_) ++f_.numeri;
        }
        grezzo_.svuota();
        if (valore.empty() || ignora_) return;
        // With a limit L, row L + 1 is accepted and a non-empty cell in any later row stops the
        // parse. Empty rows past the limit do not trip it.
        if (riga_ > kRigheDatiMassime + 1) {
            troppeRighe = true;
            // The flag is read by leggiXlsx, which throws once expat has returned.
            ferma();
            return;
        }
        f_.righe.back().celle.push_back({colonnaC_, valore});
    }

    Foglio& f_;
    Arena& a_;
    const std::vector<std::string_view>& stringhe_;
    ScrittoreSicuro grezzo_;
    std::string tipo_;
    std::uint32_t riga_ = 0;
    std::uint32_t col_ = 0;
    std::uint32_t colonnaC_ = 0;
    bool inRiga_ = false;
    bool inC_ = false;
    bool inIs_ = false;
    bool inTesto_ = false;
    bool ignora_ = false;
    int fonetica_ = 0;
};

// Targets are relative to xl/, and a leading slash means the package root: "worksheets/sheet1.xml"
// and "/xl/worksheets/sheet1.xml" both give "xl/worksheets/sheet1.xml".
std::string percorso(std::string_view destinazione) {
    if (!destinazione.empty() && destinazione[0] == '/') return std::string(destinazione.substr(1));
    return "xl/" + std::string(destinazione);
}

// Media, printer settings and embedded objects are never read.
bool parteDaSaltare(std::string_view p) {
    return p.starts_with("xl/media/") || p.starts_with("xl/printerSettings/") ||
           p.starts_with("xl/embeddings/");
}

// True when some cell of the row numbered 1 is recognised by intestazioneDescrizione.
bool rigaUnoConDescrizione(const Foglio& f) {
    for (const RigaFoglio& r : f.righe) {
        if (r.numero != 1) continue;
        for (const CellaFoglio& c : r.celle)
            if (intestazioneDescrizione(c.testo)) return true;
    }
    return false;
}

// Trims spaces and tabs and lowercases ASCII letters, so " Data\t" gives "data".
std::string rifilato(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

Foglio leggiXlsx(ArchivioZip& zip) {
    // Gives nothing for parts that are skipped or missing from the archive.
    const auto parte = [&](const std::string& nome) -> std::optional<BufferSicuro> {
        if (parteDaSaltare(nome)) return std::nullopt;
        const auto i = zip.trova(nome);
        if (!i) return std::nullopt;
        return zip.leggi(*i);
    };
    const auto cartella = parte("xl/workbook.xml");
    LettoreCartella lc;
    // The result of leggi is not checked; whatever the reader collected is used.
    if (cartella) lc.leggi(cartella->vista());
    LettoreRelazioni lr;
    if (const auto rel = parte("xl/_rels/workbook.xml.rels")) lr.leggi(rel->vista());

    struct Candidato {
        std::string nome;
        std::string percorso;
    };
    std::vector<Candidato> candidati;
    // A sheet is kept only if its id has a relationship and the target part exists and is not one
    // of the skipped parts.
    for (const VoceCartella& v : lc.fogli) {
        const auto d = lr.destinazioni.find(v.id);
        if (d == lr.destinazioni.end()) continue;
        std::string p = percorso(d->second);
        if (parteDaSaltare(p) || !zip.trova(p)) continue;
        candidati.push_back({v.nome, std::move(p)});
    }
    if (candidati.empty()) {
        throw ErroreImportazione(traduci("Nel file non c'è nessun foglio leggibile."));
    }

    Foglio f;
    f.formato = "xlsx";
    std::vector<std::string_view> stringhe;
    // Without a shared strings relationship, the usual path is tried.
    const std::string pStringhe =
        lr.stringhe.empty() ? std::string("xl/sharedStrings.xml") : percorso(lr.stringhe);
    if (auto sst = parte(pStringhe)) {
        // The arena for the shared strings is sized to the part's byte count.
        f.blocchi.emplace_back(sst->size());
        LettoreStringhe ls(f.blocchi.back());
        ls.leggi(sst->vista());
        stringhe = std::move(ls.stringhe);
    }

    // A sheet whose part cannot be read gives an empty Foglio that keeps only its name. Hitting
    // the row limit throws even while leggiXlsx is still searching for the right sheet.
    const auto leggiUno = [&](const Candidato& c) -> Foglio {
        Foglio uno;
        uno.formato = "xlsx";
        uno.nome = c.nome;
        auto byte = parte(c.percorso);
        if (!byte) return uno;
        uno.blocchi.emplace_back(byte->size());
        LettoreFoglio lf(uno, uno.blocchi.back(), stringhe);
        lf.leggi(byte->vista());
        if (lf.troppeRighe) troppeRighe();
        return uno;
    };
    // Moves the shared strings arenas into the chosen sheet, so the Foglio returned also carries
    // the text its shared string cells point into.
    const auto completa = [&](Foglio uno) {
        for (Arena& a : f.blocchi)
            uno.blocchi.push_back(std::move(a));
        return uno;
    };
    // A sheet named "data" (after trimming and lowercasing) comes first. Failing that, the first
    // sheet in workbook order whose row 1 holds a description header is used, and every sheet
    // tried is fully parsed.
    for (const Candidato& c : candidati)
        if (rifilato(c.nome) == "data") return completa(leggiUno(c));
    for (const Candidato& c : candidati) {
        Foglio uno = leggiUno(c);
        if (rigaUnoConDescrizione(uno)) return completa(std::move(uno));
    }
    throw ErroreImportazione(traduci(
        "Non trovo il foglio «{0}» (né un foglio con la colonna «descrizione» nella riga 1).",
        "data"));
}

// --- CSV and TSV

bool utf8Valido(std::string_view s) {
    // Rejects truncated sequences, overlong forms (C0 and C1 leads, three bytes below 0x800, four
    // below 0x10000), surrogates and code points above 0x10FFFF.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t v = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            n = 1, v = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            n = 2, v = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3, v = c & 0x07;
        else
            return false;
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            v = (v << 6) | (d & 0x3F);
        }
        if ((n == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
            (n == 3 && (v < 0x10000 || v > 0x10FFFF))) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Counts commas, semicolons and tabs on the first line only. Ties favour comma, then semicolon,
// and a line without any of them gives a comma. "a;b;c" gives ';'. Files named .tsv are detected
// the same way.
char delimitatore(std::string_view testo) {
    const std::size_t fine = testo.find_first_of("\r\n");
    const std::string_view prima = testo.substr(0, fine);
    std::size_t virgole = 0, punti = 0, tab = 0;
    for (const char c : prima) {
        virgole += c == ',';
        punti += c == ';';
        tab += c == '\t';
    }
    if (virgole >= punti && virgole >= tab) return ',';
    if (punti >= tab) return ';';
    return '\t';
}

Foglio leggiCsv(std::string_view nomeFile, VistaByte byte) {
    std::string_view testo(reinterpret_cast<const char*>(byte.data()), byte.size());
    if (testo.substr(0, 3) == "\xEF\xBB\xBF") testo.remove_prefix(3);
    Foglio f;
    f.formato = "csv";
    // The name drops the directories and the last extension. A name that starts with its only dot,
    // such as ".csv", is kept whole.
    std::string_view base = nomeFile.substr(nomeFile.find_last_of("/\\") + 1);
    if (const std::size_t punto = base.rfind('.'); punto != std::string_view::npos && punto > 0) {
        base = base.substr(0, punto);
    }
    f.nome = std::string(base);
    // Bytes that are not UTF-8 come from a Windows program: Windows-1252.
    BufferSicuro convertito;
    if (!utf8Valido(testo)) {
        // Each Windows-1252 byte maps to at most three UTF-8 bytes, and one more byte leaves room
        // for the terminator that ucnv_convert may write.
        convertito = BufferSicuro(testo.size() * 3 + 1);
        UErrorCode stato = U_ZERO_ERROR;
        const int32_t n =
            ucnv_convert("UTF-8", "windows-1252", reinterpret_cast<char*>(convertito.data()),
                         static_cast<int32_t>(convertito.size()), testo.data(),
                         static_cast<int32_t>(testo.size()), &stato);
        if (U_FAILURE(stato)) {
            throw ErroreImportazione(traduci("Il file non è un foglio Excel (.xlsx) né un CSV."));
        }
        testo = std::string_view(reinterpret_cast<const char*>(convertito.data()),
                                 static_cast<std::size_t>(n));
    }
    const char d = delimitatore(testo);
    // A cell never grows past the source text, because quote pairs collapse and CRLF shrinks to
    // LF, so the arena is sized to the text.
    f.blocchi.emplace_back(testo.size());
    Arena& a = f.blocchi.back();
    // numero counts records, not physical lines: a line end inside quotes does not advance it,
    // while an empty record does, which keeps the numbering in step with the sheet's rows.
    std::uint32_t numero = 1;
    RigaFoglio riga{1, {}};
    std::uint32_t col = 0;
    // Empty cells are not stored but still take up a column.
    const auto chiudiCella = [&](std::string_view v) {
        if (!v.empty()) riga.celle.push_back({col, v});
        ++col;
    };
    const auto chiudiRiga = [&] {
        if (!riga.celle.empty()) {
            if (numero > kRigheDatiMassime + 1) troppeRighe();
            f.righe.push_back(std::move(riga));
        }
        riga = RigaFoglio{++numero, {}};
        col = 0;
    };
    std::size_t i = 0;
    while (i < testo.size()) {
        // Inside quotes a doubled quote gives one quote and CR or CRLF gives a line feed. An
        // unclosed quote runs to the end of the text.
        if (testo[i] == '"') {
            ++i;
            for (;;) {
                if (i >= testo.size()) break;
                const char c = testo[i];
                if (c == '"') {
                    if (i + 1 < testo.size() && testo[i + 1] == '"') {
                        a.aggiungi('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (c == '\r') {
                    a.aggiungi('\n');
                    ++i;
                    if (i < testo.size() && testo[i] == '\n') ++i;
                    continue;
                }
                a.aggiungi(c);
                ++i;
            }
        }
        // Unquoted text, or what follows a closing quote, up to the delimiter or the line end.
        while (i < testo.size() && testo[i] != d && testo[i] != '\r' && testo[i] != '\n') {
            a.aggiungi(testo[i++]);
        }
        chiudiCella(a.chiudi());
        if (i >= testo.size()) break;
        if (testo[i] == d) {
            ++i;
            // A delimiter at the very end of the text closes one more empty cell.
            if (i == testo.size()) chiudiCella({});
            continue;
        }
        // CRLF counts as one line end, and so does a lone CR or LF.
        if (testo[i] == '\r' && i + 1 < testo.size() && testo[i + 1] == '\n') ++i;
        ++i;
        chiudiRiga();
    }
    // The last record may end without a line end.
    if (!riga.celle.empty()) chiudiRiga();
    return f;
}

bool zip(VistaByte byte) {
    return byte.size() >= 2 && byte[0] == 'P' && byte[1] == 'K';
}

}  // namespace

// .csv, .tsv and .txt are always read as text and .xlsx always as a zip. Any other name is read as
// a zip only if it starts with "PK". A zip without xl/workbook.xml gets a message that depends on
// whether the name ends in .xlsx.
Foglio leggiRigheFoglio(std::string_view nomeFile, VistaByte byte) {
    const bool xlsx = finisceConMinuscole(nomeFile, ".xlsx");
    const bool testo = finisceConMinuscole(nomeFile, ".csv") ||
                       finisceConMinuscole(nomeFile, ".tsv") ||
                       finisceConMinuscole(nomeFile, ".txt");
    if (testo || (!xlsx && !zip(byte))) return leggiCsv(nomeFile, byte);
    const auto archivio = ArchivioZip::apri(byte);
    if (!archivio || !archivio->trova("xl/workbook.xml")) {
        if (xlsx) {
            throw ErroreImportazione(
                traduci("Non è un foglio Excel (.xlsx): manca la cartella di lavoro."));
        }
        throw ErroreImportazione(traduci("Il file non è un foglio Excel (.xlsx) né un CSV."));
    }
    return leggiXlsx(*archivio);
}

Lettura leggiFoglio(std::string_view nomeFile, VistaByte byte) {
    return righeInVoci(leggiRigheFoglio(nomeFile, byte));
}

}  // namespace tovrin
