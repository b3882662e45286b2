/*
 * Runs the built command-line program as a child process and checks its exit status, standard
 * output and standard error, one command at a time. The Cli fixture gives each test a fresh
 * temporary folder and starts each command through QProcess. The password, the data folder and the
 * locale reach the child through its environment, and each data folder name acts as a separate
 * device. Commands in a test run in sequence, and each sees the files the earlier ones left.
 * Terminale runs the program on a pseudo-terminal to test its prompts, ServizioViolazioni answers
 * HTTP requests on a loopback port from its own thread, and Ambiente sets a variable that children
 * inherit while it lives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings/impostazioni.h"
#include "core/logins/totp.h"
#include "replication/places/formato_file.h"
#include "replication/registry/archivio_registro.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

// Default Bunch password, passed through TOVRIN_PASSWORD by esegui. Tests that check refusals use
// a different literal, and tests that pass std::nullopt remove the variable, so the program must
// read the password elsewhere or need none.
const std::string kPassword = "Tr3no-Viola-Lampada!";

// Outcome of one run, read after the process finished: the exit code and the full text of both
// output channels.
struct Esito {
    // -1 only until esegui fills it from QProcess::exitCode.
    int stato = -1;
    std::string out;
    std::string err;
};

// Base fixture. Each test gets its own QTemporaryDir, so Bunch files, data folders and helper
// files never carry over from one test to the next.
class Cli : public ::testing::Test {
  protected:
    // Removed with the fixture at the end of the test. Every path a test builds, including the
    // data folders given to esegui, lies under it.
    QTemporaryDir cartella;
    std::string dir() const { return cartella.path().toStdString(); }
    // Path of the Bunch made by creaBunch. Its label is Casa, and the replica tests also address
    // the Bunch by that label instead of by this path.
    std::string bunch() const { return dir() + "/casa.tovrin"; }
    // The texts the tests look for are Italian, whatever the machine's own locale.
    std::string locale = "it_IT.UTF-8";

    // Each data folder is a device of its own.
    Esito esegui(const std::vector<std::string>& argomenti,
                 const std::optional<std::string>& password = kPassword,
                 const std::string& dati = "dati",
                 const std::optional<std::string>& ingresso = std::nullopt) const {
        // Starts the program named by TOVRIN_CLI with the given arguments and blocks until it
        // ends, returning exit code, stdout and stderr. The test process's own environment is the
        // base, and only the variables below are changed.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Any TOVRIN_PASSWORD in the test's own environment is dropped first. Without this,
        // passing std::nullopt would still hand the child whatever password the shell running the
        // tests had set.
        env.remove("TOVRIN_PASSWORD");
        if (password) env.insert("TOVRIN_PASSWORD", QString::fromStdString(*password));
        // The folder name is joined to dir(), so "dati" and "secondo" give the child two separate
        // registries. Tests treat them as two devices that each know their own Bunches.
        env.insert("TOVRIN_DATI", QString::fromStdString(dir() + "/" + dati));
        // Read from the fixture's locale member at each call, so a test can switch between Italian
        // and English texts between two runs.
        env.insert("LC_ALL", QString::fromStdString(locale));
        p.setProcessEnvironment(env);
        // With no input to send, stdin is the null device. A program that reads standard input
        // then sees end of file at once instead of waiting on the test runner's terminal.
        if (!ingresso) p.setStandardInputFile(QProcess::nullDevice());
        QStringList args;
        for (const auto& a : argomenti)
            args << QString::fromStdString(a);
        p.start(TOVRIN_CLI, args);
        // The whole input is written, then the write channel is closed, so the child sees end of
        // file right after the last byte. For example, "s3greto!\r\n1234\n" gives two lines and
        // then EOF.
        if (ingresso) {
            p.write(ingresso->data(), static_cast<qint64>(ingresso->size()));
            p.closeWriteChannel();
        }
        // Waits at most 120000 ms (two minutes). The result is collected whether or not the
        // process finished in that time.
        p.waitForFinished(120000);
        // All of each channel is read only after the process ends. A command that writes nothing
        // to a channel yields an empty string for it.
        return {p.exitCode(), p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }

    // Reads a file whole, as bytes. A missing file gives an empty string, because the failed
    // stream yields an empty iterator range. Tests use it to compare a file before and after a
    // command byte for byte.
    static std::string contenuto(const std::string& percorso) {
        std::ifstream f(percorso, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    // Makes the default Bunch labelled Casa with 1 pass and 8192 of memory for the key derivation,
    // which keeps every test fast. ParametriDellaDerivazione shows that such a setting only draws
    // a warning. An ASSERT failure here records the error and returns from this helper only.
    void creaBunch() {
        const Esito e =
            esegui({"crea", bunch(), "--etichetta", "Casa", "--kdf-ops", "1", "--kdf-mem", "8192"});
        ASSERT_EQ(e.stato, 0) << e.err;
    }
};

// A table of commands on one Bunch, run in order. Some steps depend on earlier ones: the second
// «elimina 1» fails because the first one already deleted login 1.
TEST_F(Cli, ComandiDaCapoAFondo) {
    creaBunch();
    // Steps on one Bunch, each seeing what the earlier ones left.
    struct Passo {
        std::vector<std::string> argomenti;
        // Expected exit code. The table uses 0 for success, 1 for a refusal of the request and 2
        // for a wrong command line.
        int stato;
        std::string out;  // expected inside standard output
        std::string err;  // expected inside standard error
    };
    const std::string f = bunch();
    // Adding without --codice prints an assigned code, "1". --codice Banca clashes with the
    // existing «banca», so codes are expected to compare without regard to case. Secret values
    // show as dots unless revealed.
    const std::vector<Passo> passi = {
        {{"crea", f, "--kdf-ops", "1", "--kdf-mem", "8192"}, 1, "", "esiste già"},
        {{"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--elemento",
          "password=1234", "--segreto", "password", "--elemento", "utente=mario"},
         0,
         "banca\n",
         ""},
        {{"aggiungi", f, "--descrizione", "Posta", "--note", "ufficio"}, 0, "1\n", ""},
        {{"aggiungi", f, "--descrizione", "Altra", "--codice", "Banca"},
         1,
         "",
         "Il codice «banca» esiste già in questo Bunch."},
        {{"aggiungi", f, "--descrizione", "Strana", "--codice", "a?b"},
         1,
         "",
         "«Strana»: Codice non valido"},
        {{"elenca", f}, 0, "banca\tBanca\n", ""},
        {{"mostra", f, "banca"}, 0, "password: ••••••", ""},
        {{"sostituisci", f, "banca", "password", "--valore", "5678"}, 0, "banca\n", ""},
        {{"sostituisci", f, "banca", "pin", "--valore", "1"}, 1, "", "Elemento inesistente."},
        {{"versioni", f, "banca"}, 0, "(corrente)", ""},
        {{"mappa", f}, 0, "\tquesto dispositivo\n  casa.tovrin\tok\t1 dispositivo\n", ""},
        {{"mostra", f, "nessuno"}, 1, "", "Login inesistente."},
        {{"mostra", f, "a?b"}, 1, "", "Login inesistente."},
        {{"elimina", f, "1"}, 0, "", ""},
        {{"elimina", f, "1"}, 1, "", "Login inesistente."},
        {{"elenca", f, "--eliminati"}, 0, "1\tPosta\t(eliminato)\n", ""},
        {{"elenca", dir() + "/manca.tovrin"}, 1, "", "File non trovato"},
        {{"elenca", "Sconosciuto"}, 1, "", "Bunch sconosciuto su questo dispositivo."},
        // Wrong use of the command line.
        {{"boh"}, 2, "", "Comando sconosciuto: boh"},
        {{"elenca"}, 2, "", "Argomenti sbagliati per elenca."},
        {{"elenca", f, "--rivela"}, 2, "", "Opzione sconosciuta: --rivela."},
        {{"elenca", f, "--password", "x"}, 2, "", "La password non si passa come argomento"},
        {{"aggiungi", f, "--codice", "x"}, 2, "", "Manca --descrizione."},
        {{"aggiungi", f, "--descrizione", "X", "--elemento", "=senza-etichetta"},
         2,
         "",
         "ETICHETTA=VALORE"},
        {{"aggiungi", f, "--descrizione", "X", "--elemento", "pin=1", "--segreto", "PIN",
          "--chiaro", "pin"},
         2,
         "",
         "«pin» non può essere sia segreto sia in chiaro."},
        {{"aggiungi", f, "--descrizione", "X", "--elemento", "password=x", "--segreto", "pasword"},
         2,
         "",
         "--segreto pasword: nessun --elemento con questa etichetta."},
        {{"sostituisci", f, "banca", "password", "--valore", "1", "--genera"}, 2, "", "--genera"},
        {{"crea", dir() + "/altro.tovrin", "--kdf-ops", "tre"}, 2, "", "--kdf-ops"},
        {{"elenca", ""}, 2, "", "Percorso vuoto."},
    };
    // Joins the arguments with spaces so that a failed expectation names the step it came from.
    for (const auto& passo : passi) {
        std::string riga;
        for (const auto& a : passo.argomenti)
            riga += a + " ";
        SCOPED_TRACE(riga);
        const Esito e = esegui(passo.argomenti);
        EXPECT_EQ(e.stato, passo.stato) << e.err;
        // HasSubstr with an empty string matches any text, so an empty expected field leaves that
        // channel unchecked.
        EXPECT_THAT(e.out, HasSubstr(passo.out));
        EXPECT_THAT(e.err, HasSubstr(passo.err));
    }
}

// Checks the --json output of elenca, mostra and versioni: the field order, and which values are
// hidden or revealed.
TEST_F(Cli, UscitaJson) {
    creaBunch();
    const std::string f = bunch();
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--utente",
                      "mario", "--elemento", "password=1234", "--segreto", "password", "--elemento",
                      "cliente=77", "--chiaro", "cliente"})
                  .stato,
              0);
    // Json is nlohmann's ordered_json, which keeps keys in the order the program wrote them. The
    // ElementsAre check on field names below depends on that.
    const Json lista = Json::parse(esegui({"elenca", f, "--json"}).out);
    ASSERT_EQ(lista.size(), 1u);
    std::vector<std::string> campi;
    for (const auto& [k, v] : lista[0].items())
        campi.push_back(k);
    // Exact list and order of the top-level fields of one row. A new, missing or reordered field
    // fails the test.
    EXPECT_THAT(campi, ::testing::ElementsAre("rec", "codice", "descrizione", "testata", "versione",
                                              "hlc", "eliminato", "conflitti", "codiceDoppio"));
    EXPECT_EQ(lista[0]["codice"], "banca");
    EXPECT_EQ(lista[0]["testata"]["attr"]["utente"]["v"], "mario");

    // Runs mostra --json, adding --rivela when asked. It checks that the login's rec matches
    // elenca's, and maps each item's label to its value as given.
    const auto valori = [&](bool rivela) {
        std::vector<std::string> args = {"mostra", f, "banca", "--json"};
        if (rivela) args.push_back("--rivela");
        const Json login = Json::parse(esegui(args).out);
        EXPECT_EQ(login["rec"], lista[0]["rec"]);
        std::map<std::string, Json> v;
        for (const auto& e : login["corpo"]["elementi"])
            v[e["etichetta"]] = e["valore"];
        return v;
    };
    // Without --rivela the secret «password» comes back as JSON null while the clear «cliente»
    // keeps "77". With --rivela both values are present.
    EXPECT_EQ(valori(false),
              (std::map<std::string, Json>{{"password", nullptr}, {"cliente", "77"}}));
    EXPECT_EQ(valori(true), (std::map<std::string, Json>{{"password", "1234"}, {"cliente", "77"}}));

    // --genera replaces the value with a generated one. versioni then lists two versions, newest
    // first, the first marked corrente.
    ASSERT_EQ(esegui({"sostituisci", f, "banca", "password", "--genera"}).stato, 0);
    const Json versioni = Json::parse(esegui({"versioni", f, "banca", "--json"}).out);
    ASSERT_EQ(versioni.size(), 2u);
    EXPECT_EQ(versioni[0]["corrente"], true);
    EXPECT_EQ(versioni[1]["inConflitto"], false);
    const Json login = Json::parse(esegui({"mostra", f, "banca", "--json", "--rivela"}).out);
    int inUso = 0;
    // The replaced value stays in the login with an obsoletoDal field, so only items without it
    // are counted. Exactly one password is expected to be in use.
    for (const auto& e : login["corpo"]["elementi"]) {
        if (e["etichetta"] == "password" && !e.contains("obsoletoDal")) {
            ++inUso;
            // 20 characters, the same default length the Genera test expects from the genera
            // command.
            EXPECT_EQ(e["valore"].get<std::string>().size(), 20u);
        }
    }
    EXPECT_EQ(inUso, 1);
}

// Refusals leave the file as it was: a wrong password, a truncated file read on another device,
// and a file that is not a Bunch.
TEST_F(Cli, RifiutiCheNonToccanoIlFile) {
    creaBunch();
    const std::string f = bunch();
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca"}).stato, 0);
    const std::string prima = contenuto(f);

    // Wrong password: exit 1, and the file is still byte-for-byte the snapshot taken before.
    const Esito sbagliata = esegui({"aggiungi", f, "--descrizione", "Posta"}, "Sbagliata-42-xx!");
    EXPECT_EQ(sbagliata.stato, 1);
    EXPECT_THAT(sbagliata.err, HasSubstr("Password sbagliata."));
    EXPECT_TRUE(contenuto(f) == prima);

    // A cut file, on a device that has not seen this Bunch: what is whole still reads, and
    // reading it changes nothing.
    const std::string tagliato = dir() + "/tagliato.tovrin";
    // Drops the last 7 bytes, leaving a file whose tail is cut short.
    const std::string resto = prima.substr(0, prima.size() - 7);
    std::ofstream(tagliato, std::ios::binary) << resto;
    // Read with the data folder "altro-dispositivo", which has no record of this Bunch. The run is
    // expected to succeed and leave the cut file exactly as written.
    const Esito lettura = esegui({"elenca", tagliato}, kPassword, "altro-dispositivo");
    EXPECT_EQ(lettura.stato, 0) << lettura.err;
    EXPECT_TRUE(contenuto(tagliato) == resto);

    const std::string testo = dir() + "/note.txt";
    std::ofstream(testo) << "non sono un Bunch\n";
    // A plain text file is refused with its own message and exit 1, and its content stays the
    // same.
    const Esito nonBunch = esegui({"elenca", testo});
    EXPECT_EQ(nonBunch.stato, 1);
    EXPECT_THAT(nonBunch.err, HasSubstr("Non è un file di un Bunch tovrin"));
    EXPECT_EQ(contenuto(testo), "non sono un Bunch\n");
}

// The password read from a file given by --password-file, with TOVRIN_PASSWORD unset, then the
// same from a named pipe.
TEST_F(Cli, PasswordDaFileESenzaPassword) {
    creaBunch();
    const std::string file = dir() + "/pw";
    // Written with a trailing newline and still accepted, so the line ending is not taken as part
    // of the password.
    std::ofstream(file) << kPassword << "\n";
    const Esito e = esegui({"elenca", bunch(), "--password-file", file}, std::nullopt);
    EXPECT_EQ(e.stato, 0) << e.err;
    // std::ofstream truncates, so the file now holds only the wrong password, and the command
    // exits 1.
    std::ofstream(file) << "Sbagliata-42-xx!";
    EXPECT_EQ(esegui({"elenca", bunch(), "--password-file", file}, std::nullopt).stato, 1);

    // Readable by others: the user hears of it; the user's own file goes without a word.
    std::ofstream(file) << kPassword;
    const std::string avviso = "è leggibile da altri utenti; rendilo solo tuo (chmod 600).";
    // 0640 is readable by the group and 0604 by everyone, and both must draw the warning. 0600
    // must not. Each pair is the mode and whether the warning is expected.
    for (const auto& [modo, avvisato] : {std::pair{0640, true}, {0604, true}, {0600, false}}) {
        ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(modo)), 0);
        const Esito letto = esegui({"elenca", bunch(), "--password-file", file}, std::nullopt);
        EXPECT_EQ(letto.stato, 0) << letto.err;
        EXPECT_EQ(letto.err.find(avviso) != std::string::npos, avvisato) << modo;
    }

    // From a pipe, whose size is not known before it is read to its end.
    const std::string tubo = dir() + "/tubo";
    // Created 0600 so that the pipe itself draws no permission warning.
    ASSERT_EQ(::mkfifo(tubo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread and is joined only after the program has read it.
    std::thread scrittore([&] { std::ofstream(tubo) << kPassword << "\n"; });
    const Esito daTubo = esegui({"elenca", bunch(), "--password-file", tubo}, std::nullopt);
    // The writer can finish only once the program has opened the pipe, so this join also waits for
    // that.
    scrittore.join();
    EXPECT_EQ(daTubo.stato, 0) << daTubo.err;
}

// The command line on a terminal of its own, as a person types at it.
class Terminale {
  public:
    // Starts the program as the child of forkpty, with the pseudo-terminal's slave side as its
    // controlling terminal and master_ as the test's end. The child gets only the listed
    // environment: TOVRIN_DATI, a fixed PATH and the Italian locale, plus any extra entries given.
    // If execve fails the child exits with 127.
    Terminale(std::vector<std::string> argomenti, const std::string& dati,
              std::vector<std::string> ambiente = {}) {
        // Everything exec needs is made before the fork: the child only calls exec.
        argomenti.insert(argomenti.begin(), TOVRIN_CLI);
        // Here dati is a full path, unlike esegui's folder name that gets joined to dir().
        ambiente.push_back("TOVRIN_DATI=" + dati);
        ambiente.push_back("PATH=/usr/bin:/bin");
        ambiente.push_back("LC_ALL=it_IT.UTF-8");
        std::vector<char*> argv, envp;
        // argv and envp point into the strings of the two vectors taken by value, which stay alive
        // until after the fork. The child execs at once, so the pointers stay valid for execve.
        for (auto& a : argomenti)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : ambiente)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // forkpty returns 0 in the child, the child's pid in the parent and -1 on failure. On
        // failure figlio_ stays at or below zero and avviato() reports false.
        figlio_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (figlio_ == 0) {
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    // A child that was never waited for is killed with SIGKILL and then reaped, so no process
    // outlives the test. The master side is closed afterwards.
    ~Terminale() {
        if (figlio_ > 0 && !finito_) ::kill(figlio_, SIGKILL), attendi();
        if (master_ >= 0) ::close(master_);
    }
    bool avviato() const { return figlio_ > 0; }
    pid_t pid() const { return figlio_; }
    // Reads what the program writes until `atteso` shows up (or 60 s pass).
    bool aspettaTesto(const std::string& atteso) {
        // Up to 600 rounds of a 100 ms poll, which makes the 60 s. Text builds up in visto_ across
        // calls, so a later call also matches text that arrived during an earlier one.
        for (int giri = 0; giri < 600 && visto_.find(atteso) == std::string::npos; ++giri) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            // A read of 0 or an error, such as after the child has closed its side of the
            // terminal, ends the wait early. The final search still decides the result.
            if (n <= 0) break;
            visto_.append(buf, static_cast<std::size_t>(n));
        }
        return visto_.find(atteso) != std::string::npos;
    }
    // Bytes written to the master reach the program as typed input. "\x03" is turned by the
    // terminal into SIGINT for the program, as the Ctrl-C case expects.
    void scrivi(const std::string& testo) {
        ASSERT_EQ(::write(master_, testo.data(), testo.size()), static_cast<ssize_t>(testo.size()));
    }
    // Reads the terminal modes through the master and reports whether ECHO is on. This is how the
    // tests see the program turning echo off for a prompt and back on afterwards.
    bool eco() const {
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Blocks until the child ends and returns the raw wait status, which callers decode with
    // WIFEXITED or WIFSIGNALED. It sets finito_ so the destructor does not kill a child already
    // reaped.
    int attendi() {
        int stato = 0;
        ::waitpid(figlio_, &stato, 0);
        finito_ = true;
        return stato;
    }

  private:
    // -1 until forkpty succeeds, then the child's pid.
    pid_t figlio_ = -1;
    int master_ = -1;
    bool finito_ = false;
    // Everything read from the terminal so far. It is never cleared, so searches run over the
    // whole session.
    std::string visto_;
};

// Password prompt on a real terminal: echo is off while typing and on again afterwards, both on
// normal exit and after Ctrl-C. An overlong password is refused.
TEST_F(Cli, PasswordDalTerminaleSenzaEco) {
    creaBunch();
    {
        Terminale t({"elenca", bunch()}, dir() + "/dati");
        ASSERT_TRUE(t.avviato());
        ASSERT_TRUE(t.aspettaTesto("Password: "));
        // While the prompt waits, echo must be off on the shared terminal.
        EXPECT_FALSE(t.eco());
        t.scrivi(kPassword + "\n");
        const int stato = t.attendi();
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
        // After a normal exit the program must have put echo back.
        EXPECT_TRUE(t.eco());
    }
    {
        // Ctrl-C at the prompt ends the program and gives the terminal its echo back.
        Terminale t({"elenca", bunch()}, dir() + "/dati");
        ASSERT_TRUE(t.aspettaTesto("Password: "));
        // Ctrl-C at the prompt: the child is expected to die by SIGINT rather than exit, yet echo
        // must still be restored.
        t.scrivi("\x03");
        const int stato = t.attendi();
        EXPECT_TRUE(WIFSIGNALED(stato) && WTERMSIG(stato) == SIGINT) << stato;
        EXPECT_TRUE(t.eco());
    }
    {
        // Longer than the program keeps: refused rather than cut.
        Terminale t({"elenca", bunch()}, dir() + "/dati");
        ASSERT_TRUE(t.aspettaTesto("Password: "));
        // 5000 characters and a newline. The program must say the password is too long and exit 1.
        t.scrivi(std::string(5000, 'x') + "\n");
        EXPECT_TRUE(t.aspettaTesto("Password troppo lunga"));
        const int stato = t.attendi();
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 1) << stato;
    }
}

// The values of a login as `mostra --json --rivela` gives them: label → {value, secret}.
std::map<std::string, std::pair<std::string, bool>> valoriDi(const std::string& json) {
    // Items that carry obsoletoDal are skipped, so the map holds only values in use. segreto
    // defaults to false when the field is absent. If a label repeats, the later item wins.
    std::map<std::string, std::pair<std::string, bool>> v;
    const Json login = Json::parse(json);
    for (const auto& e : login["corpo"]["elementi"]) {
        // A replaced value stays in the login as obsolete, and the expected maps in the tests
        // describe only current values.
        if (e.contains("obsoletoDal")) continue;
        v[e["etichetta"]] = {e["valore"].get<std::string>(), e.value("segreto", false)};
    }
    return v;
}

// Values reach the program outside its arguments, each item's flag follows its label unless
// named, and a secret given in the arguments is warned about.
TEST_F(Cli, SegretiFuoriDagliArgomenti) {
    // How values reach the program: from standard input, from a file or pipe given by
    // --valore-file, or from the arguments with a warning. Also checks which items end up secret.
    creaBunch();
    const std::string f = bunch();
    const std::string avviso = "è negli argomenti, visibile nell'elenco dei processi";
    struct Caso {
        std::vector<std::string> argomenti;
        std::optional<std::string> ingresso;
        int stato;
        std::string err;
        std::map<std::string, std::pair<std::string, bool>> valori;  // of login "l"
    };
    // First case: each --elemento without "=value" takes one line of standard input, in order.
    // «password» gets "s3greto!", with the \r\n stripped, and «pin» gets "1234". «cliente» and
    // «password» and «pin» are secret by their labels, «utente» is clear, and only «cliente»,
    // given in the arguments, draws the warning.
    const std::vector<Caso> casi = {
        // One line of standard input per item asked, in order; flags by the import rule.
        {{"aggiungi", f, "--descrizione", "L", "--codice", "l", "--elemento", "password",
          "--elemento", "utente=mario", "--elemento", "pin", "--elemento", "cliente=77"},
         "s3greto!\r\n1234\n",
         0,
         "il valore segreto di «cliente» " + avviso,
         {{"password", {"s3greto!", true}},
          {"utente", {"mario", false}},
          {"pin", {"1234", true}},
          {"cliente", {"77", true}}}},
        {{"sostituisci", f, "l", "password", "--valore-file", "-"},
         "dal-tubo\n",
         0,
         "",
         {{"password", {"dal-tubo", true}},
          {"utente", {"mario", false}},
          {"pin", {"1234", true}},
          {"cliente", {"77", true}}}},
        {{"sostituisci", f, "l", "pin", "--valore", "9999"},
         std::nullopt,
         0,
         "Attenzione: il valore segreto di «pin» " + avviso,
         {{"password", {"dal-tubo", true}},
          {"utente", {"mario", false}},
          {"pin", {"9999", true}},
          {"cliente", {"77", true}}}},
        // Refusals.
        {{"sostituisci", f, "l", "pin"}, std::nullopt, 2, "Serve il nuovo valore", {}},
        {{"sostituisci", f, "l", "pin", "--valore-file", "-", "--genera"},
         "x\n",
         2,
         "Serve uno solo fra --valore-file, --genera e --valore.",
         {}},
        {{"aggiungi", f, "--descrizione", "M", "--elemento", "password"},
         "",
         1,
         "Manca il valore di «password»: lo standard input è finito.",
         {}},
        {{"aggiungi", f, "--descrizione", "M", "--elemento", "pin", "--chiaro", "segreto"},
         "",
         2,
         "--chiaro segreto: nessun --elemento con questa etichetta.",
         {}},
    };
    for (const auto& c : casi) {
        std::string riga;
        for (const auto& a : c.argomenti)
            riga += a + " ";
        SCOPED_TRACE(riga);
        const Esito e = esegui(c.argomenti, kPassword, "dati", c.ingresso);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_THAT(e.err, HasSubstr(c.err));
        // An empty expected message means standard error must be wholly empty, which is stricter
        // than the HasSubstr above.
        if (c.err.empty()) {
            EXPECT_EQ(e.err, "");
        }
        // Refusal cases leave valori empty, and login «l» is then not read back.
        if (!c.valori.empty()) {
            EXPECT_EQ(valoriDi(esegui({"mostra", f, "l", "--json", "--rivela"}).out), c.valori);
        }
    }

    // --segreto and --chiaro name the flag; a secret in the arguments is warned about, a clear
    // value is not.
    const Esito nominati = esegui({"aggiungi", f, "--descrizione", "N", "--codice", "n",
                                   "--elemento", "note=x", "--chiaro", "note", "--elemento",
                                   "url=y", "--segreto", "URL", "--elemento", "password=z"});
    // --chiaro keeps «note» clear and draws no warning. --segreto URL matches the label «url»
    // despite the case. «password» is secret by its label alone.
    EXPECT_EQ(nominati.stato, 0) << nominati.err;
    EXPECT_THAT(nominati.err, HasSubstr("il valore segreto di «url» " + avviso));
    EXPECT_THAT(nominati.err, HasSubstr("il valore segreto di «password» " + avviso));
    EXPECT_THAT(nominati.err, ::testing::Not(HasSubstr("«note»")));
    EXPECT_EQ(valoriDi(esegui({"mostra", f, "n", "--json", "--rivela"}).out),
              (std::map<std::string, std::pair<std::string, bool>>{
                  {"note", {"x", false}}, {"url", {"y", true}}, {"password", {"z", true}}}));

    // A value file: one line ending goes; one readable by others is the user's to know of.
    const std::string file = dir() + "/valore";
    // The value file ends with one newline, which must not reach the value. Mode 0644 makes it
    // readable by others, which must draw the warning.
    std::ofstream(file) << "dal-file\n";
    ::chmod(file.c_str(), 0644);
    const Esito daFile = esegui({"sostituisci", f, "n", "password", "--valore-file", file});
    EXPECT_EQ(daFile.stato, 0) << daFile.err;
    EXPECT_THAT(daFile.err, HasSubstr("è leggibile da altri utenti"));
    EXPECT_EQ(valoriDi(esegui({"mostra", f, "n", "--json", "--rivela"}).out)["password"].first,
              "dal-file");
}

// A person at a terminal: the values asked without echo, and while the program waits, nothing
// secret in its arguments or its environment, and no core file it could leave.
TEST_F(Cli, ValoriChiestiAlTerminale) {
    creaBunch();
    const std::string f = bunch();
    // Reads /proc/<pid>/<cosa> and turns the NUL separators into spaces, so environ and cmdline
    // can be searched as plain text.
    const auto leggibile = [](pid_t pid, const char* cosa) {
        std::string t = contenuto("/proc/" + std::to_string(pid) + "/" + cosa);
        std::replace(t.begin(), t.end(), '\0', ' ');
        return t;
    };
    {
        // The Bunch password comes in through the environment here, so the only prompt is for the
        // item's value.
        Terminale t(
            {"aggiungi", f, "--descrizione", "T", "--codice", "t", "--elemento", "password"},
            dir() + "/dati", {"TOVRIN_PASSWORD=" + kPassword});
        ASSERT_TRUE(t.avviato());
        ASSERT_TRUE(t.aspettaTesto("Valore di «password»: "));
        EXPECT_FALSE(t.eco());
        if (::geteuid() == 0) {  // no one else may read a process that allows no core file
            // While the program waits at the prompt, its environment still has TOVRIN_DATI but no
            // longer holds the Bunch password it was started with.
            const std::string ambiente = leggibile(t.pid(), "environ");
            EXPECT_THAT(ambiente, HasSubstr("TOVRIN_DATI="));
            EXPECT_THAT(ambiente, ::testing::Not(HasSubstr(kPassword)));
            EXPECT_THAT(leggibile(t.pid(), "cmdline"), HasSubstr("aggiungi"));
            // Both the soft and the hard core file size limits must read 0.
            EXPECT_THAT(leggibile(t.pid(), "limits"),
                        ::testing::ContainsRegex("Max core file size +0 +0"));
        }
        t.scrivi("Valore-Mai-Visto-77\n");
        const int stato = t.attendi();
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    }
    {
        // sostituisci without a value prompts the same way, and the final check shows the second
        // typed value replaced the first.
        Terminale t({"sostituisci", f, "t", "password"}, dir() + "/dati",
                    {"TOVRIN_PASSWORD=" + kPassword});
        ASSERT_TRUE(t.aspettaTesto("Valore di «password»: "));
        t.scrivi("Secondo-Valore\n");
        const int stato = t.attendi();
        EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << stato;
    }
    EXPECT_EQ(valoriDi(esegui({"mostra", f, "t", "--json", "--rivela"}).out),
              (std::map<std::string, std::pair<std::string, bool>>{
                  {"password", {"Secondo-Valore", true}}}));
}

// What files hold reaches the terminal with its control characters escaped; --json stays JSON.
TEST_F(Cli, CaratteriDiControlloDaiFile) {
    // A terminal escape sequence, from ESC to BEL, put into the Bunch's label. None of it may
    // reach the terminal unescaped.
    const std::string appunti = "\x1b]52;c;cHduZWQ=\x07";
    const Esito creato = esegui(
        {"crea", bunch(), "--etichetta", "Casa" + appunti, "--kdf-ops", "1", "--kdf-mem", "8192"});
    ASSERT_EQ(creato.stato, 0) << creato.err;
    const std::string f = bunch();
    // The description carries ESC [2J and the two bytes C2 9B (the UTF-8 form of U+009B), the
    // label ends in DEL (0x7F), and the value holds a newline.
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca\x1b[2J\xc2\x9b", "--codice", "b",
                      "--elemento", "nota\x7f=riga\nriga", "--chiaro", "nota\x7f"})
                  .stato,
              0);
    // Covers a row list, a login's items, the list of Bunches with their labels, and an error
    // message that quotes a code typed by the user.
    const std::vector<std::vector<std::string>> comandi = {
        {"elenca", f}, {"mostra", f, "b"}, {"bunch"}, {"mostra", f, "nessuno\x1b[2J"}};
    for (const auto& c : comandi) {
        SCOPED_TRACE(c[0]);
        const Esito e = esegui(c);
        // Neither channel may carry a raw ESC, DEL or U+009B from any of these commands.
        for (const std::string& uscita : {e.out, e.err}) {
            EXPECT_EQ(uscita.find('\x1b'), std::string::npos) << uscita;
            EXPECT_EQ(uscita.find('\x7f'), std::string::npos) << uscita;
            EXPECT_EQ(uscita.find("\xc2\x9b"), std::string::npos) << uscita;
        }
    }
    EXPECT_THAT(esegui({"elenca", f}).out, HasSubstr("b\tBanca\\x1B[2J\\u009B\n"));
    EXPECT_THAT(esegui({"mostra", f, "b"}).out, HasSubstr("nota\\x7F: riga\\x0Ariga\n"));
    EXPECT_THAT(esegui({"bunch"}).out, HasSubstr("Casa\\x1B]52;c;cHduZWQ=\\x07\n"));
    // The --json output keeps the exact bytes stored, so the parsed description equals the raw
    // string.
    const Json lista = Json::parse(esegui({"elenca", f, "--json"}).out);
    EXPECT_EQ(lista[0]["descrizione"], "Banca\x1b[2J\xc2\x9b");
}

// Files made to hurt: each is refused with its own message before it can take the stack or
// the memory, and what the message quotes from the file reaches the terminal escaped.
TEST_F(Cli, FileOstili) {
    // Builds a Bunch-style container whose only entry, tovrin.json, holds the given text, writes
    // it under dir() and returns its path.
    const auto fileCon = [&](const std::string& nome, const std::string& testata) {
        const std::string percorso = dir() + "/" + nome;
        const tovrin::Byte dati(testata.begin(), testata.end());
        // tovrin::scriviFile receives a list of name and bytes pairs and returns the container's
        // bytes.
        const tovrin::Byte file = tovrin::scriviFile({{"tovrin.json", dati}});
        std::ofstream(percorso, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        return percorso;
    };
    const std::string enorme = dir() + "/enorme.tovrin";
    std::ofstream(enorme) << "TOVRIN-F1\n";
    // 3 << 30 is 3 GiB, past the 1 GiB limit the expected message names. Only the first line holds
    // real bytes.
    std::filesystem::resize_file(enorme, std::uintmax_t{3} << 30);  // sparse: no disk taken
    struct Caso {
        std::string file;
        std::string err;
    };
    const std::vector<Caso> casi = {
        {fileCon("profonda.tovrin", std::string(100000, '[') + std::string(100000, ']')),
         "Il file tovrin.json non è leggibile."},
        {fileCon(
             "oggetti.tovrin", "{\"formato\":\"tovrin/1\",\"x\":" +
                                   [] {
                                       // Builds 100000 nested objects, each {"a": wrapped around
                                       // the next, closed by 100000 braces, and nests that inside
                                       // a header that has a formato field.
                                       std::string t;
                                       for (int i = 0; i < 100000; ++i)
                                           t += "{\"a\":";
                                       return t + "1" + std::string(100000, '}');
                                   }() +
                                   "}"),
         "Il file tovrin.json non è leggibile."},
        {fileCon("formato.tovrin", R"({"formato":"\u001b]52;c;eA==\u0007"})"),
         "Formato non riconosciuto: \\x1B]52;c;eA==\\x07."},
        {enorme, "è più grande di 1 GiB"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.file);
        const Esito e = esegui({"elenca", c.file});
        EXPECT_EQ(e.stato, 1) << e.err;
        EXPECT_THAT(e.err, HasSubstr(c.err));
        // Whatever the case, no raw ESC may reach standard error.
        EXPECT_EQ(e.err.find('\x1b'), std::string::npos);
    }
}

// Parameters of the key derivation: below the default a Bunch is made with a warning; one
// whose header asks for an unusually costly derivation opens only with --kdf-alto.
TEST_F(Cli, ParametriDellaDerivazione) {
    // Key derivation settings: a warning when they are below the default, and a costly header
    // refused unless --kdf-alto is given.
    const std::string leggera = "Attenzione: derivazione della chiave più leggera del predefinito";
    struct Caso {
        std::vector<std::string> kdf;
        bool avviso;
    };
    // 1 pass with 8192, 2 passes with the default memory, and 3 passes with 134217728 (128 MiB).
    // Only the last draws no warning, so it is not lighter than the default.
    const std::vector<Caso> casi = {
        {{"--kdf-ops", "1", "--kdf-mem", "8192"}, true},
        {{"--kdf-ops", "2"}, true},
        {{"--kdf-ops", "3", "--kdf-mem", "134217728"}, false},
    };
    for (std::size_t i = 0; i < casi.size(); ++i) {
        std::vector<std::string> args = {"crea", dir() + "/k" + std::to_string(i) + ".tovrin"};
        args.insert(args.end(), casi[i].kdf.begin(), casi[i].kdf.end());
        const Esito e = esegui(args);
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_EQ(e.err.find(leggera) != std::string::npos, casi[i].avviso) << i << e.err;
    }

    // 13 passes over 8 KiB: above what may be derived unasked, yet cheap here.
    const std::string costoso = dir() + "/costoso.tovrin";
    // Made with 13 passes over 8192 bytes. The refusal reports the memory as 8 KiB.
    ASSERT_EQ(esegui({"crea", costoso, "--kdf-ops", "13", "--kdf-mem", "8192"}).stato, 0);
    const Esito rifiutato = esegui({"elenca", costoso});
    EXPECT_EQ(rifiutato.stato, 1);
    EXPECT_THAT(rifiutato.err, HasSubstr("insolitamente costosa (13 passaggi, 8 KiB)"));
    EXPECT_THAT(rifiutato.err, HasSubstr("usa --kdf-alto"));
    // The same file opens once --kdf-alto allows the costly derivation.
    const Esito aperto = esegui({"elenca", costoso, "--kdf-alto"});
    EXPECT_EQ(aperto.stato, 0) << aperto.err;
}

// The replicas of one Bunch kept in line from the command line: a sister replica, saves that
// reach every replica, one that goes missing and catches up, and the operations on records.
TEST_F(Cli, Repliche) {
    // Replicas of one Bunch: creating a sister, saves that reach both, a sister that goes missing
    // and catches up, the record operations, and refusals.
    creaBunch();
    const std::string f = bunch();
    const std::string g = dir() + "/sorella.tovrin";
    // Runs bunch --json, checks every Bunch is labelled Casa, and indexes each copy by its «rif».
    // For file replicas that is the path, as the lookups by f and g show. Each call is a fresh run
    // of the program.
    const auto copie = [&] {
        const Json lista = Json::parse(esegui({"bunch", "--json"}).out);
        std::map<std::string, Json> perPercorso;
        for (const auto& v : lista) {
            EXPECT_EQ(v["etichetta"], "Casa");
            for (const auto& c : v["copie"])
                perPercorso[c["rif"]] = c;
        }
        return perPercorso;
    };
    // In a sincronizza --json result, returns the state of the first Bunch's copy whose
    // description is the path, or "assente" when none matches.
    const auto esito = [](const Json& sincronizzazione, const std::string& percorso) {
        for (const auto& c : sincronizzazione[0]["copie"]) {
            if (c["descrizione"] == percorso) return c["stato"].get<std::string>();
        }
        return std::string("assente");
    };

    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca", "--codice", "banca"}).stato, 0);
    // replica crea writes a sister next to the first file, reports it aligned, and the sister
    // already holds the earlier login.
    const Esito sorella = esegui({"replica", "crea", "Casa", g});
    ASSERT_EQ(sorella.stato, 0) << sorella.err;
    EXPECT_THAT(sorella.out, HasSubstr(g + "\tallineata"));
    EXPECT_THAT(esegui({"elenca", g}).out, HasSubstr("banca\tBanca"));

    // A save reaches both replicas before the command ends.
    ASSERT_EQ(esegui({"aggiungi", "Casa", "--descrizione", "Posta", "--codice", "posta"}).stato, 0);
    // The save was addressed by the label Casa. Afterwards neither copy is marked daAllineare,
    // since the save reached both.
    EXPECT_EQ(copie().size(), 2u);
    EXPECT_EQ(copie()[g]["daAllineare"], false);
    EXPECT_EQ(copie()[f]["daAllineare"], false);

    // The sister goes missing: the save waits for it, and it catches up once back.
    std::filesystem::rename(g, g + ".via");
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Treno", "--codice", "treno"}).stato, 0);
    // The save succeeded on the first file, and the sister is marked as waiting for alignment.
    EXPECT_EQ(copie()[g]["daAllineare"], true);
    const Esito assente = esegui({"sincronizza", "Casa", "--json"});
    EXPECT_EQ(assente.stato, 1);
    EXPECT_EQ(esito(Json::parse(assente.out), g), "irraggiungibile");
    std::filesystem::rename(g + ".via", g);
    // With no Bunch named and no password at all, sincronizza aligns every Bunch, and the sister
    // reports allineata again.
    const Esito tornata = esegui({"sincronizza", "--json"}, std::nullopt);
    EXPECT_EQ(tornata.stato, 0) << tornata.err;
    EXPECT_EQ(esito(Json::parse(tornata.out), g), "allineata");
    EXPECT_EQ(copie()[g]["daAllineare"], false);
    // With the first file hidden, reading by label still finds «treno» through the sister.
    std::filesystem::rename(f, f + ".via");
    EXPECT_THAT(esegui({"elenca", "Casa"}).out, HasSubstr("treno\tTreno"));
    std::filesystem::rename(f + ".via", f);

    // The records: detached, attached again, taken off the list with the file left alone.
    const std::string id = copie()[g]["id"];
    // dissocia takes the path while riassocia takes the id saved earlier. rimuovi drops the record
    // but leaves the file on disk.
    EXPECT_EQ(esegui({"replica", "dissocia", "Casa", g}, std::nullopt).stato, 0);
    EXPECT_EQ(copie()[g]["dissociata"], true);
    EXPECT_EQ(esegui({"replica", "riassocia", "Casa", id}, std::nullopt).stato, 0);
    EXPECT_EQ(copie()[g]["dissociata"], false);
    // After rimuovi the copy is gone from the list, but the check below shows the file still
    // exists.
    EXPECT_EQ(esegui({"replica", "rimuovi", "Casa", g}, std::nullopt).stato, 0);
    EXPECT_FALSE(copie().contains(g));
    EXPECT_TRUE(std::filesystem::exists(g));

    // Refusals.
    const std::string altro = dir() + "/altro.tovrin";
    // A second Bunch labelled Altro, used as the target of the refusals and for the sync of all
    // Bunches.
    ASSERT_EQ(esegui({"crea", altro, "--etichetta", "Altro", "--kdf-ops", "1", "--kdf-mem", "8192"})
                  .stato,
              0);
    struct Rifiuto {
        std::vector<std::string> argomenti;
        int stato;
        std::string err;
    };
    // Every refusal runs without a password. An empty expected message, as for the missing folder,
    // accepts any message as long as the status matches.
    const std::vector<Rifiuto> rifiuti = {
        {{"replica", "aggiungi", "Casa", altro}, 1, "In questo luogo c'è già un altro Bunch."},
        {{"replica", "crea", "Casa", altro}, 1, "esiste già"},
        {{"replica", "crea", "Casa", dir() + "/manca/sorella.tovrin"}, 1, ""},
        {{"replica", "rimuovi", "Casa", dir() + "/nessuna.tovrin"}, 1, "Replica non trovata."},
        {{"replica", "boh", "Casa", g}, 2, "Azione sconosciuta per replica: boh."},
        {{"replica", "rimuovi", "Casa"}, 2, "Argomenti sbagliati per replica."},
        {{"trasferimento", "Casa", f}, 1, "esiste già"},
        {{"sincronizza", "Nessuno"}, 1, "Bunch sconosciuto su questo dispositivo."},
    };
    for (const auto& r : rifiuti) {
        SCOPED_TRACE(r.argomenti[0] + " " + r.argomenti[1]);
        const Esito e = esegui(r.argomenti, std::nullopt);
        EXPECT_EQ(e.stato, r.stato) << e.err;
        EXPECT_THAT(e.err, HasSubstr(r.err));
    }
    // Still exactly two Bunches known, Casa and Altro, so no refusal registered anything new.
    EXPECT_EQ(Json::parse(esegui({"bunch", "--json"}).out).size(), 2u);

    // A Bunch that cannot be aligned at all does not keep the others from their alignment.
    std::filesystem::rename(altro, altro + ".via");
    // With Altro's file hidden, the sync of every Bunch exits 1 yet still lists both.
    const Esito tutti = esegui({"sincronizza", "--json"}, std::nullopt);
    EXPECT_EQ(tutti.stato, 1);
    const Json lista = Json::parse(tutti.out);
    ASSERT_EQ(lista.size(), 2u);
    for (const auto& b : lista) {
        SCOPED_TRACE(b.dump());
        // Only Altro carries an error, and Casa's first file is still reported aligned.
        EXPECT_EQ(b.contains("errore"), b["etichetta"] == "Altro");
        if (b["etichetta"] == "Casa") {
            EXPECT_EQ(esito(Json::array({b}), f), "allineata");
        }
    }
}

// Two devices edit copies of one Bunch apart, then their copies meet: every change of both is
// there, and the login both changed shows its two versions in conflict.
TEST_F(Cli, DueDispositiviSenzaRete) {
    // Two devices edit their own copies apart, then meet. Every change of both must be present,
    // and the login both changed must hold a conflict.
    creaBunch();
    const std::string f = bunch();
    const std::string t = dir() + "/trasferito.tovrin";
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--elemento",
                      "password=1234", "--segreto", "password"})
                  .stato,
              0);
    // A transfer file is written at t without a password.
    const Esito trasferimento = esegui({"trasferimento", "Casa", t}, std::nullopt);
    ASSERT_EQ(trasferimento.stato, 0) << trasferimento.err;

    // The second device knows the Bunch only from the transfer file, and while it works the
    // first device's file is out of its reach.
    const std::string secondo = "secondo";
    // Hides the first device's file while the second device works, so the second device can reach
    // the Bunch only through t.
    std::filesystem::rename(f, f + ".via");
    const Esito aperto = esegui({"elenca", t}, kPassword, secondo);
    ASSERT_EQ(aperto.stato, 0) << aperto.err;
    EXPECT_THAT(aperto.out, HasSubstr("banca\tBanca"));
    ASSERT_EQ(
        esegui({"sostituisci", t, "banca", "password", "--valore", "2222"}, kPassword, secondo)
            .stato,
        0);
    // After opening t, the second device knows the Bunch by its label, Casa.
    ASSERT_EQ(
        esegui({"aggiungi", "Casa", "--descrizione", "Due", "--codice", "due"}, kPassword, secondo)
            .stato,
        0);
    // Swaps which file is reachable. The first device then changes the same password to a
    // different value and adds its own login.
    std::filesystem::rename(f + ".via", f);
    std::filesystem::rename(t, t + ".via");
    ASSERT_EQ(esegui({"sostituisci", f, "banca", "password", "--valore", "1111"}).stato, 0);
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Uno", "--codice", "uno"}).stato, 0);

    // The first device takes the second's file as a replica: both are aligned at once.
    std::filesystem::rename(t + ".via", t);
    // Adding the second device's file as a replica merges both histories.
    const Esito incontro = esegui({"replica", "aggiungi", "Casa", t}, std::nullopt);
    ASSERT_EQ(incontro.stato, 0) << incontro.err;
    // On each device, through its own file and data folder, «banca» shows 1 conflict while «due»
    // and «uno» show none.
    for (const auto& [bunchDa, dati] : {std::pair{f, std::string("dati")}, std::pair{t, secondo}}) {
        const Json lista = Json::parse(esegui({"elenca", bunchDa, "--json"}, kPassword, dati).out);
        std::map<std::string, int> conflitti;
        for (const auto& r : lista)
            conflitti[r["codice"]] = r["conflitti"];
        EXPECT_EQ(conflitti, (std::map<std::string, int>{{"banca", 1}, {"due", 0}, {"uno", 0}}))
            << dati;
    }
    // Counts the versions that are either in conflict or current. Two are expected: the two
    // competing password changes.
    const Json versioni = Json::parse(esegui({"versioni", f, "banca", "--json"}).out);
    int inConflitto = 0;
    for (const auto& v : versioni)
        inConflitto += v["inConflitto"].get<bool>() || v["corrente"].get<bool>() ? 1 : 0;
    EXPECT_EQ(inConflitto, 2);
}

// crea records the Bunch in the data folder's tovrin.db. --version output must begin with
// "tovrin-cli ", since rfind with position 0 tests only the start.
TEST_F(Cli, CreaRegistraIlBunch) {
    creaBunch();
    EXPECT_TRUE(std::filesystem::exists(dir() + "/dati/tovrin.db"));
    EXPECT_EQ(esegui({"--version"}).out.rfind("tovrin-cli ", 0), 0u);
    EXPECT_EQ(esegui({"--help"}).stato, 0);
}

// For each line of a text: its indentation, and where a second column starts (npos if none).
std::vector<std::pair<std::size_t, std::size_t>> formaDelTesto(const std::string& testo) {
    // Returns one pair per line: the indentation and the column where a second field starts. For "
    // crea FILE  Crea" that is (2, 13), because the double space at 11 is skipped to 13.
    std::vector<std::pair<std::size_t, std::size_t>> forma;
    std::istringstream righe(testo);
    for (std::string r; std::getline(righe, r);) {
        // find_first_not_of gives npos on an empty or all-space line. Capping it at the length
        // turns that into the line's length.
        const std::size_t rientro = std::min(r.find_first_not_of(' '), r.size());
        // A second column starts after the first run of two spaces following the indentation. A
        // single space between words does not count.
        const std::size_t spazi = r.find("  ", rientro);
        forma.emplace_back(rientro,
                           spazi == std::string::npos ? spazi : r.find_first_not_of(' ', spazi));
    }
    return forma;
}

// In English the program's own texts change; the engine's come as they are, in an English
// frame.
TEST_F(Cli, InInglese) {
    // English locale: the program's own texts change, while messages from the engine keep their
    // Italian words inside English framing.
    creaBunch();
    const std::string f = bunch();
    const std::string g = dir() + "/sorella.tovrin";
    ASSERT_EQ(esegui({"replica", "crea", "Casa", g}, std::nullopt).stato, 0);
    // Italian help, taken before the locale switch, is compared with the English help at the end.
    const std::string aiutoItaliano = esegui({"--help"}).out;
    locale = "en_GB.UTF-8";
    struct Caso {
        std::vector<std::string> argomenti;
        std::optional<std::string> password;
        int salvatiSenzaSorella;  // saves made while the sister is away, before the command
        // Expected exit code of the command under test.
        int stato;
        std::string out;  // expected inside standard output
        std::string err;  // all of standard error
    };
    // The wrong-password case expects an English "Error: " frame around the Italian engine text.
    // The two sync cases expect "1 block" and "2 blocks", with the plural chosen by the count.
    const std::vector<Caso> casi = {
        {{"--help"},
         std::nullopt,
         0,
         0,
         ": the command-line front end of tovrin.\n\nUsage: tovrin-cli COMMAND [ARGUMENTS]\n",
         ""},
        {{"elenca"}, kPassword, 0, 2, "", "Wrong arguments for elenca.\nSee tovrin-cli --help.\n"},
        {{"elenca", f}, "Sbagliata-42-xx!", 0, 1, "", "Error: Password sbagliata.\n"},
        {{"sincronizza", "Casa"}, std::nullopt, 1, 0, g + "\tallineata\t(1 block received)\n", ""},
        {{"sincronizza", "Casa"}, std::nullopt, 2, 0, g + "\tallineata\t(2 blocks received)\n", ""},
    };
    // Each case hides the sister, makes its saves without it, brings it back and then runs the
    // command. With zero saves the renames change nothing.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.argomenti[0] + " " + std::to_string(c.salvatiSenzaSorella));
        std::filesystem::rename(g, g + ".via");
        for (int i = 0; i < c.salvatiSenzaSorella; ++i)
            ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Via"}).stato, 0);
        std::filesystem::rename(g + ".via", g);
        const Esito e = esegui(c.argomenti, c.password);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_THAT(e.out, HasSubstr(c.out));
        // Standard error is compared whole, so an extra line in English or in Italian fails.
        EXPECT_EQ(e.err, c.err);
    }

    // The same lines in both languages, indented alike, the second column in one place.
    const std::string aiutoInglese = esegui({"--help"}).out;
    EXPECT_NE(aiutoInglese, aiutoItaliano);
    // Different words, yet every line has the same indentation and second-column start in both
    // languages.
    EXPECT_EQ(formaDelTesto(aiutoInglese), formaDelTesto(aiutoItaliano));
}

// What --json writes is read by programs: not a byte of it changes with the language, the
// engine's outcome texts included.
TEST_F(Cli, JsonUgualeInOgniLingua) {
    // The --json output of five commands must be byte-identical under the Italian and English
    // locales, with the same exit code.
    creaBunch();
    const std::string f = bunch();
    const std::string g = dir() + "/sorella.tovrin";
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--elemento",
                      "password=1234"})
                  .stato,
              0);
    ASSERT_EQ(esegui({"replica", "crea", "Casa", g}, std::nullopt).stato, 0);
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Posta", "--codice", "posta"}).stato, 0);
    ASSERT_EQ(esegui({"elimina", f, "posta"}).stato, 0);
    // The sister is hidden so that sincronizza has an unreachable copy to report.
    std::filesystem::rename(g, g + ".via");
    const std::vector<std::vector<std::string>> comandi = {
        {"elenca", f, "--json", "--eliminati"},
        {"mostra", f, "banca", "--json"},
        {"versioni", f, "banca", "--json"},
        {"bunch", "--json"},
        {"sincronizza", "--json"},
    };
    for (const auto& c : comandi) {
        SCOPED_TRACE(c[0]);
        locale = "it_IT.UTF-8";
        const Esito italiano = esegui(c);
        locale = "en_GB.UTF-8";
        const Esito inglese = esegui(c);
        EXPECT_EQ(inglese.stato, italiano.stato);
        EXPECT_TRUE(Json::accept(italiano.out)) << italiano.err;
        // Byte-for-byte equality, so no translated word may appear anywhere in the JSON.
        EXPECT_EQ(inglese.out, italiano.out);
    }
    locale = "en_GB.UTF-8";
    // Even under English the unreachable state is written as the Italian token.
    EXPECT_THAT(esegui({"sincronizza", "--json"}).out, HasSubstr("\"irraggiungibile\""));
}

// The language chosen in the settings wins over the environment's, and a device with no data
// folder yet gets none only to look for it.
TEST_F(Cli, LinguaDalleImpostazioni) {
    // The program's language: the «lingua» stored in the settings wins over the locale, and asking
    // for help must not create a data folder.
    struct Caso {
        std::string dati;
        std::optional<std::string> impostazioni;  // as the window stored them
        std::string locale;
        bool inglese;
    };
    // No settings: the locale decides, and C.UTF-8 gives English. A «lingua» in the settings wins
    // over the locale. Settings without «lingua», or that are not JSON at all, leave it to the
    // locale.
    const std::vector<Caso> casi = {
        {"vuota-it", std::nullopt, "it_IT.UTF-8", false},
        {"vuota-en", std::nullopt, "C.UTF-8", true},
        {"en", R"({"tema":"scuro","lingua":"en"})", "it_IT.UTF-8", true},
        {"it", R"({"lingua":"it"})", "en_GB.UTF-8", false},
        {"senza-lingua", R"({"tema":"scuro"})", "it_IT", false},
        {"guasta", "non è JSON", "en_GB.UTF-8", true},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.dati);
        if (c.impostazioni) {
            // Settings are written straight into the registry of that data folder under
            // Impostazioni::kChiave, which leaves the folder existing only for the cases with
            // settings.
            tovrin::ArchivioRegistro(dir() + "/" + c.dati)
                .impostaValore(tovrin::Impostazioni::kChiave, *c.impostazioni);
        }
        locale = c.locale;
        const Esito aiuto = esegui({"--help"}, kPassword, c.dati);
        EXPECT_EQ(aiuto.stato, 0);
        EXPECT_THAT(aiuto.out, HasSubstr(c.inglese ? "\nUsage: " : "\nUso: "));
        // --help must not create a data folder that was not there.
        EXPECT_EQ(std::filesystem::exists(dir() + "/" + c.dati), c.impostazioni.has_value());
        // A command goes on over the store its language came from.
        const Esito comando = esegui({"elenca", "Nessuno"}, kPassword, c.dati);
        // The command's whole standard error, in the same language that --help used.
        EXPECT_EQ(comando.err, c.inglese ? "Error: This device does not know that Bunch.\n"
                                         : "Errore: Bunch sconosciuto su questo dispositivo.\n");
    }
}

// elenca --cerca: the window's search over the same rows, item values included, in either
// language; a value never reaches the output, whatever the search.
TEST_F(Cli, ElencaCerca) {
    // elenca --cerca: matches on descriptions, attributes and item values, with the item named but
    // never its value, in both languages.
    creaBunch();
    const std::string f = bunch();
    const std::string segreto = "alfa-99";
    // «vecchia» also holds the secret and is then deleted, so it appears only when searching for
    // stato:eliminato.
    for (const auto& argomenti : std::vector<std::vector<std::string>>{
             {"aggiungi", f, "--descrizione", "Banca Intesa", "--codice", "banca",
              "--organizzazione", "Banca", "--elemento", "password=" + segreto, "--segreto",
              "password", "--elemento", "utente=mario"},
             {"aggiungi", f, "--descrizione", "Posta", "--codice", "posta", "--elemento",
              "pin=12345"},
             {"aggiungi", f, "--descrizione", "Vecchia", "--codice", "vecchia", "--elemento",
              "password=" + segreto},
             {"elimina", f, "vecchia"},
         }) {
        ASSERT_EQ(esegui(argomenti).stato, 0) << argomenti[0];
    }
    const std::string banca = "banca\tBanca Intesa";
    struct Caso {
        std::vector<std::string> opzioni;  // after elenca BUNCH
        std::string locale;
        int stato;
        std::string out;  // all of standard output
        std::string err;  // expected inside standard error
    };
    // "-term" excludes rows that match the term, and "org:" limits a term to a field. "/alfa(/" is
    // an invalid regular expression, so it is reported and ignored and only "banca" filters.
    // --obsoleti needs --cerca, and --eliminati together with --cerca is refused with a hint
    // toward stato:eliminato.
    const std::vector<Caso> casi = {
        {{"--cerca", "intesa"}, "it_IT.UTF-8", 0, banca + "\n", ""},
        {{"--cerca", "alfa"}, "it_IT.UTF-8", 0, banca + "\ttrovato in «password»\n", ""},
        {{"--cerca", "alfa"}, "en_GB.UTF-8", 0, banca + "\tfound in «password»\n", ""},
        {{"--cerca", "12345 -banca"}, "it_IT.UTF-8", 0, "posta\tPosta\ttrovato in «pin»\n", ""},
        {{"--cerca", "org:banca mario"}, "it_IT.UTF-8", 0, banca + "\ttrovato in «utente»\n", ""},
        {{"--cerca", "-alfa"}, "it_IT.UTF-8", 0, "posta\tPosta\n", ""},
        {{"--cerca", "stato:eliminato"}, "it_IT.UTF-8", 0, "vecchia\tVecchia\t(eliminato)\n", ""},
        {{"--cerca", "zzz"}, "it_IT.UTF-8", 0, "", ""},
        {{"--cerca", "alfa", "--obsoleti"},
         "it_IT.UTF-8",
         0,
         banca + "\ttrovato in «password»\n",
         ""},
        {{"--cerca", "codice:posta", "--json"}, "it_IT.UTF-8", 0, "", ""},
        // A bad expression is reported and matches everything, as under the search field.
        {{"--cerca", "/alfa(/ banca"},
         "it_IT.UTF-8",
         0,
         banca + "\n",
         "Espressione non valida (ignorata): /alfa(/: "},
        {{"--cerca", "/alfa(/ banca"},
         "en_GB.UTF-8",
         0,
         banca + "\n",
         "Invalid expression (ignored): /alfa(/: "},
        {{"--obsoleti"}, "it_IT.UTF-8", 2, "", "--obsoleti vale solo con --cerca."},
        {{"--cerca", "x", "--eliminati"}, "it_IT.UTF-8", 2, "", "stato:eliminato"},
        {{"--cerca"}, "it_IT.UTF-8", 2, "", "--cerca"},
    };
    for (const auto& c : casi) {
        std::string riga;
        for (const auto& o : c.opzioni)
            riga += o + " ";
        SCOPED_TRACE(riga + c.locale);
        locale = c.locale;
        std::vector<std::string> argomenti = {"elenca", f};
        argomenti.insert(argomenti.end(), c.opzioni.begin(), c.opzioni.end());
        const Esito e = esegui(argomenti);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        // With --json only the single «posta» row is checked, since c.out is empty for that case.
        if (std::find(c.opzioni.begin(), c.opzioni.end(), "--json") != c.opzioni.end()) {
            const Json righe = Json::parse(e.out);
            ASSERT_EQ(righe.size(), 1u);
            EXPECT_EQ(righe[0]["codice"], "posta");
        } else {
            EXPECT_EQ(e.out, c.out);
        }
        EXPECT_THAT(e.err, HasSubstr(c.err));
        // No case may show the secret value on either channel.
        EXPECT_THAT(e.out + e.err, ::testing::Not(HasSubstr(segreto)));
    }

    // A new version is searched anew: its value, and the one it replaced as obsolete.
    locale = "it_IT.UTF-8";
    // Replacing the password makes "beta" match the current item.
    ASSERT_EQ(esegui({"sostituisci", f, "banca", "password", "--valore", "beta-7"}).stato, 0);
    EXPECT_EQ(esegui({"elenca", f, "--cerca", "beta"}).out, banca + "\ttrovato in «password»\n");
    // "alfa" still finds the replaced value, marked obsolete, even without --obsoleti.
    EXPECT_EQ(esegui({"elenca", f, "--cerca", "alfa"}).out,
              banca + "\ttrovato in «password» (obsoleto)\n");
}

// The code printed is the one of the seed at the time the command ran.
TEST_F(Cli, Totp) {
    // totp prints the current code of a login's seed: the seed chosen by label or found alone, and
    // refusals when there is none or more than one.
    creaBunch();
    const std::string f = bunch();
    const std::string seme = "JBSWY3DPEHPK3PXP";
    // An otpauth URI with digits=8 and period=60, stored as a «note» item. The expected code comes
    // from parsing it with the same library call.
    const std::string indirizzo =
        "otpauth://totp/Posta:mario?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&period=60";
    for (const auto& argomenti : std::vector<std::vector<std::string>>{
             {"aggiungi", f, "--descrizione", "Posta", "--codice", "posta", "--elemento",
              "2fa=" + seme, "--elemento", "password=x"},
             {"aggiungi", f, "--descrizione", "Due", "--codice", "due", "--elemento",
              "totp=" + seme, "--elemento", "note=" + indirizzo, "--elemento", "password=x"},
             {"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--elemento",
              "password=x"},
         }) {
        ASSERT_EQ(esegui(argomenti).stato, 0) << argomenti[3];
    }
    // Expected code computed by the library at a given millisecond time. A value that yields no
    // seed gives a default CodiceTotp.
    const auto attesi = [](const std::string& valore, std::int64_t ms) {
        const auto p = tovrin::totpDiElemento("totp", valore);
        return p ? tovrin::codiceAttuale(*p, ms) : tovrin::CodiceTotp{};
    };
    const auto adesso = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    struct Caso {
        std::vector<std::string> argomenti;  // after totp BUNCH
        int stato;
        std::string valore;  // the seed whose code is expected
        std::string err;
    };
    // Labels match without regard to case ("2FA", "Note"). A login with two seeds and no label
    // given is a usage error, exit 2.
    const std::vector<Caso> casi = {
        {{"posta"}, 0, seme, ""},
        {{"posta", "2FA"}, 0, seme, ""},
        {{"due", "totp"}, 0, seme, ""},
        {{"due", "Note"}, 0, indirizzo, ""},
        {{"due"}, 2, "", "Questo login ha più semi 2FA: scegli l'etichetta fra totp, note."},
        {{"due", "password"}, 1, "", "«password» non contiene un seme 2FA."},
        {{"due", "pin"}, 1, "", "Elemento inesistente."},
        {{"banca"}, 1, "", "Questo login non ha un seme 2FA."},
        {{"nessuno"}, 1, "", "Login inesistente."},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.argomenti[0]);
        std::vector<std::string> argomenti = {"totp", f};
        argomenti.insert(argomenti.end(), c.argomenti.begin(), c.argomenti.end());
        // The time is taken before and after the run, so a code computed at either edge can be
        // checked.
        const std::int64_t prima = adesso();
        const Esito e = esegui(argomenti);
        const std::int64_t dopo = adesso();
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_THAT(e.err, HasSubstr(c.err));
        if (c.stato != 0) continue;
        // The period may have turned while the command ran: either side is right.
        const std::string codice = e.out.substr(0, e.out.find('\t'));
        // The code is the text before the first tab and must equal the expected code at one of the
        // two times.
        EXPECT_TRUE(codice == attesi(c.valore, prima).codice ||
                    codice == attesi(c.valore, dopo).codice)
            << e.out;
        EXPECT_THAT(e.out, ::testing::MatchesRegex("[0-9]+\tancora [0-9]+ s\n"));
    }
    locale = "en_GB.UTF-8";
    // The default seed yields six digits, and the English line reads "N s left".
    EXPECT_THAT(esegui({"totp", f, "posta"}).out,
                ::testing::MatchesRegex("[0-9]{6}\t[0-9]+ s left\n"));
}

// No Bunch and no password: a line with the password and nothing else.
TEST_F(Cli, Genera) {
    // genera needs no Bunch and no password. It prints a password of the chosen length with at
    // least one character of each enabled class.
    struct Caso {
        std::vector<std::string> opzioni;  // after genera
        int stato;
        std::size_t lunghezza;
        std::string classi;   // a character of each must be in it
        std::string esclusi;  // none of these may be in it
        std::string err;
    };
    const std::string minuscole = "abcdefghijklmnopqrstuvwxyz";
    const std::string maiuscole = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string cifre = "0123456789";
    // Lengths from 8 to 64 are accepted. --senza-ambigui requires a digit while forbidding 0 and
    // 1, hence the sample '2'. Dropping every class but one leaves only lower case. Turning off
    // lower case is refused.
    const std::vector<Caso> casi = {
        {{}, 0, 20, "aA0!", "", ""},
        {{"--lunghezza", "8"}, 0, 8, "aA0!", "", ""},
        {{"--lunghezza", "64", "--senza-ambigui"}, 0, 64, "aA2!", "Il1O0o", ""},
        {{"--senza-maiuscole", "--senza-cifre", "--senza-simboli", "--lunghezza", "30"},
         0,
         30,
         "a",
         maiuscole + cifre + "!#$%&*+-=?@^_~.,:;()[]{}<>/",
         ""},
        {{"--senza-simboli"}, 0, 20, "aA0", "!#$%&*+-=?@^_~.,:;()[]{}<>/", ""},
        {{"--lunghezza", "7"}, 2, 0, "", "", "--lunghezza vuole un numero da 8 a 64."},
        {{"--lunghezza", "65"}, 2, 0, "", "", "--lunghezza vuole un numero da 8 a 64."},
        {{"--lunghezza", "venti"}, 2, 0, "", "", "--lunghezza"},
        {{"--senza-minuscole"}, 2, 0, "", "", "--senza-minuscole"},
    };
    // Maps a sample character to the class it belongs to. Anything that is not a lower-case
    // letter, an upper-case letter or a digit counts as a symbol, so '!' maps to the symbol set.
    const auto classeDi = [&](char c) -> const std::string& {
        static const std::string simboli = "!#$%&*+-=?@^_~.,:;()[]{}<>/";
        for (const std::string* classe : {&minuscole, &maiuscole, &cifre}) {
            if (classe->find(c) != std::string::npos) return *classe;
        }
        return simboli;
    };
    for (const auto& c : casi) {
        std::string riga;
        for (const auto& o : c.opzioni)
            riga += o + " ";
        SCOPED_TRACE(riga);
        std::vector<std::string> argomenti = {"genera"};
        argomenti.insert(argomenti.end(), c.opzioni.begin(), c.opzioni.end());
        // No password is passed, which shows that genera asks for none.
        const Esito e = esegui(argomenti, std::nullopt);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_THAT(e.err, HasSubstr(c.err));
        if (c.stato != 0) continue;
        // The output is exactly the password plus a newline. For the default case that is 21
        // bytes.
        ASSERT_EQ(e.out.size(), c.lunghezza + 1) << e.out;
        EXPECT_EQ(e.out.back(), '\n');
        const std::string password = e.out.substr(0, c.lunghezza);
        for (char esempio : c.classi)
            EXPECT_NE(password.find_first_of(classeDi(esempio)), std::string::npos) << password;
        if (!c.esclusi.empty()) {
            EXPECT_EQ(password.find_first_of(c.esclusi), std::string::npos) << password;
        }
    }
}

// A breach service on 127.0.0.1, on a thread of its own: the test waits for the command line
// without an event loop.
class ServizioViolazioni {
  public:
    using Risponde = std::function<std::pair<int, std::string>(const std::string& percorso)>;

    // The server thread binds a port chosen by the system and hands it back through the promise.
    // The constructor blocks on the future, so indirizzo() is valid as soon as it returns.
    explicit ServizioViolazioni(Risponde risponde) : risponde_(std::move(risponde)) {
        std::promise<quint16> porta;
        auto futura = porta.get_future();
        filo_ = std::thread([this, &porta] { servi(porta); });
        // Waits until the server is listening, so a request cannot arrive before the port is open.
        porta_ = futura.get();
    }
    // fine_ is checked between 50 ms waits for a connection, so the join returns soon after the
    // current request, if any, is done.
    ~ServizioViolazioni() {
        fine_ = true;
        filo_.join();
    }

    // Base address ending in /range/, to which the program appends the hash prefix it asks about.
    std::string indirizzo() const {
        return "http://127.0.0.1:" + std::to_string(porta_) + "/range/";
    }
    // Each request's first line and headers.
    std::vector<std::string> richieste() const {
        // The server thread appends under the same mutex, so the vector is copied out under the
        // lock.
        std::lock_guard<std::mutex> l(mutex_);
        return richieste_;
    }

  private:
    // Serves one connection at a time. It reads until the blank line after the headers, or until 5
    // s pass without data, records the head, answers with what risponde_ returns for the path, and
    // closes.
    void servi(std::promise<quint16>& porta) {
        QTcpServer server;
        // The server and its sockets live on this thread only and use blocking waitFor calls, so
        // no Qt event loop is needed.
        server.listen(QHostAddress::LocalHost, 0);
        porta.set_value(server.serverPort());
        while (!fine_) {
            if (!server.waitForNewConnection(50)) continue;
            std::unique_ptr<QTcpSocket> s(server.nextPendingConnection());
            std::string letto;
            // Reads only up to the end of the headers. Anything after them is not looked at.
            while (letto.find("\r\n\r\n") == std::string::npos && s->waitForReadyRead(5000))
                letto += s->readAll().toStdString();
            const std::string testa = letto.substr(0, letto.find("\r\n\r\n"));
            {
                std::lock_guard<std::mutex> l(mutex_);
                richieste_.push_back(testa);
            }
            // The path is the text between the first and second spaces of the request line. "GET
            // /range/5BAA6 HTTP/1.1" gives "/range/5BAA6".
            const auto a = testa.find(' ');
            const auto [stato, corpo] =
                risponde_(testa.substr(a + 1, testa.find(' ', a + 1) - a - 1));
            // Minimal response: the chosen status with a placeholder reason, the body length, and
            // Connection: close so the client reads to the end of the body.
            const std::string risposta = "HTTP/1.1 " + std::to_string(stato) +
                                         " X\r\nContent-Length: " + std::to_string(corpo.size()) +
                                         "\r\nConnection: close\r\n\r\n" + corpo;
            s->write(risposta.data(), static_cast<qint64>(risposta.size()));
            s->waitForBytesWritten(5000);
            s->disconnectFromHost();
            if (s->state() != QAbstractSocket::UnconnectedState) s->waitForDisconnected(5000);
        }
    }

    // Called on the server thread for every request. It returns the status code and body to send.
    Risponde risponde_;
    std::thread filo_;
    quint16 porta_ = 0;
    // Written by the test thread in the destructor and read by the server thread in its loop.
    std::atomic<bool> fine_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> richieste_;
};

// The variable for this process's children, unset again at the end.
class Ambiente {
  public:
    // Sets the variable in this process with overwrite on. esegui builds each child's environment
    // from the process environment, so every child started meanwhile sees it. The destructor
    // removes it.
    Ambiente(const char* nome, const std::string& valore) : nome_(nome) {
        setenv(nome, valore.c_str(), 1);
    }
    ~Ambiente() { unsetenv(nome_); }

  private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* nome_;
};

// Two logins share "password" (seen 3 times), the first has a sign-in address and no 2FA; the
// third is strong, with a seed. SHA-1 of "password" is 5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8.
TEST_F(Cli, Controlla) {
    // controlla reports repeated, weak and breached passwords and logins without 2FA. Breaches are
    // checked only with --violazioni, by asking the local service for hash prefixes.
    creaBunch();
    const std::string f = bunch();
    for (const auto& argomenti : std::vector<std::vector<std::string>>{
             {"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--url-accesso",
              "https://banca.example", "--elemento", "password=password"},
             {"aggiungi", f, "--descrizione", "Posta", "--codice", "posta", "--elemento",
              "password=password"},
             {"aggiungi", f, "--descrizione", "Forno", "--codice", "forno", "--url-accesso",
              "https://forno.example", "--elemento", "password=Gatto&Luna_Sedia7Vento",
              "--elemento", "2fa=JBSWY3DPEHPK3PXPJBSWY3DP"},
         }) {
        ASSERT_EQ(esegui(argomenti).stato, 0) << argomenti[3];
    }
    // Captured by reference in the service's callback, so changing it later changes the status of
    // every answer after that.
    int stato = 200;
    ServizioViolazioni servizio([&stato](const std::string& percorso) {
        // Every prefix gets a suffix line with count 0. Prefix 5BAA6 also gets the rest of the
        // hash named above with count 3.
        std::string corpo = "0018A45C4D1DEF81644B54AB7F969B88D65:0\r\n";
        if (percorso == "/range/5BAA6") corpo += "1E4C9B93F3F0682250B6CF8331B7EE68FD8:3\r\n";
        return std::pair{stato, corpo};
    });
    // Points the program at the local service instead of the public one, for as long as this test
    // runs.
    const Ambiente ambiente("TOVRIN_PWNED_URL", servizio.indirizzo());

    // The sections shared by the runs below, in the order the report prints them after the breach
    // part.
    const std::string sezioni =
        "\nRipetute (1)\n  1.\n    banca\tBanca · password\n    posta\tPosta · password\n"
        "\nDeboli (2)\n  banca\tBanca · password · debolissima\n"
        "  posta\tPosta · password · debolissima\n"
        "\nSenza verifica in due passaggi (1)\n  banca\tBanca\n";
    const std::string esaminati = "Esaminati 3 login in uso e 3 password.\n";

    // Without --violazioni nothing leaves.
    Esito e = esegui({"controlla", f});
    // Without --violazioni: 3 things to fix, a line saying the check is off, and the service must
    // have received no request at all.
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "3 cose da sistemare\n" + esaminati +
                         "Controllo delle violazioni note spento: con --violazioni chiede a Have I "
                         "Been Pwned (esce solo l'inizio delle impronte).\n" +
                         sezioni);
    EXPECT_TRUE(servizio.richieste().empty());

    // With --violazioni the two logins on "password" are also reported as breached, so 3 + 2 = 5
    // things to fix.
    e = esegui({"controlla", f, "--violazioni"});
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "5 cose da sistemare\n" + esaminati +
                         "\nComparse in violazioni note (2)\n"
                         "  banca\tBanca · password · vista 3 volte\n"
                         "  posta\tPosta · password · vista 3 volte\n" +
                         sezioni);
    // One request for each of the two prefixes, five digits each and nothing of the rest.
    const auto richieste = servizio.richieste();
    // Three passwords but only two distinct values, so exactly two requests are made: the same
    // prefix is not asked twice.
    ASSERT_EQ(richieste.size(), 2u);
    EXPECT_THAT(richieste[0], HasSubstr("GET /range/5BAA6 HTTP/1.1\r\n"));
    for (const auto& r : richieste) {
        EXPECT_THAT(r, ::testing::ContainsRegex("^GET /range/[0-9A-F]{5} HTTP/1.1\r\n"));
        // Each request asks for padding and carries only the five-character prefix, never the rest
        // of the hash.
        EXPECT_THAT(r, ::testing::ContainsRegex("[Aa]dd-[Pp]adding: true"));
        EXPECT_THAT(r, Not(HasSubstr("1E4C9B93")));
    }

    // The JSON report gives the counts and lists, with violazioni set to "fatto", and never a
    // password value.
    e = esegui({"controlla", f, "--violazioni", "--json"});
    EXPECT_EQ(e.stato, 0) << e.err;
    const Json j = Json::parse(e.out);
    EXPECT_EQ(j["esaminati"], 3);
    EXPECT_EQ(j["password"], 3);
    EXPECT_EQ(j["violazioni"], "fatto");
    ASSERT_EQ(j["violate"].size(), 2u);
    EXPECT_EQ(j["violate"][0]["codice"], "banca");
    EXPECT_EQ(j["violate"][0]["volte"], 3);
    EXPECT_EQ(j["deboli"][0]["livello"], 0);
    EXPECT_EQ(j["senza2fa"][0]["codice"], "banca");
    EXPECT_EQ(j["ripetute"][0].size(), 2u);
    EXPECT_THAT(e.out, Not(HasSubstr("\"password\": \"password\"")));

    locale = "en_GB.UTF-8";
    e = esegui({"controlla", f, "--violazioni"});
    EXPECT_THAT(e.out, HasSubstr("5 things to fix\n"));
    EXPECT_THAT(e.out, HasSubstr("  banca\tBanca · password · seen 3 times\n"));
    EXPECT_THAT(e.out, HasSubstr("\nRepeated (1)\n"));
    locale = "it_IT.UTF-8";

    // A failure of the service leaves the rest standing, with status 1.
    stato = 503;
    // With the service answering 503 the rest of the report stands, at 3 things, and the exit code
    // is 1.
    e = esegui({"controlla", f, "--violazioni"});
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(e.out, "3 cose da sistemare\n" + esaminati +
                         "Controllo delle violazioni note non riuscito: Have I Been Pwned ha "
                         "risposto 503\n" +
                         sezioni);
    // In JSON the failure is reported in erroreViolazioni.
    e = esegui({"controlla", f, "--json", "--violazioni"});
    EXPECT_EQ(e.stato, 1);
    EXPECT_EQ(Json::parse(e.out)["erroreViolazioni"], "Have I Been Pwned ha risposto 503");
}

}  // namespace

// Sync safety seen from the command line: two devices (data folders) and a shared disk.
class CliRepliche : public Cli {
  protected:
    // Path under the W folder, which SetUp creates, standing for a disk that both devices see.
    std::string w(const std::string& relativo) const { return dir() + "/W/" + relativo; }
    // Runs a command as the given device, that is, with that data folder. For «crea» the loop
    // appends "--kdf-ops", "1", "--kdf-mem" and "8192" one by one, so every Bunch here derives its
    // key cheaply.
    Esito su(const std::string& dispositivo, std::vector<std::string> argomenti) const {
        for (const auto* kdf : {"--kdf-ops", "1", "--kdf-mem", "8192"}) {
            if (argomenti.front() == "crea") argomenti.emplace_back(kdf);
        }
        return esegui(argomenti, kPassword, dispositivo);
    }
    // Runs a command that must succeed, naming the command and its error on failure. The ASSERT
    // ends only this helper.
    void ok(const std::string& dispositivo, const std::vector<std::string>& argomenti) const {
        const Esito e = su(dispositivo, argomenti);
        ASSERT_EQ(e.stato, 0) << argomenti.front() << ": " << e.err;
    }
    // Runs before each test, so every test starts with an empty W folder.
    void SetUp() override { std::filesystem::create_directories(w("")); }
};

// A pending sister's path is taken by another device's Bunch that has the same label. The save
// must report the discord and must not write into that file.
TEST_F(CliRepliche, ASaveNeverLandsInAnotherBunchsFile) {
    std::filesystem::create_directories(w("x"));
    ok("X", {"crea", w("x/Casa.tovrin"), "--etichetta", "Casa"});
    ok("X", {"aggiungi", "Casa", "--descrizione", "x1"});
    // The stick is away: the sister waits to be created.
    EXPECT_EQ(su("X", {"replica", "crea", "Casa", w("usb/Casa.tovrin")}).stato, 1);
    // Another device makes its own "Casa" on the stick.
    std::filesystem::create_directories(w("usb"));
    // Device Y makes its own «Casa» at the very path where X's sister is waiting to be created.
    ok("Y", {"crea", w("usb/Casa.tovrin"), "--etichetta", "Casa"});
    ok("Y", {"aggiungi", w("usb/Casa.tovrin"), "--descrizione", "y1"});
    const std::string suo = contenuto(w("usb/Casa.tovrin"));

    // X's save succeeds and reports on standard error that the copy on the stick is another Bunch.
    const Esito salvato = su("X", {"aggiungi", "Casa", "--descrizione", "x2"});
    ASSERT_EQ(salvato.stato, 0) << salvato.err;
    EXPECT_THAT(salvato.err,
                HasSubstr("in attesa: " + w("usb/Casa.tovrin") + ": discorde: è un altro Bunch"));
    const Esito sincronia = su("X", {"sincronizza", "Casa"});
    EXPECT_THAT(sincronia.out, HasSubstr("discorde: è un altro Bunch"));
    EXPECT_EQ(contenuto(w("usb/Casa.tovrin")), suo);
    // After the discord, no copy of X's Bunch is still waiting to be created.
    const Json elenco = Json::parse(su("X", {"bunch", "--json"}).out);
    for (const auto& c : elenco[0]["copie"])
        EXPECT_FALSE(c.value("daCreare", false)) << c.dump();
}

// The shared file is overwritten by another Bunch while a conflict copy of X's own sits beside it.
// Sync must refuse the foreign file and leave it untouched.
TEST_F(CliRepliche, ConflictCopiesGoOnlyIntoTheBunchsOwnFiles) {
    for (const auto* nome : {"sync", "else", "home"})
        std::filesystem::create_directories(w(nome));
    ok("X", {"crea", w("sync/Casa.tovrin"), "--etichetta", "Casa"});
    ok("X", {"aggiungi", "Casa", "--descrizione", "x1"});
    ok("X", {"aggiungi", "Casa", "--descrizione", "x2"});
    ok("X", {"replica", "crea", "Casa", w("home/Casa.tovrin")});
    // A "(1)" copy beside the file, as a sync tool leaves one, holding X's own Bunch.
    std::filesystem::copy_file(w("sync/Casa.tovrin"), w("sync/Casa (1).tovrin"));
    ok("Y", {"crea", w("else/Casa.tovrin"), "--etichetta", "Casa"});
    ok("Y", {"aggiungi", w("else/Casa.tovrin"), "--descrizione", "y1"});
    // The shared file is replaced by Y's unrelated Bunch, which has the same label.
    std::filesystem::copy_file(w("else/Casa.tovrin"), w("sync/Casa.tovrin"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string suo = contenuto(w("sync/Casa.tovrin"));

    // Sync reports the discord, and the foreign file keeps its bytes.
    const Esito sincronia = su("X", {"sincronizza", "Casa"});
    EXPECT_THAT(sincronia.out, HasSubstr("discorde: è un altro Bunch"));
    EXPECT_EQ(contenuto(w("sync/Casa.tovrin")), suo);
    // Naming the file that now holds another Bunch reads the sister, and says so.
    const Esito elenco = su("X", {"elenca", w("sync/Casa.tovrin")});
    ASSERT_EQ(elenco.stato, 0) << elenco.err;
    EXPECT_THAT(elenco.out, HasSubstr("x2"));
    EXPECT_THAT(elenco.err, HasSubstr("Uso la replica " + w("home/Casa.tovrin") + " al posto di " +
                                      w("sync/Casa.tovrin") +
                                      ": in attesa di modifiche (discorde: è un altro Bunch)"));
}

// A conflict copy beside the Bunch's file, edited by another device, is merged back by a later
// sync.
TEST_F(CliRepliche, AConflictCopyComesBackWithoutIdentities) {
    std::filesystem::create_directories(w("sync"));
    ok("X", {"crea", w("sync/Casa.tovrin"), "--etichetta", "Casa"});
    ok("X", {"aggiungi", "Casa", "--descrizione", "prima"});
    // A sync tool kept the other device's change as a copy beside the file.
    std::filesystem::copy_file(w("sync/Casa.tovrin"), w("sync/Casa (1).tovrin"));
    // Device Y edits the copy directly by its path.
    ok("Y", {"aggiungi", w("sync/Casa (1).tovrin"), "--descrizione", "solo-nella-copia"});

    // X's sync finds the copy and brings in the login that only the copy had.
    ok("X", {"sincronizza", "Casa"});
    EXPECT_THAT(su("X", {"elenca", "Casa"}).out, HasSubstr("solo-nella-copia"));
}

// A save made while one replica was away is seen in reads, in later saves and in a transfer file
// read on a third device.
TEST_F(CliRepliche, CommandsReadEverythingAReplicaHolds) {
    for (const auto* nome : {"usb", "home"})
        std::filesystem::create_directories(w(nome));
    ok("A", {"crea", w("usb/a.tovrin"), "--etichetta", "Casa"});
    ok("A", {"aggiungi", "Casa", "--descrizione", "pre0"});
    ok("A", {"replica", "crea", "Casa", w("home/b.tovrin")});
    std::filesystem::rename(w("usb"), w("usb-off"));
    // The save goes to the other replica only, and standard error names the missing one as
    // waiting.
    const Esito via = su("A", {"aggiungi", "Casa", "--descrizione", "while-stick-away"});
    ASSERT_EQ(via.stato, 0) << via.err;
    EXPECT_THAT(via.err, HasSubstr("in attesa: " + w("usb/a.tovrin")));
    std::filesystem::rename(w("usb-off"), w("usb"));

    EXPECT_THAT(su("A", {"elenca", "Casa"}).out, HasSubstr("while-stick-away"));
    // The printed code is 3, so the new login counts the one saved while the stick was away.
    EXPECT_EQ(su("A", {"aggiungi", "Casa", "--descrizione", "after-return"}).out, "3\n");
    // The transfer file, read by device C, holds both the login saved while away and the one saved
    // after the return.
    ok("A", {"trasferimento", "Casa", w("t.tovrin")});
    const Esito altrove = su("C", {"elenca", w("t.tovrin")});
    EXPECT_THAT(altrove.out, HasSubstr("while-stick-away"));
    EXPECT_THAT(altrove.out, HasSubstr("after-return"));
}

// A replica with trailing zeros after its last block is never reported as aligned, and the save
// points to the repair.
TEST_F(CliRepliche, AReplicaWithADamagedTailIsNeverReportedInLine) {
    for (const auto* nome : {"usb", "home"})
        std::filesystem::create_directories(w(nome));
    ok("A", {"crea", w("usb/a.tovrin"), "--etichetta", "Casa"});
    ok("A", {"replica", "crea", "Casa", w("home/b.tovrin")});
    // A crash left zeros after the last block of the preferred replica.
    {
        // Appends 512 zero bytes to the preferred replica, as a crash could leave them.
        std::ofstream coda(w("usb/a.tovrin"), std::ios::binary | std::ios::app);
        coda << std::string(512, '\0');
    }
    // The save succeeds, but the damaged file is left waiting and the message names «Verifica e
    // ripara».
    const Esito salvato = su("A", {"aggiungi", "Casa", "--descrizione", "dopo-il-guasto"});
    ASSERT_EQ(salvato.stato, 0) << salvato.err;
    EXPECT_THAT(salvato.err, HasSubstr("in attesa: " + w("usb/a.tovrin")));
    EXPECT_THAT(salvato.err, HasSubstr("«Verifica e ripara»"));
    EXPECT_THAT(su("A", {"elenca", "Casa"}).out, HasSubstr("dopo-il-guasto"));
    // Sync exits 1 and reports the damaged file as not reachable, with the reason.
    const Esito sincronia = su("A", {"sincronizza", "Casa"});
    EXPECT_EQ(sincronia.stato, 1);
    EXPECT_THAT(sincronia.out, HasSubstr(w("usb/a.tovrin") + "\tnon raggiungibile: Il file del "
                                                             "Bunch è guasto in fondo"));
}

namespace {

// A new member asks to join from their own device, the founder approves after checking the
// fingerprint, and then permissions, private logins, sharing, leaving and removal are tested.
TEST_F(Cli, TwoPeopleARequestAndItsApproval) {
    creaBunch();
    // From before users: the whole Bunch's.
    ASSERT_EQ(esegui({"aggiungi", bunch(), "--descrizione", "Banca", "--codice", "banca"}).stato,
              0);
    // Anna, on her own device, asks to join with her own password.
    const Esito r = esegui({"richiesta", "--nome", "Anna", "--kdf-ops", "1", "--kdf-mem", "8192"},
                           std::string("Password-di-Anna-2024"), "dati-anna");
    ASSERT_EQ(r.stato, 0) << r.err;
    // The request command prints two lines: the request code, then the fingerprint.
    const auto aCapo = r.out.find('\n');
    const std::string codice = r.out.substr(0, aCapo);
    // The fingerprint runs from after the first newline to just before the last character, the
    // final newline. Its 19 characters match the "0000-0000-0000-0000" shape.
    const std::string impronta = r.out.substr(aCapo + 1, r.out.size() - aCapo - 2);
    EXPECT_TRUE(codice.starts_with("tovrin-richiesta/1:")) << r.out;
    EXPECT_EQ(impronta.size(), 19u) << r.out;

    // The founder lets her in once she has read the fingerprint aloud.
    const Esito storta =
        esegui({"utenti", "approva", bunch(), codice, "--impronta", "0000-0000-0000-0000"});
    // A fingerprint that does not match the request is refused with exit 1.
    EXPECT_EQ(storta.stato, 1);
    EXPECT_THAT(storta.err, HasSubstr("L'impronta non corrisponde"));
    const Esito ok =
        esegui({"utenti", "approva", bunch(), codice, "--impronta", impronta, "--invita"});
    ASSERT_EQ(ok.stato, 0) << ok.err;

    // The list puts the founder first, with the id "fondatore", and the approved member second
    // with the invite permission given by --invita.
    const Esito lista = esegui({"utenti", bunch(), "--json"});
    ASSERT_EQ(lista.stato, 0) << lista.err;
    const Json utenti = Json::parse(lista.out);
    ASSERT_EQ(utenti.size(), 2u);
    EXPECT_EQ(utenti[0]["id"], "fondatore");
    EXPECT_EQ(utenti[1]["nome"], "Anna");
    EXPECT_EQ(utenti[1]["impronta"], impronta);
    EXPECT_EQ(utenti[1]["permessi"]["invita"], true);
    EXPECT_EQ(utenti[1]["permessi"]["amministra"], false);
    EXPECT_EQ(esegui({"utenti", "boh", bunch()}).stato, 2);

    // Anna opens the shared file with her own password; on her device the founder's
    // fingerprint must be confirmed once.
    const std::string fondatore = utenti[0]["impronta"];
    const std::string suaPassword = "Password-di-Anna-2024";
    // On the member's own device, opening the shared file is refused until the founder's
    // fingerprint is confirmed with --fondatore. A wrong one is refused, the right one is
    // remembered.
    Esito e = esegui({"elenca", bunch()}, suaPassword, "dati-anna");
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("Impronta del fondatore non confermata"));
    e = esegui({"elenca", bunch(), "--fondatore", "0000-0000-0000-0000"}, suaPassword, "dati-anna");
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("non corrisponde"));
    e = esegui({"elenca", bunch(), "--fondatore", fondatore}, suaPassword, "dati-anna");
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("banca\tBanca"));
    // Remembered: the next opening asks nothing.
    e = esegui({"elenca", bunch()}, suaPassword, "dati-anna");
    EXPECT_EQ(e.stato, 0) << e.err;

    // No flag: every permission taken away.
    const std::string anna = utenti[1]["id"];
    // permessi with no flag clears every permission. An unknown user id is refused with exit 1.
    ASSERT_EQ(esegui({"utenti", "permessi", bunch(), anna}).stato, 0);
    const Json dopo = Json::parse(esegui({"utenti", bunch(), "--json"}).out);
    EXPECT_EQ(dopo[1]["permessi"]["invita"], false);
    EXPECT_EQ(esegui({"utenti", "permessi", bunch(), "u0000"}).stato, 1);

    // A login of Anna's is hers alone until she shares it.
    ASSERT_EQ(esegui({"aggiungi", bunch(), "--descrizione", "Posta", "--codice", "posta"},
                     suaPassword, "dati-anna")
                  .stato,
              0);
    // A login the member adds is private: the founder's list does not show it.
    EXPECT_THAT(esegui({"elenca", bunch()}).out, Not(HasSubstr("posta")));
    const Json suo =
        Json::parse(esegui({"mostra", bunch(), "posta", "--json"}, suaPassword, "dati-anna").out);
    EXPECT_EQ(suo["chiLoVede"]["privato"], true);
    EXPECT_EQ(suo["chiLoVede"]["posso"], "proprietario");
    // --privato and --tutti contradict each other and are a usage error.
    EXPECT_EQ(
        esegui({"condividi", bunch(), "posta", "--privato", "--tutti"}, suaPassword, "dati-anna")
            .stato,
        2);
    // Sharing with the founder with edit rights makes the login visible to the founder, who also
    // sees the member as its owner.
    ASSERT_EQ(esegui({"condividi", bunch(), "posta", "--con", "fondatore:modifica"}, suaPassword,
                     "dati-anna")
                  .stato,
              0);
    const Json visto = Json::parse(esegui({"mostra", bunch(), "posta", "--json"}).out);
    EXPECT_EQ(visto["chiLoVede"]["posso"], "modifica");
    EXPECT_EQ(visto["chiLoVede"]["proprietario"]["nome"], "Anna");

    // Anna leaves, taking her own login into a Bunch of her own.
    const std::string nuovaPw = dir() + "/nuova-password";
    {
        std::ofstream f(nuovaPw);
        f << "Un'altra-Password-di-Anna-2025";
    }
    // Owner read and write only, so the new password file draws no permission warning.
    std::filesystem::permissions(
        nuovaPw, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string suoBunch = dir() + "/di-anna.tovrin";
    // Leaving takes the member's own logins into a new Bunch with a new password. The count
    // printed is 1.
    e = esegui({"utenti", "esci", bunch(), suoBunch, "--etichetta", "I miei login",
                "--nuova-password-file", nuovaPw},
               suaPassword, "dati-anna");
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("1"));
    e = esegui({"elenca", suoBunch}, "Un'altra-Password-di-Anna-2025", "dati-anna");
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("posta\tPosta"));
    EXPECT_THAT(e.out, Not(HasSubstr("banca")));
    EXPECT_THAT(esegui({"elenca", bunch()}).out, Not(HasSubstr("posta")));
    const Json uscita = Json::parse(esegui({"utenti", bunch(), "--json"}).out);
    EXPECT_EQ(uscita[1]["uscito"], true);
    // The founder cannot leave, whatever the target file.
    e = esegui(
        {"utenti", "esci", bunch(), dir() + "/altro.tovrin", "--nuova-password-file", nuovaPw});
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("Il fondatore non esce"));

    // Removed: a new epoch, and Anna no longer writes.
    ASSERT_EQ(esegui({"utenti", "rimuovi", bunch(), anna}).stato, 0);
    // After removal the member shows as revoked, and the member's saves are refused for lack of
    // the current key.
    const Json tolta = Json::parse(esegui({"utenti", bunch(), "--json"}).out);
    EXPECT_EQ(tolta[1]["revocato"], true);
    e = esegui({"aggiungi", bunch(), "--descrizione", "Sua", "--codice", "sua"}, suaPassword,
               "dati-anna");
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("Non hai la chiave attuale del Bunch"));
    // Removing the same user twice is refused.
    e = esegui({"utenti", "rimuovi", bunch(), anna});
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("è già stato tolto"));
    EXPECT_EQ(esegui({"aggiungi", bunch(), "--descrizione", "Luce", "--codice", "luce"}).stato, 0);
}

// What a login is made of, as an export carries it: its attributes and its items with their
// values, whether each is secret and whether it is still in use. Dates and identifiers are the
// Bunch's own and are left out, and so is the items' order: a merge puts obsolete ones last.
Json loginDaConfrontare(const Json& elencato, const Json& mostrato) {
    // Attributes with an empty value are dropped, so a missing attribute and an empty one compare
    // equal.
    Json attributi = Json::object();
    for (const auto& [nome, a] : elencato["testata"]["attr"].items())
        if (!a["v"].get<std::string>().empty()) attributi[nome] = a["v"];
    Json elementi = Json::array();
    for (const auto& e : mostrato["corpo"]["elementi"]) {
        // Each item becomes [label, value, secret, obsolete]. Secret defaults to false when the
        // field is absent.
        elementi.push_back(
            {e["etichetta"], e["valore"], e.value("segreto", false), e.contains("obsoletoDal")});
    }
    // nlohmann arrays compare element by element, so sorting orders items by label, then value,
    // then flags, which makes the comparison independent of item order.
    std::sort(elementi.begin(), elementi.end());
    return {{"codice", elencato["codice"]}, {"attributi", attributi}, {"elementi", elementi}};
}

// Fixture for export, import, deposit and sheet tests, with helpers that read every login of a
// Bunch back in a comparable form.
class CliFile : public Cli {
  protected:
    // For each row of elenca --json, runs mostra --rivela by its code and builds the comparable
    // form. The result keeps the order of the list.
    Json loginDi(const std::string& f) {
        Json tutti = Json::array();
        for (const auto& l : Json::parse(esegui({"elenca", f, "--json"}).out)) {
            const Esito m = esegui({"mostra", f, l["codice"], "--json", "--rivela"});
            EXPECT_EQ(m.stato, 0) << m.err;
            tutti.push_back(loginDaConfrontare(l, Json::parse(m.out)));
        }
        return tutti;
    }

    // Makes another Bunch under dir() with the cheap derivation and returns its path. A failure is
    // recorded, but the path is still returned.
    std::string creaBunchIn(const std::string& nome) {
        const std::string f = dir() + "/" + nome;
        const Esito e = esegui({"crea", f, "--kdf-ops", "1", "--kdf-mem", "8192"});
        EXPECT_EQ(e.stato, 0) << e.err;
        return f;
    }

    // Logins worth carrying: a secret and a clear item, an item made obsolete, a code that
    // must stay a text and one that is a number, an attribute with a line break.
    void riempi() {
        creaBunch();
        const std::string f = bunch();
        // Three logins. «007» must stay a text and not become the number 7, which is a separate
        // login. The note carries a line break.
        for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
                 {"--descrizione", "Banca", "--codice", "banca", "--elemento", "password=1234",
                  "--segreto", "password", "--elemento", "utente=mario", "--note", "riga\naltra"},
                 {"--descrizione", "Caveau", "--codice", "007", "--elemento", "pin=0042"},
                 {"--descrizione", "Sette", "--codice", "7", "--url-accesso", "https://x.it"}}) {
            std::vector<std::string> args = {"aggiungi", f};
            args.insert(args.end(), a.begin(), a.end());
            ASSERT_EQ(esegui(args).stato, 0);
        }
        // Replacing the password leaves the old value obsolete: «banca» then holds 3 items and the
        // whole Bunch 4, 1 of them obsolete, as the import counts expect.
        ASSERT_EQ(esegui({"sostituisci", f, "banca", "password", "--valore", "5678"}).stato, 0);
    }
};

TEST_F(CliFile, EveryExportImportsIntoANewBunchAsTheSameLogins) {
    riempi();
    const Json originali = loginDi(bunch());
    ASSERT_EQ(originali.size(), 3u);
    // Password for every ZIP export and import in this test, until the object goes out of scope.
    Ambiente zip("TOVRIN_ZIP_PASSWORD", "una-password-zip");
    struct Caso {
        std::string file;
        std::vector<std::string> opzioni;
        std::string inizio;  // the file's first bytes
        std::string protetto;
        std::string formato;
    };
    // Expected first bytes: the JSON starts with the login «007», gzip files start with bytes 1F
    // 8B and ZIP files with "PK".
    const std::vector<Caso> casi = {
        {"chiaro.json", {}, "[\n  {\n    \"id\": \"007\",", "Il file NON è protetto", "JSON"},
        {"chiaro.xml", {"--formato", "xml"}, "<?xml", "Il file NON è protetto", "XML"},
        {"compresso.json.gz", {"--gzip"}, "\x1f\x8b", "Il file NON è protetto", "JSON"},
        {"cifrato.zip", {"--zip"}, "PK", "Il file è cifrato", "JSON"},
        {"cifrato-xml.zip", {"--zip", "--formato", "xml"}, "PK", "Il file è cifrato", "XML"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.file);
        const std::string file = dir() + "/" + c.file;
        std::vector<std::string> args = {"esporta", bunch(), file};
        args.insert(args.end(), c.opzioni.begin(), c.opzioni.end());
        const Esito e = esegui(args);
        ASSERT_EQ(e.stato, 0) << e.err;
        EXPECT_THAT(e.out, HasSubstr("Esportati 3 login in " + file + ". " + c.protetto));
        EXPECT_EQ(contenuto(file).substr(0, c.inizio.size()), c.inizio);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // Every export is created with mode 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // No temporary file is left beside it.
        for (const auto& voce : std::filesystem::directory_iterator(dir()))
            EXPECT_NE(voce.path().filename().string()[0], '.') << voce.path();

        // Each export is imported into a Bunch of its own, named after the file.
        const std::string nuovo = creaBunchIn("da-" + c.file + ".tovrin");
        const Esito importato = esegui({"importa", nuovo, file});
        ASSERT_EQ(importato.stato, 0) << importato.err;
        EXPECT_THAT(importato.out, HasSubstr("Dal file «" + c.file + "» (" + c.formato +
                                             "): 3 login con 4 elementi, di cui 1 obsoleti."));
        EXPECT_THAT(importato.out, HasSubstr("Importazione: 3 creati, 0 aggiornati, 0 rifiutati."));
        // The imported logins equal the originals, including secrets, obsolete items and
        // attributes.
        EXPECT_EQ(loginDi(nuovo), originali);
        // The same file again finds every login already there.
        EXPECT_THAT(esegui({"importa", nuovo, file}).out,
                    HasSubstr("Importazione: 0 creati, 0 aggiornati, 0 rifiutati."));
    }

    // A ZIP asks for its password, and tells a wrong one.
    const std::string nuovo = creaBunchIn("ancora.tovrin");
    // The ZIP written by the loop above, imported again into a fresh Bunch.
    const std::string cifrato = dir() + "/cifrato.zip";
    {
        // While this object lives the variable holds a wrong password. Its destructor unsets the
        // variable entirely rather than restoring the earlier value.
        Ambiente sbagliata("TOVRIN_ZIP_PASSWORD", "un-altra-password");
        const Esito e = esegui({"importa", nuovo, cifrato});
        EXPECT_EQ(e.stato, 1);
        EXPECT_THAT(e.err, HasSubstr("Password dello ZIP sbagliata, o archivio rovinato."));
    }
    ::unsetenv("TOVRIN_ZIP_PASSWORD");
    // With no ZIP password available, even --prova is a usage error, exit 2, naming the variable.
    Esito e = esegui({"importa", nuovo, cifrato, "--prova"});
    EXPECT_EQ(e.stato, 2);
    EXPECT_THAT(e.err, HasSubstr("TOVRIN_ZIP_PASSWORD"));
    // From a file: its first line.
    const std::string pw = dir() + "/zip-pw";
    // Only the first line of the file is the password. The line after it is ignored.
    std::ofstream(pw) << "una-password-zip\naltro\n";
    ::chmod(pw.c_str(), 0600);
    e = esegui({"importa", nuovo, cifrato, "--zip-password-file", pw});
    EXPECT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(loginDi(nuovo), originali);
}

// An export that cannot be done is refused before the existing file is touched or the new one is
// created.
TEST_F(CliFile, AnExportIsRefusedBeforeAnythingIsWritten) {
    riempi();
    const std::string esiste = dir() + "/esiste.json";
    std::ofstream(esiste) << "mio";
    const std::string corta = dir() + "/corta";
    std::ofstream(corta) << "123456789\n";  // nine characters
    ::chmod(corta.c_str(), 0600);
    struct Caso {
        std::vector<std::string> args;
        std::optional<std::string> password;
        int stato;
        std::string err;
    };
    const std::string f = bunch();
    const std::string nuovo = dir() + "/nuovo.json";
    // An existing target is refused even before a password is needed. A ZIP password of 9
    // characters is too short. Conflicting or unknown options are exit 2.
    const std::vector<Caso> casi = {
        {{"esporta", f, esiste}, kPassword, 1, "esiste già: non lo sovrascrivo."},
        // A file is refused before the password is asked for.
        {{"esporta", f, esiste}, std::nullopt, 1, "esiste già"},
        {{"esporta", f, nuovo, "--zip", "--zip-password-file", corta},
         kPassword,
         1,
         "La password dello ZIP deve avere almeno 10 caratteri."},
        {{"esporta", f, nuovo, "--zip"}, kPassword, 2, "TOVRIN_ZIP_PASSWORD"},
        {{"esporta", f, nuovo, "--zip", "--gzip"}, kPassword, 2, "--gzip"},
        {{"esporta", f, nuovo, "--formato", "csv"}, kPassword, 2, "--formato"},
        {{"esporta", f, nuovo, "--zip-password-file", corta}, kPassword, 2, "solo con --zip"},
        {{"esporta", f, nuovo}, "Sbagliata-42-xx!", 1, "Password sbagliata."},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.args.back());
        const Esito e = esegui(c.args, c.password);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        EXPECT_THAT(e.err, HasSubstr(c.err));
        // After each case the existing file still holds "mio" and the new path does not exist.
        EXPECT_EQ(contenuto(esiste), "mio");
        EXPECT_FALSE(std::filesystem::exists(nuovo));
    }
    // Ten characters are enough.
    std::ofstream(corta) << "1234567890\n";
    // With ten characters the same ZIP export goes through.
    const Esito e = esegui({"esporta", f, nuovo, "--zip", "--zip-password-file", corta});
    EXPECT_EQ(e.stato, 0) << e.err;
}

// --prova reads and counts and stops there: no password, and the Bunch is not touched.
TEST_F(CliFile, ATrialReadsTheFileAndWritesNothing) {
    // --prova reads an import file, reports counts and problems on stdout and stderr, needs no
    // password and leaves the Bunch's bytes unchanged.
    creaBunch();
    const std::string prima = contenuto(bunch());
    const auto scrivi = [&](const std::string& nome, const std::string& testo) {
        std::ofstream(dir() + "/" + nome, std::ios::binary) << testo;
        return dir() + "/" + nome;
    };
    // foglio writes an empty import sheet, used below as the first trial file.
    ASSERT_EQ(esegui({"foglio", dir() + "/vuoto.xlsx"}).stato, 0);
    struct Caso {
        std::string file;
        int stato;
        std::vector<std::string> righe;  // expected in standard output, then standard error
        std::string err;
    };
    const std::vector<Caso> casi = {
        {dir() + "/vuoto.xlsx",
         0,
         {"Dal foglio «data» di «vuoto.xlsx»: 0 login con 0 elementi"},
         "Nessun login da importare: il foglio «data» è vuoto."},
        {scrivi("conti.csv",
                "descrizione;utente (persona);password;pin\nBanca;mario;x;0123\n"
                ";senza;descrizione;1\nPosta;;y;\n"),
         0,
         {"Dal foglio «conti» di «conti.csv»: 2 login con 3 elementi (i valori non si mostrano).",
          "1 righe saltate (righe 3)", "2 login senza codice",
          "I login con lo stesso codice si aggiornano"},
         ""},
        {scrivi("vecchio.tab",
                "{\"id\": 1, \"description\": \"Uno\", \"colore\": \"blu\"}\n"
                "{\"id\": 2, \"description\": \"Due\" \"x\": }\n"
                "{\"id\": 3, \"description\": \"Tre \"vero\"\"}\n"),
         0,
         {"Dal file «vecchio.tab» (JSON): 2 login con 0 elementi, di cui 0 obsoleti.",
          "1 righe lette con correzioni automatiche.", "1 righe illeggibili (righe 2).",
          "Campi sconosciuti, non importati: colore."},
         ""},
        {scrivi("senza-colonna.csv", "utente;password\nmario;x\n"),
         1,
         {},
         "Nella riga 1 del foglio «data» manca la colonna «descrizione»."},
        {scrivi("rotto.json", "[{\"id\": 1,"), 1, {"0 login"}, "1 righe illeggibili (righe 0)."},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.file);
        const Esito e = esegui({"importa", bunch(), c.file, "--prova"}, std::nullopt);
        EXPECT_EQ(e.stato, c.stato) << e.err;
        for (const auto& r : c.righe)
            EXPECT_THAT(e.out, HasSubstr(r));
        EXPECT_THAT(e.err, HasSubstr(c.err));
        // The PIN "0123" from the CSV is never shown.
        EXPECT_THAT(e.out + e.err, Not(HasSubstr("0123")));
        EXPECT_TRUE(contenuto(bunch()) == prima);
    }
    // In JSON the trial gives the counts and the error rows, and esito is null because nothing was
    // imported.
    const Json j = Json::parse(
        esegui({"importa", bunch(), dir() + "/conti.csv", "--prova", "--json"}, std::nullopt).out);
    EXPECT_EQ(j["login"], 2);
    EXPECT_EQ(j["senzaCodice"], 2);
    EXPECT_EQ(j["errori"][0]["riga"], 3);
    // Still no write to the Bunch after the JSON trial.
    EXPECT_TRUE(j["esito"].is_null());
    EXPECT_TRUE(contenuto(bunch()) == prima);

    // Without --prova the sheet's logins arrive, a PIN with its leading zero.
    const Esito e = esegui({"importa", bunch(), dir() + "/conti.csv"});
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("Importazione: 2 creati, 0 aggiornati, 0 rifiutati."));
    // The first login without a code gets "1", and its PIN keeps the leading zero, "0123".
    EXPECT_THAT(esegui({"mostra", bunch(), "1", "--rivela"}).out, HasSubstr("pin: 0123"));
}

// foglio writes a new ZIP-based sheet and refuses an existing path. It also refuses a symbolic
// link whose target does not exist yet.
TEST_F(CliFile, TheImportSheetIsNeverWrittenOverAFile) {
    const std::string file = dir() + "/foglio.xlsx";
    Esito e = esegui({"foglio", file}, std::nullopt);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("Foglio salvato in " + file));
    const std::string scritto = contenuto(file);
    // The sheet starts with "PK", the ZIP signature.
    EXPECT_EQ(scritto.substr(0, 2), "PK");
    e = esegui({"foglio", file}, std::nullopt);
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("esiste già"));
    EXPECT_TRUE(contenuto(file) == scritto);
    // Nor through a link to a file that does not exist yet.
    const std::string collegamento = dir() + "/collegamento.xlsx";
    // A dangling link. Writing through it would create the target file, which must not happen.
    std::filesystem::create_symlink(dir() + "/altrove.xlsx", collegamento);
    EXPECT_EQ(esegui({"foglio", collegamento}, std::nullopt).stato, 1);
    EXPECT_FALSE(std::filesystem::exists(dir() + "/altrove.xlsx"));
}

// Someone without the password deposits; the next opening with it applies the deposit, once.
TEST_F(CliFile, ADepositWithoutThePasswordIsAppliedByTheNextOpening) {
    // Deposits made without the password wait as .tvd files. The next opening with the password
    // applies them once and then only lists them.
    creaBunch();
    const std::string file = dir() + "/da-depositare.json";
    std::ofstream(file) << R"([{"id": "posta", "descrizione": "Posta", "elementi": [)"
                        << R"({"etichetta": "password", "valore": "segreta"}]}])";
    // Opened with its password, the Bunch has a key to deposit to, if it had none yet.
    Esito e = esegui({"depositi", bunch()});
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_EQ(e.out, "Nessun deposito finora.\n");

    // The deposit prints its file name: nine lower-case letters or digits, an underscore, 32 hex
    // digits and ".tvd".
    e = esegui({"deposita", bunch(), file, "--da", "Mario"}, std::nullopt);
    ASSERT_EQ(e.stato, 0) << e.err;
    const std::string nome = e.out.substr(0, e.out.size() - 1);
    EXPECT_THAT(nome, ::testing::MatchesRegex("[0-9a-z]{9}_[0-9a-f]{32}\\.tvd"));
    // A second deposit of the same file, with no --da.
    e = esegui({"deposita", bunch(), file}, std::nullopt);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(esegui({"elenca", bunch()}).out, Not(HasSubstr("posta")));

    // Opening applies both: the first creates «posta», and the second finds it there already, so
    // it creates nothing.
    e = esegui({"depositi", bunch()});
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.err, HasSubstr("Applicati 2 depositi: 1 login creati, 0 aggiornati."));
    EXPECT_THAT(e.out, HasSubstr(nome + "\tMario\t"));
    EXPECT_THAT(e.out, HasSubstr("\timportazione: da-depositare.json\t"));
    EXPECT_THAT(e.out, HasSubstr("1 creati, 0 aggiornati, 0 rifiutati"));
    EXPECT_THAT(e.out, HasSubstr("0 creati, 0 aggiornati, 0 rifiutati"));
    EXPECT_THAT(esegui({"mostra", bunch(), "posta", "--rivela"}).out,
                HasSubstr("password: segreta"));

    // Applied once: the next opening only lists them.
    e = esegui({"depositi", bunch(), "--json"});
    ASSERT_EQ(e.stato, 0) << e.err;
    // The second opening applies nothing, and both deposits are listed with no refused logins.
    EXPECT_THAT(e.err, Not(HasSubstr("Applicati")));
    const Json lista = Json::parse(e.out);
    ASSERT_EQ(lista.size(), 2u);
    std::set<std::string> nomi;
    for (const auto& d : lista) {
        nomi.insert(d["nome"].get<std::string>());
        EXPECT_TRUE(d["rifiutati"].empty());
    }
    EXPECT_TRUE(nomi.contains(nome));
}

}  // namespace

namespace tovrin {
namespace {

// A recovery key opens the Bunch in place of the password. Making a new key retires the old one.
TEST_F(Cli, ARecoveryKeyOpensInPlaceOfThePasswordAndANewOneRetiresIt) {
    creaBunch();
    ASSERT_EQ(esegui({"aggiungi", bunch(), "--descrizione", "Banca", "--codice", "banca"}).stato,
              0);
    Esito e = esegui({"recupero", "crea", bunch()});
    ASSERT_EQ(e.stato, 0) << e.err;
    // The key is the first line of output, 44 characters. Its last 4 characters are the key's
    // number, as the message shows.
    const std::string primo = e.out.substr(0, e.out.find('\n'));
    EXPECT_EQ(primo.size(), 44u) << e.out;
    EXPECT_THAT(e.err, HasSubstr("Chiave di recupero n. " + primo.substr(40) + " attiva"));

    // Writes the text with a newline into a file under dir(), readable by the owner only, and
    // returns its path.
    const auto inFile = [&](const std::string& nome, const std::string& testo) {
        const std::string percorso = dir() + "/" + nome;
        std::ofstream(percorso) << testo << '\n';
        std::filesystem::permissions(
            percorso, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return percorso;
    };
    // Typed by hand: lower case, spaces.
    std::string scritto = primo;
    // Lower case with spaces in place of dashes, as someone might type it by hand, must still be
    // accepted.
    for (char& c : scritto)
        c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));
    e = esegui({"elenca", bunch(), "--recupero-file", inFile("primo", scritto)}, std::nullopt);
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("banca"));

    // Opened by recovery, a new key needs no password; the file replica loses the old block.
    e = esegui({"recupero", "crea", bunch(), "--recupero-file", dir() + "/primo"}, std::nullopt);
    ASSERT_EQ(e.stato, 0) << e.err;
    const std::string secondo = e.out.substr(0, e.out.find('\n'));
    EXPECT_NE(secondo, primo);
    // Once a new key is made the first one no longer opens, with its own message.
    e = esegui({"elenca", bunch(), "--recupero-file", dir() + "/primo"}, std::nullopt);
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("Questa chiave di recupero non apre questo Bunch"));
    // One extra character makes the code malformed, which is a different message from a wrong key.
    e = esegui({"elenca", bunch(), "--recupero-file", inFile("sbagliato", primo + "X")},
               std::nullopt);
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("Codice di recupero scritto male"));
    EXPECT_EQ(
        esegui({"elenca", bunch(), "--recupero-file", inFile("secondo", secondo)}, std::nullopt)
            .stato,
        0);
    // An unknown action for recupero is a usage error.
    EXPECT_EQ(esegui({"recupero", "stampa", bunch()}).stato, 2);
}

// --foglio writes a PDF of the key only when a key was really made.
TEST_F(Cli, ASheetIsWrittenOnlyForAKeyThatCounts) {
    creaBunch();
    const std::string foglio = dir() + "/foglio.pdf";
    Esito e = esegui({"recupero", "crea", bunch(), "--foglio", foglio});
    ASSERT_EQ(e.stato, 0) << e.err;
    std::ifstream letto(foglio, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(letto)), {});
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_GT(pdf.size(), 2000u);

    // A wrong password: no key, and no sheet of a code that opens nothing.
    const std::string altro = dir() + "/altro.pdf";
    // With a wrong password there is no key and no PDF file.
    e = esegui({"recupero", "crea", bunch(), "--foglio", altro}, "non-e-la-password-giusta");
    EXPECT_EQ(e.stato, 1);
    EXPECT_FALSE(std::filesystem::exists(altro));
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// Changing the password rewrites every replica. A new password under 12 characters is refused
// first.
TEST_F(Cli, PasswordChangesThePasswordOfEveryReplica) {
    creaBunch();
    ASSERT_EQ(esegui({"aggiungi", bunch(), "--descrizione", "Banca", "--codice", "banca"}).stato,
              0);
    // The sister is created by naming the Bunch's path here, not its label.
    ASSERT_EQ(esegui({"replica", "crea", bunch(), dir() + "/sorella.tovrin"}).stato, 0);
    const std::string nuova = dir() + "/nuova";
    const auto scrivi = [&](const std::string& testo) {
        std::ofstream(nuova) << testo << '\n';
        std::filesystem::permissions(
            nuova, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    // A weak new password is refused before anything changes.
    scrivi("corta");
    // "corta" is refused for being under 12 characters, before any replica is touched.
    Esito e = esegui({"password", bunch(), "--nuova-password-file", nuova, "--kdf-ops", "1",
                      "--kdf-mem", "8192"});
    EXPECT_EQ(e.stato, 1);
    EXPECT_THAT(e.err, HasSubstr("almeno 12 caratteri"));

    scrivi("lampione-ciottolo-marmellata-7");
    e = esegui({"password", bunch(), "--nuova-password-file", nuova, "--kdf-ops", "1", "--kdf-mem",
                "8192"});
    ASSERT_EQ(e.stato, 0) << e.err;
    EXPECT_THAT(e.out, HasSubstr("casa.tovrin\tsostituita"));
    EXPECT_THAT(e.out, HasSubstr("sorella.tovrin\tsostituita"));
    EXPECT_THAT(e.err, HasSubstr("Password cambiata: 1 login"));
    // On both files the old password now fails and the new one opens.
    for (const std::string& file : {bunch(), dir() + "/sorella.tovrin"}) {
        EXPECT_EQ(esegui({"elenca", file}).stato, 1) << file;
        e = esegui({"elenca", file}, "lampione-ciottolo-marmellata-7");
        EXPECT_EQ(e.stato, 0) << e.err;
        EXPECT_THAT(e.out, HasSubstr("banca"));
    }
}

}  // namespace
}  // namespace tovrin

namespace tovrin {
namespace {

// A Drive place on the command line is read before anything is asked of Google: a wrong one
// is a usage error, and without a client Drive is simply not there.
TEST_F(Cli, DrivePlacesAreReadBeforeGoogleIsAsked) {
    // Each case lists the arguments, the expected exit code and a text that standard error must
    // contain.
    const struct {
        std::vector<std::string> argomenti;
        int stato;
        const char* errore;
    } casi[] = {
        {{"crea", "drive:senza-chiocciola", "--etichetta", "Casa"},
         2,
         "Dopo drive: va l'account Google"},
        {{"crea", "drive:anna@example.com:1AbCdEfGhIjK", "--etichetta", "Casa"},
         2,
         "Un Bunch nuovo va in un file nuovo"},
        {{"replica", "aggiungi", "Casa", "drive:anna@example.com"},
         2,
         "Indica il file su Drive: drive:ACCOUNT:ID."},
        {{"elenca", "drive:anna@example.com:"}, 2, "Dopo l'account va l'ID o il link"},
        {{"elenca", "drive:anna@example.com:1AbCdEfGhIjK"},
         1,
         "Google Drive non è disponibile: questa versione non ha un client OAuth"},
        {{"google", "account"}, 1, "Google Drive non è disponibile"},
        {{"google", "boh"}, 2, "Uso: google accedi"},
    };
    // Created after the table so that «Casa» exists for the replica case. The wrong-shape cases
    // are usage errors, exit 2, while a well-formed Drive place without a client fails with exit
    // 1.
    creaBunch();
    for (const auto& c : casi) {
        const Esito e = esegui(c.argomenti);
        EXPECT_EQ(e.stato, c.stato) << c.argomenti[0] << " " << c.argomenti[1] << ": " << e.err;
        EXPECT_THAT(e.err, HasSubstr(c.errore)) << c.argomenti[1];
    }
}

}  // namespace
}  // namespace tovrin
