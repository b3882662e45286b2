#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/comandi.h"
#include "cli/password.h"
#include "core/crypto/processo.h"

namespace {

constexpr std::string_view kAiuto =
    "tovrin-cli " TOVRIN_VERSIONE
    ": il front end a riga di comando di tovrin.\n"
    "\n"
    "Uso: tovrin-cli COMANDO [ARGOMENTI]\n"
    "\n"
    "BUNCH è il percorso di una replica (un file .tovrin), oppure l'identificativo o\n"
    "l'etichetta di un Bunch noto su questo dispositivo. Un file .tovrin non ancora noto\n"
    "si aggiunge come replica esistente. REPLICA è l'identificativo di una replica o il suo\n"
    "percorso.\n"
    "\n"
    "Comandi con la password:\n"
    "  crea FILE [--etichetta TESTO] [--kdf-ops N] [--kdf-mem BYTE]\n"
    "  elenca BUNCH [--json] [--eliminati]\n"
    "  mostra BUNCH CODICE [--json] [--rivela]\n"
    "  aggiungi BUNCH --descrizione TESTO [--codice C] [--organizzazione T] [--utente T]\n"
    "           [--entita T] [--tipo T] [--url-accesso T] [--url-documentazione T]\n"
    "           [--secondo-livello T] [--istruzioni T] [--parole-chiave T] [--note T]\n"
    "           [--elemento ETICHETTA[=VALORE]]... [--segreto ETICHETTA]...\n"
    "           [--chiaro ETICHETTA]...\n"
    "  sostituisci BUNCH CODICE ETICHETTA [--valore-file FILE | --genera | --valore T]\n"
    "  elimina BUNCH CODICE\n"
    "  versioni BUNCH CODICE [--json]\n"
    "\n"
    "Comandi senza password (viaggiano solo blocchi cifrati):\n"
    "  bunch [--json]                          i Bunch noti e le loro repliche\n"
    "  replica aggiungi BUNCH FILE             aggiunge una replica esistente\n"
    "  replica crea BUNCH FILE                 crea una replica sorella e la riempie\n"
    "  replica dissocia|riassocia|rimuovi BUNCH REPLICA\n"
    "  sincronizza [BUNCH] [--json]            allinea le repliche di uno o di tutti i Bunch\n"
    "  trasferimento BUNCH FILE                scrive il file di trasferimento\n"
    "\n"
    "Un --elemento senza =VALORE chiede il valore: al terminale senza eco, altrimenti una riga\n"
    "dello standard input per ciascuno, in ordine. Così fa sostituisci senza --valore-file né\n"
    "--genera (--valore-file - legge lo standard input). Un valore scritto negli argomenti\n"
    "resta visibile nell'elenco dei processi e nella cronologia della shell.\n"
    "Un elemento è segreto o in chiaro secondo la sua etichetta (come nell'importazione);\n"
    "--segreto e --chiaro decidono per l'etichetta che nominano. Non cambia più dopo.\n"
    "\n"
    "Un Bunch la cui testata chiede una derivazione della chiave insolitamente costosa\n"
    "(più di 12 passaggi o di 1 GiB) si apre solo con --kdf-alto.\n"
    "\n"
    "Ogni salvataggio arriva a tutte le repliche raggiungibili prima che il comando finisca.\n"
    "\n"
    "La password arriva da TOVRIN_PASSWORD, altrimenti da --password-file FILE, altrimenti\n"
    "dal terminale senza eco; mai da un argomento. TOVRIN_DATI sceglie la cartella dei dati.\n"
    "\n"
    "Opzioni:\n"
    "  --help, -h      mostra questo aiuto\n"
    "  --version       mostra la versione\n"
    "\n"
    "Esito: 0 fatto, 1 rifiutato (per sincronizza: qualche replica non allineata),\n"
    "2 uso sbagliato.\n";

QCoro::Task<void> principale(std::vector<std::string> argomenti) {
    const int stato = co_await tovrin::cli::esegui(std::move(argomenti));
    QCoreApplication::exit(stato);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can crash with a secret in memory, and before anything else reads the
    // environment.
    tovrin::nessunCoreDump();
    tovrin::cli::prendiPasswordDallAmbiente();
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fwrite(kAiuto.data(), 1, kAiuto.size(), stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::puts("tovrin-cli " TOVRIN_VERSIONE);
        return 0;
    }
    QCoreApplication app(argc, argv);
    std::vector<std::string> argomenti(argv + 1, argv + argc);
    // Started once the loop runs, so the exit at its end always reaches exec().
    QTimer::singleShot(0, &app, [&argomenti] {
        // The task finishes on its own; its handle need not outlive this call.
        [[maybe_unused]] auto compito = principale(std::move(argomenti));
    });
    return app.exec();
}
