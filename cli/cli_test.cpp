#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

const std::string kPassword = "Tr3no-Viola-Lampada!";

struct Esito {
    int stato = -1;
    std::string out;
    std::string err;
};

class Cli : public ::testing::Test {
  protected:
    QTemporaryDir cartella;
    std::string dir() const { return cartella.path().toStdString(); }
    std::string bunch() const { return dir() + "/casa.tovrin"; }

    Esito esegui(const std::vector<std::string>& argomenti,
                 const std::optional<std::string>& password = kPassword) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("TOVRIN_PASSWORD");
        if (password) env.insert("TOVRIN_PASSWORD", QString::fromStdString(*password));
        env.insert("TOVRIN_DATI", QString::fromStdString(dir() + "/dati"));
        p.setProcessEnvironment(env);
        p.setStandardInputFile(QProcess::nullDevice());
        QStringList args;
        for (const auto& a : argomenti)
            args << QString::fromStdString(a);
        p.start(TOVRIN_CLI, args);
        p.waitForFinished(120000);
        return {p.exitCode(), p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }

    std::string contenuto(const std::string& percorso) const {
        std::ifstream f(percorso, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    void creaBunch() {
        const Esito e =
            esegui({"crea", bunch(), "--etichetta", "Casa", "--kdf-ops", "1", "--kdf-mem", "8192"});
        ASSERT_EQ(e.stato, 0) << e.err;
    }
};

TEST_F(Cli, ComandiDaCapoAFondo) {
    creaBunch();
    // Steps on one Bunch, each seeing what the earlier ones left.
    struct Passo {
        std::vector<std::string> argomenti;
        int stato;
        std::string out;  // expected inside standard output
        std::string err;  // expected inside standard error
    };
    const std::string f = bunch();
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
        {{"mostra", f, "nessuno"}, 1, "", "Login inesistente."},
        {{"mostra", f, "a?b"}, 1, "", "Login inesistente."},
        {{"elimina", f, "1"}, 0, "", ""},
        {{"elimina", f, "1"}, 1, "", "Login inesistente."},
        {{"elenca", f, "--eliminati"}, 0, "1\tPosta\t(eliminato)\n", ""},
        {{"elenca", dir() + "/manca.tovrin"}, 1, "", "In questo luogo non c'è un Bunch tovrin."},
        // Wrong use of the command line.
        {{"boh"}, 2, "", "Comando sconosciuto: boh"},
        {{"elenca"}, 2, "", "Argomenti sbagliati per elenca."},
        {{"elenca", f, "--rivela"}, 2, "", "Opzione sconosciuta: --rivela."},
        {{"elenca", f, "--password", "x"}, 2, "", "La password non si passa come argomento"},
        {{"aggiungi", f, "--codice", "x"}, 2, "", "Manca --descrizione."},
        {{"aggiungi", f, "--descrizione", "X", "--elemento", "senza-uguale"},
         2,
         "",
         "ETICHETTA=VALORE"},
        {{"sostituisci", f, "banca", "password", "--valore", "1", "--genera"}, 2, "", "--genera"},
        {{"crea", dir() + "/altro.tovrin", "--kdf-ops", "tre"}, 2, "", "--kdf-ops"},
    };
    for (const auto& passo : passi) {
        std::string riga;
        for (const auto& a : passo.argomenti)
            riga += a + " ";
        SCOPED_TRACE(riga);
        const Esito e = esegui(passo.argomenti);
        EXPECT_EQ(e.stato, passo.stato) << e.err;
        EXPECT_THAT(e.out, HasSubstr(passo.out));
        EXPECT_THAT(e.err, HasSubstr(passo.err));
    }
}

TEST_F(Cli, UscitaJson) {
    creaBunch();
    const std::string f = bunch();
    ASSERT_EQ(
        esegui({"aggiungi", f, "--descrizione", "Banca", "--codice", "banca", "--utente", "mario",
                "--elemento", "password=1234", "--segreto", "password", "--elemento", "cliente=77"})
            .stato,
        0);
    const Json lista = Json::parse(esegui({"elenca", f, "--json"}).out);
    ASSERT_EQ(lista.size(), 1u);
    std::vector<std::string> campi;
    for (const auto& [k, v] : lista[0].items())
        campi.push_back(k);
    EXPECT_THAT(campi, ::testing::ElementsAre("rec", "codice", "descrizione", "testata", "versione",
                                              "hlc", "eliminato", "conflitti", "codiceDoppio"));
    EXPECT_EQ(lista[0]["codice"], "banca");
    EXPECT_EQ(lista[0]["testata"]["attr"]["utente"]["v"], "mario");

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
    EXPECT_EQ(valori(false),
              (std::map<std::string, Json>{{"password", nullptr}, {"cliente", "77"}}));
    EXPECT_EQ(valori(true), (std::map<std::string, Json>{{"password", "1234"}, {"cliente", "77"}}));

    ASSERT_EQ(esegui({"sostituisci", f, "banca", "password", "--genera"}).stato, 0);
    const Json versioni = Json::parse(esegui({"versioni", f, "banca", "--json"}).out);
    ASSERT_EQ(versioni.size(), 2u);
    EXPECT_EQ(versioni[0]["corrente"], true);
    EXPECT_EQ(versioni[1]["inConflitto"], false);
    const Json login = Json::parse(esegui({"mostra", f, "banca", "--json", "--rivela"}).out);
    int inUso = 0;
    for (const auto& e : login["corpo"]["elementi"]) {
        if (e["etichetta"] == "password" && !e.contains("obsoletoDal")) {
            ++inUso;
            EXPECT_EQ(e["valore"].get<std::string>().size(), 20u);
        }
    }
    EXPECT_EQ(inUso, 1);
}

TEST_F(Cli, RifiutiCheNonToccanoIlFile) {
    creaBunch();
    const std::string f = bunch();
    ASSERT_EQ(esegui({"aggiungi", f, "--descrizione", "Banca"}).stato, 0);
    const std::string prima = contenuto(f);

    const Esito sbagliata = esegui({"aggiungi", f, "--descrizione", "Posta"}, "Sbagliata-42-xx!");
    EXPECT_EQ(sbagliata.stato, 1);
    EXPECT_THAT(sbagliata.err, HasSubstr("Password sbagliata."));
    EXPECT_TRUE(contenuto(f) == prima);

    // A cut file: what is whole still reads, and reading it changes nothing.
    const std::string tagliato = dir() + "/tagliato.tovrin";
    const std::string resto = prima.substr(0, prima.size() - 7);
    std::ofstream(tagliato, std::ios::binary) << resto;
    const Esito lettura = esegui({"elenca", tagliato});
    EXPECT_EQ(lettura.stato, 0) << lettura.err;
    EXPECT_TRUE(contenuto(tagliato) == resto);

    const std::string testo = dir() + "/note.txt";
    std::ofstream(testo) << "non sono un Bunch\n";
    const Esito nonBunch = esegui({"elenca", testo});
    EXPECT_EQ(nonBunch.stato, 1);
    EXPECT_THAT(nonBunch.err, HasSubstr("Non è un file di un Bunch tovrin"));
    EXPECT_EQ(contenuto(testo), "non sono un Bunch\n");
}

TEST_F(Cli, PasswordDaFileESenzaPassword) {
    creaBunch();
    const std::string file = dir() + "/pw";
    std::ofstream(file) << kPassword << "\n";
    const Esito e = esegui({"elenca", bunch(), "--password-file", file}, std::nullopt);
    EXPECT_EQ(e.stato, 0) << e.err;
    std::ofstream(file) << "Sbagliata-42-xx!";
    EXPECT_EQ(esegui({"elenca", bunch(), "--password-file", file}, std::nullopt).stato, 1);
}

TEST_F(Cli, CreaRegistraIlBunch) {
    creaBunch();
    EXPECT_TRUE(std::filesystem::exists(dir() + "/dati/tovrin.db"));
    EXPECT_EQ(esegui({"--version"}).out.rfind("tovrin-cli ", 0), 0u);
    EXPECT_EQ(esegui({"--help"}).stato, 0);
}

}  // namespace
