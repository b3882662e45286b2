/*
 * Turns the page's dialog commands into file and folder choices. Each command's arguments are
 * checked and built into a RichiestaScelta. Dialoghi::chiedi hands it to a Selettore: the native
 * dialog, or in test mode answers read from a file. A chosen path is recorded in
 * PercorsiConsegnati and returned as JSON text, or null when nothing was chosen. Only one dialog
 * is open at a time; a request made while one waits gets null at once.
 */
#include "host/dialoghi.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tovrin {

using nlohmann::json;

// The nth call returns line n of the file, counting from zero. A blank line, a line past the end
// or an unopened file answers null. For a file of "a", a blank line and "b", the calls give "a",
// null, "b", then null.
QCoro::Task<std::optional<std::string>> RisposteDaFile::chiedi(RichiestaScelta) {
    // Advanced before the file is opened, so each call consumes one line even when reading fails.
    const std::size_t indice = prossima_++;
    std::ifstream file(file_, std::ios::binary);
    if (!file) co_return std::nullopt;
    std::string riga;
    // The file is read again from the start on every call.
    for (std::size_t i = 0; std::getline(file, riga); ++i) {
        if (i < indice) continue;
        if (!riga.empty() && riga.back() == '\r') riga.pop_back();
        if (riga.empty()) co_return std::nullopt;
        co_return std::string(riga);
    }
    co_return std::nullopt;
}

std::unique_ptr<Selettore> selettorePer(bool modoProva,
                                        const std::function<std::unique_ptr<Selettore>()>& nativo) {
    // Outside test mode the native factory decides; inside it the factory is never called.
    if (!modoProva) return nativo();
    const char* file = std::getenv("TOVRIN_TEST_SCELTE");
    // Test mode never shows a dialog: nobody would be there to answer it.
    return std::make_unique<RisposteDaFile>(file != nullptr ? file : "");
}

Dialoghi::Dialoghi(std::unique_ptr<Selettore> selettore, PercorsiConsegnati& consegnati)
    : selettore_(std::move(selettore)), consegnati_(consegnati) {}

QCoro::Task<std::optional<std::string>> Dialoghi::chiedi(RichiestaScelta richiesta) {
    // A second request while a dialog waits does not queue; it answers null without touching the
    // selector.
    if (aperto_) co_return std::nullopt;
    aperto_ = true;
    // Resets aperto_ on every way out of the coroutine, including an exception from the selector
    // or the frame being destroyed.
    struct Chiuso {
        bool& aperto;
        ~Chiuso() { aperto = false; }
    } chiuso{aperto_};
    // Copied before the request is moved into the selector, because the type is needed afterwards
    // to record the path.
    const Scelta tipo = richiesta.tipo;
    auto domanda = selettore_->chiedi(std::move(richiesta));
    std::optional<std::string> scelto = co_await std::move(domanda);
    // An empty answer counts as no choice, so it is neither recorded nor returned as text.
    if (scelto && scelto->empty()) scelto.reset();
    if (scelto) consegnati_.registra(tipo, *scelto);
    co_return scelto;
}

namespace {

using T = TipoArgomento;

// ASCII control characters 0 to 31 and DEL; bytes of 128 and above, such as UTF-8 letters, pass.
bool controllo(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The filter becomes a pattern list for the dialog: an extension is letters and digits only.
void controllaEstensioni(std::string_view comando, const std::vector<std::string>& estensioni) {
    // Each extension must be 1 to 16 ASCII letters or digits, so "txt" passes while ".txt",
    // "tar.gz" or "*" throw.
    for (const std::string& e : estensioni) {
        const bool valida =
            !e.empty() && e.size() <= 16 && std::all_of(e.begin(), e.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            });
        if (!valida)
            throw ErroreArgomento("comando " + std::string(comando) + ": estensione non valida");
    }
}

// Rejects a tab or newline as well, since both are control characters.
void controllaTesto(std::string_view comando, std::string_view nome, const std::string& testo) {
    if (std::any_of(testo.begin(), testo.end(),
                    [](char c) { return controllo(static_cast<unsigned char>(c)); }))
        throw ErroreArgomento("comando " + std::string(comando) + ": l'argomento " +
                              std::string(nome) + " contiene caratteri di controllo");
}

// A folder request reads only its title. Otherwise a missing or null filter becomes an empty
// string, and a missing estensioni is handled as arrayDiTesti does. A save request also needs a
// plain name: "a/b", "." and ".." throw.
RichiestaScelta richiestaDa(Scelta tipo, std::string_view comando, const Argomenti& a) {
    RichiestaScelta r;
    r.tipo = tipo;
    r.titolo = a.testo("titolo");
    controllaTesto(comando, "titolo", r.titolo);
    if (tipo == Scelta::cartella) return r;
    r.filtro = a.testoONull("filtro").value_or("");
    controllaTesto(comando, "filtro", r.filtro);
    r.estensioni = a.arrayDiTesti("estensioni");
    controllaEstensioni(comando, r.estensioni);
    if (tipo == Scelta::salvataggio) {
        r.nome = a.testo("nome");
        controllaTesto(comando, "nome", r.nome);
        // A name the dialog offers in its start folder: a path would offer another folder.
        if (r.nome.find('/') != std::string::npos || r.nome == "." || r.nome == "..")
            throw ErroreArgomento("comando " + std::string(comando) +
                                  ": il nome proposto non è un nome di file");
    }
    return r;
}

}  // namespace

// Wraps chiedi for the registry: the chosen path becomes a JSON string, and no choice becomes JSON
// null.
QCoro::Task<Risultato> Dialoghi::rispondi(RichiestaScelta richiesta) {
    auto domanda = chiedi(std::move(richiesta));
    std::optional<std::string> scelto = co_await std::move(domanda);
    co_return scelto ? json(*scelto) : json(nullptr);
}

// comando is a string_view of a literal, which has static storage, so the handlers can keep it.
// They also capture this, so this Dialoghi must outlive the rows it returns.
std::vector<Comando> Dialoghi::comandi() {
    // The arguments are read before anything waits, so a bad call opens nothing.
    const auto gestore = [this](Scelta tipo, std::string_view comando) {
        // richiestaDa runs inside the call before rispondi starts, so an argument error throws
        // before any dialog opens.
        return GestoreAsincrono(
            [this, tipo, comando](Argomenti a) { return rispondi(richiestaDa(tipo, comando, a)); });
    };
    return {
        {"scegli_file",
         {{"titolo", T::testo},
          {"filtro", T::testoONull, true},
          {"estensioni", T::arrayDiTesti, true}},
         TipoRisultato::json,
         gestore(Scelta::file, "scegli_file")},
        {"scegli_cartella",
         {{"titolo", T::testo}},
         TipoRisultato::json,
         gestore(Scelta::cartella, "scegli_cartella")},
        {"salva_file",
         {{"titolo", T::testo},
          {"nome", T::testo},
          {"filtro", T::testoONull, true},
          {"estensioni", T::arrayDiTesti, true}},
         TipoRisultato::json,
         gestore(Scelta::salvataggio, "salva_file")},
    };
}

}  // namespace tovrin
