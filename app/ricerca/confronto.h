#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ricerca/ricerca.h"
#include "core/bunch/segmenti.h"
#include "core/crypto/buffer_sicuro.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace tovrin {

// A decrypted value read where it lies, in guarded memory its owner keeps. Values are not
// each given guarded memory of their own: every such allocation costs the process a few memory
// mappings, and a Bunch of ten thousand logins would run out of them.
class VistaSegreta {
  public:
    VistaSegreta() = default;
    explicit VistaSegreta(std::string_view testo) noexcept : testo_(testo) {}
    VistaSegreta(const BufferSicuro& buffer) noexcept : testo_(buffer.testo()) {}
    VistaSegreta(BufferSicuro&&) = delete;  // it would outlive the bytes

    std::string_view testo() const noexcept { return testo_; }
    bool empty() const noexcept { return testo_.empty(); }

  private:
    std::string_view testo_;
};

// An item of a login as the search reads it.
struct ElementoInChiaro {
    std::string etichetta;
    VistaSegreta valore;
    std::string nota;
    bool vivo = true;  // in use: it has no obsoletoDal
};

// Where the search gets the decrypted items of a login version, asked only when a term needs
// them; the engine answers from its cache of decrypted bodies.
class FonteElementi {
  public:
    virtual ~FonteElementi() = default;
    // The items of voce.rec at voce.versione; empty when the body cannot be decrypted. The
    // span and the values it shows are read before the next call and not kept.
    virtual std::span<const ElementoInChiaro> elementi(const VoceElenco& voce) = 0;
};

// A per-field search: each text is a small expression (blank ignored, "=" empty, "*" filled,
// /regex/flags, "==text" exactly, else contains); the dates take what the search language
// takes after creato or modificato.
struct CoppiaPerCampo {
    std::string etichetta;
    std::string valore;
};
struct PerCampo {
    std::vector<std::pair<Campo, std::string>> attr;  // codice and attributes
    std::string creato;
    std::string modificato;
    std::vector<CoppiaPerCampo> coppie;
    bool tuttiAttr = true;    // modoAttr: all (e) or any (o)
    bool tutteCoppie = true;  // modo, for the pairs
    bool obsoleti = false;    // pairs may match obsolete items too
};

// The expressions of a per-field search that do not compile, each as "/…/…: error"; the
// dialog refuses to search until there are none.
std::vector<std::string> erroriPerCampo(const PerCampo& per);
// How many conditions it sets (filled attribute and date fields, non-empty pairs); 0 counts as
// no per-field search.
std::size_t condizioniPerCampo(const PerCampo& per);

struct Ricerca {
    std::vector<Termine> termini;  // analizzaRicerca of the search text
    bool ancheObsoleti = false;
    std::optional<PerCampo> perCampo;
};

// A row that passes, and where a free-text term found it when only its items did.
struct Trovato {
    std::size_t indice;  // in the listing given
    // The first four places ("«pin»", "«pin» (obsoleto)", "«pin» (nota)"), in the interface
    // language; empty when the header alone matches.
    std::vector<std::string> luoghi;
    // traduci("trovato in {0}") of the places joined by ", ", or empty.
    std::string trovatoIn;
};

struct EsitoRicerca {
    std::vector<Trovato> righe;  // in the listing's order
    std::size_t vivi = 0;        // rows not deleted: the "{0} di {1}" total
    // avvisiRicerca after the run: invalid and stopped expressions.
    std::vector<std::string> avvisi;
};

// Matches listings against searches. Keeps the folded header texts of the versions it has seen
// (not secret; a version never changes), so typing one more character does not fold ten
// thousand headers again. Item values are read only through the FonteElementi, only when a
// free-text term or a pair needs them, into guarded memory that is wiped after each login.
// One thread.
class Ricercatore {
  public:
    // Local dates are read in this time zone; none means the system's.
    explicit Ricercatore(std::shared_ptr<const icu::TimeZone> fuso = nullptr);
    ~Ricercatore();
    Ricercatore(const Ricercatore&) = delete;
    Ricercatore& operator=(const Ricercatore&) = delete;

    // The rows of the listing that pass. Without a source of items, free-text terms and pairs
    // see the headers only.
    EsitoRicerca cerca(std::span<const VoceElenco> voci, const Ricerca& ricerca,
                       FonteElementi* elementi = nullptr);
    // One row: whether it passes, with its places.
    std::optional<Trovato> valuta(const VoceElenco& voce, const Ricerca& ricerca,
                                  FonteElementi* elementi = nullptr);

    // Forgets the folded headers (another Bunch, or a closed one).
    void dimentica();

    // Whether any term or pair will ask for item values.
    static bool servonoElementi(const Ricerca& ricerca);

  private:
    struct Preparata;
    struct Lavagna;
    Preparata& preparata(const VoceElenco& voce);
    // `elencoIntero`: the whole listing, so versions it no longer holds may go.
    EsitoRicerca cerca(std::span<const VoceElenco> voci, const Ricerca& ricerca,
                       FonteElementi* elementi, bool elencoIntero);

    std::shared_ptr<const icu::TimeZone> fuso_;
    std::unordered_map<std::string, std::unique_ptr<Preparata>> preparate_;
    std::unique_ptr<Lavagna> lavagna_;
    std::uint64_t giro_ = 0;
};

// The local calendar day (YYYY-MM-DD) of an ISO time in a time zone; empty when the text is
// not a time.
std::string dataLocale(std::string_view iso, const icu::TimeZone& fuso);

}  // namespace tovrin
