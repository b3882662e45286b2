/*
 * Implements the browser command: "scollega" disconnects the known browsers, while "collega" and
 * "collegati" first locate the window program, then connect the known browsers to it or list those
 * already connected, printing one browser name per line.
 */
#include "cli/comandi_browser.h"

#include <filesystem>
#include <iostream>

#include "app/browser/manifesti.h"
#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/testo.h"

namespace tovrin::cli {

namespace fs = std::filesystem;

namespace {

// The window program: where it is installed beside tovrin-cli, or where the build puts it.
std::string programmaFinestra(const Riga& riga) {
    // An explicit --programma must name an existing regular file; it is made absolute and
    // normalized.
    if (const auto scelto = riga.valore("--programma")) {
        std::error_code e;
        const fs::path assoluto = fs::absolute(*scelto, e);
        if (e || !fs::is_regular_file(assoluto))
            throw ErroreUso(traduci("Programma non trovato: {0}", *scelto));
        return assoluto.lexically_normal().string();
    }
    const fs::path qui = fs::path(percorsoProgramma()).parent_path();
    // Otherwise it looks beside the running executable, then in ../host; the first regular file
    // found wins.
    for (const fs::path& candidato : {qui / "tovrin", qui / ".." / "host" / "tovrin"}) {
        std::error_code e;
        if (fs::is_regular_file(candidato, e)) return fs::weakly_canonical(candidato, e).string();
    }
    throw ErroreUso(
        traduci("Non trovo il programma tovrin accanto a tovrin-cli: indicalo con --programma."));
}

}  // namespace

QCoro::Task<int> browser(Sessione&, const Riga& riga) {
    // at() throws if no positional action was given.
    const std::string& azione = riga.posizionali.at(0);
    const std::vector<BrowserNoto> noti = browserNoti();
    if (azione == "scollega") {
        scollegaBrowser(noti);
        co_return kFatto;
    }
    if (azione != "collega" && azione != "collegati")
        throw ErroreUso(traduci("Azione sconosciuta per browser: {0}.", azione));
    const std::string programma = programmaFinestra(riga);
    const std::vector<std::string> nomi =
        azione == "collega" ? collegaBrowser(noti, programma) : browserCollegati(noti, programma);
    // Only collega reports finding nothing; an empty collegati result prints nothing.
    if (nomi.empty() && azione == "collega") {
        std::cout
            << traduci(
                   "Nessun browser compatibile trovato (Chrome, Chromium, Edge, Brave, Firefox).")
            << '\n';
    }
    for (const std::string& nome : nomi)
        std::cout << nome << '\n';
    co_return kFatto;
}

}  // namespace tovrin::cli
