#pragma once

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/comandi/percorsi_consegnati.h"
#include "app/comandi/registro_comandi.h"

namespace tovrin {

// What a dialog is asked to show. The filter is one name with its extensions (no dot);
// no extensions means every file.
struct RichiestaScelta {
    Scelta tipo = Scelta::file;
    std::string titolo;
    std::string filtro;
    std::vector<std::string> estensioni;
    // Save only: the file name offered, never a path.
    std::string nome;
};

// Whoever answers a dialog: the native one, or the answer file in test mode. nullopt is a
// cancel.
class Selettore {
  public:
    virtual ~Selettore() = default;
    virtual QCoro::Task<std::optional<std::string>> chiedi(RichiestaScelta richiesta) = 0;
};

// Test mode: the answers are the lines of a file, one per request in order across the run.
// The file is read at each request, so a test may add lines as it goes. An empty line, a
// missing file or no line left is a cancel.
class RisposteDaFile : public Selettore {
  public:
    explicit RisposteDaFile(std::string file) : file_(std::move(file)) {}
    QCoro::Task<std::optional<std::string>> chiedi(RichiestaScelta richiesta) override;

  private:
    std::string file_;
    std::size_t prossima_ = 0;
};

// The answer file (TOVRIN_TEST_SCELTE) only in test mode; the native dialogs otherwise, and
// then the variable means nothing.
std::unique_ptr<Selettore> selettorePer(bool modoProva,
                                        const std::function<std::unique_ptr<Selettore>()>& nativo);

// The three host dialogs, one open at a time: a request while one is open answers null at
// once, as a cancel does.
class Dialoghi {
  public:
    Dialoghi(std::unique_ptr<Selettore> selettore, PercorsiConsegnati& consegnati);

    QCoro::Task<std::optional<std::string>> chiedi(RichiestaScelta richiesta);

    // scegli_file, scegli_cartella, salva_file.
    std::vector<Comando> comandi();

  private:
    QCoro::Task<Risultato> rispondi(RichiestaScelta richiesta);

    std::unique_ptr<Selettore> selettore_;
    PercorsiConsegnati& consegnati_;
    bool aperto_ = false;
};

}  // namespace tovrin
