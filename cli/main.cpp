/*
 * Entry point of the command-line program, and the builder of its help text. main takes secrets
 * out of the environment, answers --version, opens any existing store, sets the language from it,
 * and prints help when no command or a help flag is given. Every other run starts a
 * QCoreApplication. A zero-delay timer then starts principale, which runs the command through
 * tovrin::cli::esegui and ends the event loop with its status.
 */
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages/messaggi.h"
#include "cli/comandi.h"
#include "cli/comandi_importazione.h"
#include "cli/lingua.h"
#include "cli/password.h"
#include "core/crypto/processo.h"

namespace {

using tovrin::traduci;

// The help in the current language. Command names, options and environment variables are
// typed as they are, so they stay as they are. One key per line keeps the layout the same in
// both languages; the second column starts at a fixed place whatever the first holds.
std::string aiuto() {
    // The whole help accumulates here, line by line, and is returned at the end.
    std::string t;
    // One line of help: the optional indent, the text, then a newline. A call with an empty text
    // gives a blank line.
    const auto riga = [&t](const std::string& testo, std::string_view rientro = "") {
        t.append(rientro).append(testo) += '\n';
    };
    // A command with its description in a second column that starts at a fixed offset from the
    // left margin.
    const auto colonne = [&t](std::size_t larghezza, std::string_view comando,
                              const std::string& cosaFa) {
        t.append("  ").append(comando);
        // The padding fills the command out to `larghezza`. For "bunch [--json]" (14 chars) under
        // kColonnaComandi, 40 − 14 = 26 spaces, so the description starts at character 42. A
        // command of 39 chars or more gives 39 + 2 > 40, so it falls back to two spaces and its
        // description starts later. The column holds only for commands up to 38 chars.
        t.append(comando.size() + 2 > larghezza ? 2 : larghezza - comando.size(), ' ');
        t.append(cosaFa) += '\n';
    };
    // Indent of a command line in the two lists of commands.
    constexpr std::string_view kComando = "  ";
    constexpr std::string_view kSeguito = "           ";  // under the first option of aggiungi
    // Widths for colonne: one for the command lists, a narrower one for the options at the end.
    constexpr std::size_t kColonnaComandi = 40;
    constexpr std::size_t kColonnaOpzioni = 16;

    // The source mirrors the output, a line for a line.
    // clang-format off
    riga(traduci("tovrin-cli {0}: il front end a riga di comando di tovrin.", TOVRIN_VERSIONE));
    riga("");
    riga(traduci("Uso: tovrin-cli COMANDO [ARGOMENTI]"));
    riga("");
    riga(traduci("BUNCH è il percorso di una replica (un file .tovrin), oppure l'identificativo o"));
    riga(traduci("l'etichetta di un Bunch noto su questo dispositivo. Un file .tovrin non ancora noto"));
    riga(traduci("si aggiunge come replica esistente. REPLICA è l'identificativo di una replica o il suo"));
    riga(traduci("percorso."));
    riga(traduci("Al posto di un FILE: drive:ACCOUNT per un file nuovo su Google Drive,"));
    riga(traduci("drive:ACCOUNT:ID (o il link) per uno esistente; anche come BUNCH."));
    riga("");
    riga(traduci("Comandi con la password:"));
    // Lines with placeholder words such as FILE or TESTO go through traduci. Lines made only of
    // command names and options are written as literals.
    riga(traduci("crea FILE [--etichetta TESTO] [--kdf-ops N] [--kdf-mem BYTE]"), kComando);
    riga("elenca BUNCH [--json] [--eliminati | --cerca TESTO [--obsoleti]]", kComando);
    riga(traduci("mostra BUNCH CODICE [--json] [--rivela]"), kComando);
    riga(traduci("aggiungi BUNCH --descrizione TESTO [--codice C] [--organizzazione T] [--utente T]"), kComando);
    riga("[--entita T] [--tipo T] [--url-accesso T] [--url-documentazione T]", kSeguito);
    riga("[--secondo-livello T] [--istruzioni T] [--parole-chiave T] [--note T]", kSeguito);
    riga(traduci("[--elemento ETICHETTA[=VALORE]]... [--segreto ETICHETTA]..."), kSeguito);
    riga(traduci("[--chiaro ETICHETTA]..."), kSeguito);
    riga(traduci("sostituisci BUNCH CODICE ETICHETTA [--valore-file FILE | --genera | --valore T]"), kComando);
    riga(traduci("elimina BUNCH CODICE"), kComando);
    riga(traduci("versioni BUNCH CODICE [--json]"), kComando);
    riga("mappa BUNCH [--json]", kComando);
    riga(traduci("totp BUNCH CODICE [ETICHETTA]"), kComando);
    riga("controlla BUNCH [--json] [--violazioni]", kComando);
    riga(traduci("richiesta --nome NOME [--kdf-ops N] [--kdf-mem BYTE]"), kComando);
    riga(traduci("utenti BUNCH [--json]"), kComando);
    riga(traduci("utenti attiva BUNCH [--nome NOME]"), kComando);
    riga(traduci("utenti approva BUNCH CODICE --impronta IMPRONTA [--invita] [--amministra]"), kComando);
    riga(traduci("utenti permessi BUNCH UTENTE [--invita] [--amministra]"), kComando);
    riga(traduci("utenti rimuovi BUNCH UTENTE"), kComando);
    riga(traduci("utenti accogli BUNCH"), kComando);
    riga(traduci("utenti esci BUNCH NUOVO-FILE [--etichetta ETICHETTA] [--nuova-password-file F]"),
         kComando);
    riga(traduci("condividi BUNCH CODICE (--privato | --tutti | --con UTENTE[:modifica]...)"),
         kComando);
    riga("esporta BUNCH FILE [--formato json|xml] [--gzip | --zip [--zip-password-file F]]", kComando);
    riga("importa BUNCH FILE [--prova] [--json] [--zip-password-file F]", kComando);
    riga("depositi BUNCH [--json]", kComando);
    riga("recupero crea BUNCH [--foglio FILE.pdf]", kComando);
    riga(traduci("password BUNCH [--nuova-password-file F] [--kdf-ops N] [--kdf-mem BYTE]"), kComando);
    riga("");
    riga(traduci("Comandi senza password (viaggiano solo blocchi cifrati):"));
    // Commands that fit with a short description use colonne. Longer ones, or those whose options
    // need the room, are plain lines.
    colonne(kColonnaComandi, "bunch [--json]", traduci("i Bunch noti e le loro repliche"));
    colonne(kColonnaComandi, "replica aggiungi BUNCH FILE", traduci("aggiunge una replica esistente"));
    colonne(kColonnaComandi, "replica crea BUNCH FILE", traduci("crea una replica sorella e la riempie"));
    // Three subcommands share one line and have no description column.
    riga("replica dissocia|riassocia|rimuovi BUNCH REPLICA", kComando);
    colonne(kColonnaComandi, "sincronizza [BUNCH] [--json]", traduci("allinea le repliche di uno o di tutti i Bunch"));
    colonne(kColonnaComandi, "trasferimento BUNCH FILE", traduci("scrive il file di trasferimento"));
    riga("browser collega|scollega|collegati [--programma PERCORSO]", kComando);
    colonne(kColonnaComandi, "google accedi [--account EMAIL]", traduci("accesso a Google Drive nel browser"));
    colonne(kColonnaComandi, "google account", traduci("gli account Google noti qui"));
    colonne(kColonnaComandi, "google dimentica ACCOUNT", traduci("revoca e dimentica il permesso"));
    riga(traduci("deposita BUNCH FILE [--da NOME] [--buca CODICE] [--zip-password-file F]"), kComando);
    colonne(kColonnaComandi, "foglio FILE.xlsx", traduci("scrive il foglio da compilare per importare"));
    riga("genera [--lunghezza N] [--senza-maiuscole] [--senza-cifre] [--senza-simboli]", kComando);
    // Continuation of genera's options, under its first option.
    riga("[--senza-ambigui]", kSeguito);
    riga("");
    riga(traduci("Un --elemento senza =VALORE chiede il valore: al terminale senza eco, altrimenti una riga"));
    riga(traduci("dello standard input per ciascuno, in ordine. Così fa sostituisci senza --valore-file né"));
    riga(traduci("--genera (--valore-file - legge lo standard input). Un valore scritto negli argomenti"));
    riga(traduci("resta visibile nell'elenco dei processi e nella cronologia della shell."));
    riga(traduci("Un elemento è segreto o in chiaro secondo la sua etichetta (come nell'importazione);"));
    riga(traduci("--segreto e --chiaro decidono per l'etichetta che nominano. Non cambia più dopo."));
    riga("");
    riga(traduci("elenca --cerca cerca come la finestra: parole, \"frasi\", -esclusioni, campo:valore,"));
    riga(traduci("/espressioni/, date e stati, anche nei valori degli elementi. I login obsoleti restano"));
    riga(traduci("nascosti senza --obsoleti o stato:obsoleto, quelli eliminati senza stato:eliminato."));
    riga("");
    riga(traduci("genera scrive una password nuova: 20 caratteri (da 8 a 64) di lettere, cifre e simboli,"));
    riga(traduci("ognuno scelto a caso con la stessa probabilità, almeno uno per tipo. --senza-ambigui"));
    riga(traduci("toglie I l 1 O 0 o."));
    riga("");
    riga(traduci("totp scrive il codice 2FA attuale del login e i secondi che gli restano: quello"));
    riga(traduci("dell'elemento ETICHETTA, o dell'unico elemento in uso che ha un seme 2FA."));
    riga("");
    riga(traduci("controlla cerca password ripetute, deboli e vecchie e login senza verifica in due"));
    riga(traduci("passaggi. --violazioni chiede anche a Have I Been Pwned quali password compaiono in"));
    riga(traduci("violazioni note: esce solo l'inizio (5 caratteri) dell'impronta di ognuna. Se quel"));
    riga(traduci("controllo non riesce, il resto del rapporto è scritto comunque e l'esito è 1."));
    riga("");
    riga(traduci("esporta scrive tutti i login non eliminati, password comprese, in JSON o XML: in"));
    riga(traduci("chiaro, compresso (--gzip) o in uno ZIP cifrato con AES-256 (--zip). La password"));
    riga(traduci("dello ZIP, di almeno 10 caratteri, arriva da TOVRIN_ZIP_PASSWORD, altrimenti dalla"));
    riga(traduci("prima riga di --zip-password-file, altrimenti dal terminale. Un file che esiste già"));
    riga(traduci("non si sovrascrive. importa legge le esportazioni, il vecchio archivio e i fogli"));
    riga(traduci("(.xlsx, .csv, .tsv) e unisce i login per codice; --prova mostra solo i conteggi."));
    riga(traduci("deposita mette i login di un file in un Bunch senza la sua password: li applica"));
    riga(traduci("la prossima apertura nell'app, oppure depositi, che elenca i depositi applicati."));
    riga("");
    riga(traduci("Un Bunch la cui testata chiede una derivazione della chiave insolitamente costosa"));
    riga(traduci("(più di 12 passaggi o di 1 GiB) si apre solo con --kdf-alto."));
    riga("");
    riga(traduci("Ogni salvataggio arriva a tutte le repliche raggiungibili prima che il comando finisca."));
    riga("");
    riga(traduci("La password arriva da TOVRIN_PASSWORD, altrimenti da --password-file FILE, altrimenti"));
    riga(traduci("dal terminale senza eco; mai da un argomento. TOVRIN_DATI sceglie la cartella dei dati."));
    riga(traduci("Al posto della password apre anche una chiave di recupero, da TOVRIN_RECUPERO o da"));
    riga(traduci("--recupero-file FILE. recupero crea scrive una chiave nuova: le vecchie smettono di"));
    riga(traduci("aprire dove i loro blocchi si possono togliere (non nelle repliche a cartella)."));
    riga(traduci("La lingua è quella delle impostazioni, altrimenti quella di LC_ALL, LC_MESSAGES o LANG."));
    riga("");
    riga(traduci("Opzioni:"));
    colonne(kColonnaOpzioni, "--help, -h", traduci("mostra questo aiuto"));
    colonne(kColonnaOpzioni, "--version", traduci("mostra la versione"));
    riga("");
    // These statuses match main's own: 2 for a run with no command, 0 for --help.
    riga(traduci("Esito: 0 fatto, 1 rifiutato (per sincronizza: qualche replica non allineata),"));
    riga(traduci("2 uso sbagliato."));
    // clang-format on
    return t;
}

// Runs the command and turns its result into the event loop's exit status. The arguments and store
// are taken by value, so the coroutine frame owns them once the call starts, even though main's
// lambda moved them out of main's locals.
QCoro::Task<void> principale(std::vector<std::string> argomenti,
                             std::unique_ptr<tovrin::ArchivioRegistro> archivio) {
    const int stato = co_await tovrin::cli::esegui(std::move(argomenti), std::move(archivio));
    // Makes app.exec() in main return `stato`.
    QCoreApplication::exit(stato);
}

}  // namespace

// The order of steps matters. Core dumps are turned off and secret variables are taken first.
// --version needs no store or language. The language is set before any translated text is made. Qt
// starts only for a real command.
int main(int argc, char** argv) {
    // Before anything can crash with a secret in memory, and before anything else reads the
    // environment.
    tovrin::nessunCoreDump();
    tovrin::cli::prendiPasswordDallAmbiente();
    tovrin::cli::prendiPasswordZipDallAmbiente();
    // Answered before the store is opened or the language chosen, so it needs neither a data
    // folder nor settings. The version is joined to the literal at compile time.
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("tovrin-cli " TOVRIN_VERSIONE);
        return 0;
    }
    // Before the first text is written. The store opened for the setting is the one the
    // command goes on with.
    std::unique_ptr<tovrin::ArchivioRegistro> archivio = tovrin::cli::archivioEsistente();
    // With no store, linguaScelta falls back to the system's language.
    tovrin::impostaLingua(tovrin::cli::linguaScelta(archivio.get()));
    // Only argv[1] is checked, so a later "--help" goes on to the command's own parser.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        const std::string testo = aiuto();
        // Written with its exact length: the text already ends in a newline, which puts would
        // double.
        std::fwrite(testo.data(), 1, testo.size(), stdout);
        // No command at all is a usage error (2). An explicit request for help succeeds (0).
        return argc < 2 ? 2 : 0;
    }
    // Built only here, so help and version never start Qt.
    QCoreApplication app(argc, argv);
    // argv[0] is dropped, so argomenti[0] is the command name, the args[0] that leggiRiga skips.
    std::vector<std::string> argomenti(argv + 1, argv + argc);
    // Started once the loop runs, so the exit at its end always reaches exec().
    QTimer::singleShot(0, &app, [&argomenti, &archivio] {
        // The task finishes on its own; its handle need not outlive this call.
        [[maybe_unused]] auto compito = principale(std::move(argomenti), std::move(archivio));
    });
    // Returns the status that principale passes to QCoreApplication::exit.
    return app.exec();
}
