#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "app/comandi/registro_comandi.h"
#include "core/bunch/orario.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

class QMimeData;

namespace tovrin {

// Where copies go: the system clipboard, or a stand-in that fails on purpose in tests.
class Lavagna {
  public:
    virtual ~Lavagna() = default;
    // Takes the data; false when there is no clipboard to write to.
    virtual bool scrivi(std::unique_ptr<QMimeData> dati) = 0;
    // The text it holds ("" for none), nullopt when it cannot be read.
    virtual std::optional<QString> testo() const = 0;
    virtual void svuota() = 0;
};

// The clipboard of the running QGuiApplication.
class LavagnaQt : public Lavagna {
  public:
    bool scrivi(std::unique_ptr<QMimeData> dati) override;
    std::optional<QString> testo() const override;
    void svuota() override;
};

// What svuotaSeSegreto found and did.
enum class Svuotamento {
    nessunSegreto,  // no secret of ours was waiting
    svuotati,       // it was still there and the clipboard now holds nothing
    cambiati,       // the user had copied something else since: left alone
    nonRiuscito,    // it may still be there; a later call tries again
};

// Copies texts. A secret is marked so clipboard managers skip it and is cleared after its
// time, on lock and on quit, but only while the clipboard still holds it: only a keyed
// fingerprint of it is kept here, so comparing needs no copy of the secret.
class Appunti {
  public:
    Appunti(Lavagna& lavagna, Orario& orario);
    ~Appunti();
    Appunti(const Appunti&) = delete;
    Appunti& operator=(const Appunti&) = delete;

    // A text that is no secret: never cleared. Answers whether the clipboard now holds it.
    bool copia(std::string_view testo);
    // Cleared after dopo, unless it is zero (never). Answers whether the clipboard now
    // holds it.
    bool copiaSegreto(BufferSicuro segreto, std::chrono::seconds dopo);

    // For the lock and the quit, and the timer's own call. A clipboard that cannot be read
    // is cleared anyway.
    Svuotamento svuotaSeSegreto();
    bool segretoInAttesa() const { return !impronta_.empty(); }

    // appunti_copia.
    std::vector<Comando> comandi();

  private:
    std::optional<Byte> improntaAttuale() const;
    Byte improntaDi(VistaByte testo) const;
    void dimentica();

    Lavagna& lavagna_;
    Orario& orario_;
    // This run's key for the fingerprints.
    BufferSicuro chiave_;
    Byte impronta_;
    std::unique_ptr<Orario::Sveglia> sveglia_;
};

// Test mode only, for the end-to-end tests: prova_appunti answers whether the clipboard holds
// the text the test expects (`uguale`) or nothing (`vuoto`), never what it holds.
std::vector<Comando> comandiProvaAppunti(const Lavagna& lavagna);

// The notice after a copy, for the page to translate: {"copiato", "avviso", "argomenti"}.
nlohmann::json avvisoCopia(bool copiato, bool segreto, std::chrono::seconds dopo);

}  // namespace tovrin
