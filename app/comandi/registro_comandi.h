#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"
#include "core/crypto/errore.h"

namespace tovrin {

// The types a command argument may have, as the page sends them in its JSON object.
enum class TipoArgomento {
    testo,
    testoONull,
    booleano,
    intero,  // unsigned 64-bit
    interoONull,
    base64Url,  // bytes, as unpadded base64url text
    array,
    arrayDiTesti,
    json,  // any JSON value
    // A text that is a secret (a password): read once into guarded memory, and the copy in
    // the arguments wiped when they go.
    segreto,
};

struct Argomento {
    std::string_view nome;
    TipoArgomento tipo;
    // An optional argument may be missing or null; the others must be present.
    bool opzionale = false;
};

// What a command answers: a JSON value or raw bytes (the two file reads).
enum class TipoRisultato { json, byte };
using Risultato = std::variant<nlohmann::json, Byte>;

// A command's arguments, already checked against its row of the table: each getter
// only converts. Asking for an argument the row does not declare is a programming error.
class Argomenti {
  public:
    Argomenti(std::string_view comando, std::span<const Argomento> dichiarati,
              nlohmann::json valori);
    ~Argomenti();
    Argomenti(Argomenti&&) noexcept = default;
    Argomenti& operator=(Argomenti&&) noexcept = default;
    Argomenti(const Argomenti&) = delete;
    Argomenti& operator=(const Argomenti&) = delete;

    // Raises ErroreArgomento for the first declared argument that is missing or ill-typed.
    void verifica() const;

    std::string testo(std::string_view nome) const;
    std::optional<std::string> testoONull(std::string_view nome) const;
    bool booleano(std::string_view nome) const;
    // An optional boolean: false when left out.
    bool booleanoOFalso(std::string_view nome) const;
    std::uint64_t intero(std::string_view nome) const;
    std::optional<std::uint64_t> interoONull(std::string_view nome) const;
    Byte byte(std::string_view nome) const;
    BufferSicuro segreto(std::string_view nome) const;
    std::vector<std::string> arrayDiTesti(std::string_view nome) const;
    // array and json arguments, as they came.
    const nlohmann::json& valoreJson(std::string_view nome) const;

  private:
    const nlohmann::json& valore(std::string_view nome, TipoArgomento atteso) const;

    std::string comando_;
    std::span<const Argomento> dichiarati_;
    nlohmann::json valori_;
};

using GestoreSincrono = std::function<Risultato(const Argomenti&)>;
using GestoreAsincrono = std::function<QCoro::Task<Risultato>(Argomenti)>;

// A handler that blocks (a file lock wait, a large read) run on the thread pool and awaited,
// so the event loop goes on meanwhile. Its Errore reaches the page with its text.
GestoreAsincrono nelPool(GestoreSincrono gestore);

// One row of the command table. The file, quit and bridge commands answer at once on the
// event-loop thread; those that wait for the network, the keychain or a prompt are coroutines.
struct Comando {
    std::string_view nome;
    std::vector<Argomento> argomenti;
    TipoRisultato risultato = TipoRisultato::json;
    std::variant<GestoreSincrono, GestoreAsincrono> gestore;
};

// A missing or ill-typed argument; the command did nothing.
class ErroreArgomento : public Errore {
  public:
    using Errore::Errore;
    std::string_view nome() const noexcept override { return "ErroreArgomento"; }
};

// The outcome of one call as the page receives it: a result or one error text, with the
// class of one of our errors when it is not a plain one (the page words some apart).
struct Esito {
    std::variant<Risultato, std::string> valore;
    std::string nomeErrore = {};

    bool riuscito() const { return valore.index() == 0; }
    // {"ok":true,"valore":...}, {"ok":true,"byte":"<base64url>"} or
    // {"ok":false,"errore":"...", "nome":"ErroreCassaforte"} ("nome" left out for a plain one).
    nlohmann::json perPagina() const;
};

// Every command the page may call, by name. Each area of the host hands in its rows;
// a name may appear only once.
class RegistroComandi {
  public:
    void aggiungi(std::vector<Comando> comandi);

    const Comando* trova(std::string_view nome) const;
    std::vector<std::string_view> nomi() const;

    // Checks the arguments against the row, then runs the handler. Never throws: every
    // failure becomes the error text of the Esito. A handler that answers synchronously
    // completes the returned task before this returns.
    QCoro::Task<Esito> chiama(std::string nome, nlohmann::json argomenti) const;

  private:
    std::map<std::string, Comando, std::less<>> comandi_;
};

// The text the page gets for a name that is not in the table.
std::string testoComandoSconosciuto(std::string_view nome);

}  // namespace tovrin
