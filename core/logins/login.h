#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"

namespace tovrin {

// Every validation and item-operation failure of a login.
class ErroreLogin : public Errore {
  public:
    explicit ErroreLogin(const std::string& messaggio) : Errore(messaggio) {}
    std::string_view nome() const noexcept override { return "ErroreLogin"; }
};

// The eleven attributes of every header, in their stored order.
inline constexpr std::array<std::string_view, 11> nomiAttributi = {
    "descrizione",       "organizzazione", "utente",     "entita",       "tipo", "urlAccesso",
    "urlDocumentazione", "secondoLivello", "istruzioni", "paroleChiave", "note"};
std::optional<std::size_t> indiceAttributo(std::string_view nome);

struct Attributo {
    std::string v;  // value
    std::string t;  // when the value was last changed
    bool operator==(const Attributo&) const = default;
};

struct Obsolescenza {
    std::optional<std::string> dal;  // since when, when known
    std::string dichiarato;          // when this was declared
    bool operator==(const Obsolescenza&) const = default;
};

// The descriptive part of a login (`testata`), readable without the body.
struct Testata {
    std::string codice;
    std::array<Attributo, 11> attr;      // in the order of nomiAttributi
    std::vector<std::string> etichette;  // labels of the items in use, in body order
    std::string creato;
    std::string modificato;  // the latest of all the login's times
    std::optional<Obsolescenza> obsoleto;
    std::optional<std::string> origine;
    // Fields this version does not know, kept as read and written back after the others.
    nlohmann::ordered_json altri = nlohmann::ordered_json::object();

    Attributo& attributo(std::string_view nome);
    const Attributo& attributo(std::string_view nome) const;
    bool operator==(const Testata&) const = default;
};

// One item of the body. Saved items are never edited: a new value is a new item, and the
// old one is declared obsolete. The value is a secret and lives in guarded memory.
struct Elemento {
    std::string id;
    std::string etichetta;
    BufferSicuro valore;
    std::string modo = "chiaro";  // or "mnemonico"
    bool segreto = false;
    std::string nota;
    std::string inserito;
    std::optional<std::string> notaT;
    std::optional<std::string> obsoletoDal;
    std::optional<std::string> dichiarato;
    std::optional<std::string> origine;

    bool inUso() const { return !obsoletoDal || obsoletoDal->empty(); }
    Elemento copia() const;
};

bool stessoValore(const BufferSicuro& a, const BufferSicuro& b);
// Same fields, values included.
bool stessoElemento(const Elemento& a, const Elemento& b);

struct Corpo {
    std::vector<Elemento> elementi;
    Corpo copia() const;
};

struct Login {
    Testata testata;
    Corpo corpo;
};

// Construction; `ora` is an ISO time, the caller's "now".
Testata nuovaTestata(std::string_view ora);
inline Corpo nuovoCorpo() {
    return {};
}
// Base-36 milliseconds of `ora`, a process-wide counter and a random number.
std::string nuovoIdElemento(std::string_view ora);
// A plain, not secret item with a new id and the normalised label; callers lay any other
// fields over it.
Elemento nuovoElemento(std::string_view etichetta, BufferSicuro valore, std::string_view ora);

// Reading stored versions: both accept what any earlier version wrote. A header without
// "v": 2 is converted with the help of the body of the same version (null when missing);
// `ora` stands in for a missing creation time.
Testata normalizzaTestata(const nlohmann::ordered_json& grezza,
                          const nlohmann::ordered_json& corpoGrezzo, std::string_view ora);
Corpo normalizzaCorpo(const nlohmann::ordered_json& grezzo, std::string_view tempoPredefinito);

nlohmann::ordered_json testataInJson(const Testata& testata);
// The body's JSON text ({"v":2,"elementi":[…]}), written straight into guarded memory.
BufferSicuro testoCorpo(const Corpo& corpo);

// Overwrites every string inside a parsed value, for JSON that held secrets.
void azzeraJson(nlohmann::ordered_json& valore) noexcept;

}  // namespace tovrin
