/*
 * Tests the dialog layer without native dialogs: reading the answer file, choosing a selector by
 * test mode and variable, the one-at-a-time rule of the dialog commands run through a
 * RegistroComandi, argument rejection, and the path matching of PercorsiConsegnati.
 * SelettoreAperto keeps each request pending on a QPromise, so a test can hold a dialog open and
 * answer it later. SelettoreFisso answers at once.
 */
#include "host/dialoghi.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "host/test_qt.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using nlohmann::json;
using Risposta = std::optional<std::string>;

// A dialog that stays open until the test answers it.
class SelettoreAperto : public Selettore {
  public:
    // Records the request and awaits a started promise's future; the coroutine stays suspended
    // until rispondi fulfils that promise.
    QCoro::Task<Risposta> chiedi(RichiestaScelta richiesta) override {
        richieste.push_back(richiesta);
        promesse.emplace_back();
        QFuture<Risposta> futuro = promesse.back().future();
        promesse.back().start();
        Risposta r = co_await futuro;
        co_return r;
    }

    // Answers the oldest pending request first, so answers go out in request order; at least one
    // request must be pending.
    void rispondi(Risposta r) {
        QPromise<Risposta> p = std::move(promesse.front());
        promesse.pop_front();
        p.addResult(std::move(r));
        p.finish();
    }

    std::vector<RichiestaScelta> richieste;
    std::deque<QPromise<Risposta>> promesse;
};

class SelettoreFisso : public Selettore {
  public:
    explicit SelettoreFisso(std::string risposta) : risposta_(std::move(risposta)) {}
    // Ignores the request and answers the fixed path at once; the selector tests use it as the
    // native dialog.
    QCoro::Task<Risposta> chiedi(RichiestaScelta) override { co_return Risposta(risposta_); }

  private:
    std::string risposta_;
};

// Runs a call whose answer must come at once, without any dialog being waited for.
json subito(const RegistroComandi& registro, const std::string& nome, json argomenti) {
    // The then-continuation sets esito only when the call's task finishes, so a call that waits
    // for a dialog leaves it empty at the check and fails.
    std::optional<json> esito;
    auto fatto =
        registro.chiama(nome, std::move(argomenti)).then([&](Esito e) { esito = e.perPagina(); });
    EXPECT_TRUE(esito.has_value()) << nome;
    return esito.value_or(json("nessuna risposta"));
}

// Binary mode keeps "\r\n" in the file exactly as given; modo adds flags such as append.
void scrivi(const std::string& file, const std::string& testo, std::ios::openmode modo = {}) {
    std::ofstream(file, std::ios::binary | modo) << testo;
}

// Each case builds a fresh Dialoghi over its own file and asks once per expected answer. For
// "/a/uno.tovrin\n\n/b/due\n": the first line, a cancel for the empty line, "/b/due", then cancels
// once no line is left.
TEST(RisposteDaFile, LinesAnsweredInOrderEmptyOrMissingIsCancel) {
    test::applicazione();
    QTemporaryDir dir;
    struct Caso {
        const char* nome;
        std::optional<std::string> contenuto;  // nullopt: no file
        std::vector<Risposta> risposte;
    };
    const Caso casi[] = {
        {"empty line between",
         "/a/uno.tovrin\n\n/b/due\n",
         {"/a/uno.tovrin", std::nullopt, "/b/due", std::nullopt, std::nullopt}},
        {"CRLF, no final newline", "/a\r\n/b c/d", {"/a", "/b c/d", std::nullopt}},
        {"only an empty line", "\n", {std::nullopt, std::nullopt}},
        {"empty file", "", {std::nullopt}},
        {"no file", std::nullopt, {std::nullopt, std::nullopt}},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        // The case name doubles as the file name, so cases never share a file; the "no file" case
        // never writes one.
        const std::string file = dir.filePath(c.nome).toStdString();
        if (c.contenuto) scrivi(file, *c.contenuto);
        PercorsiConsegnati consegnati;
        Dialoghi dialoghi(std::make_unique<RisposteDaFile>(file), consegnati);
        for (const Risposta& attesa : c.risposte) {
            EXPECT_EQ(test::aspetta(dialoghi.chiedi(RichiestaScelta())), attesa);
            // Only real answers are expected to be registered, under Scelta::file, the default
            // tipo of an empty request.
            if (attesa) {
                EXPECT_TRUE(consegnati.consegnato(Scelta::file, *attesa)) << *attesa;
            }
        }
    }

    // Read at each request: a line added after the first answers the second.
    const std::string file = dir.filePath("in corso").toStdString();
    scrivi(file, "/uno\n");
    RisposteDaFile risposte(file);
    EXPECT_EQ(test::aspetta(risposte.chiedi({})), Risposta("/uno"));
    EXPECT_EQ(test::aspetta(risposte.chiedi({})), std::nullopt);
    scrivi(file, "\n/tre\n", std::ios::app);
    EXPECT_EQ(test::aspetta(risposte.chiedi({})), Risposta("/tre"));
}

// nativi counts the native selectors built. With the variable set, test mode off still builds one.
// Test mode on reads the file. Test mode on with the variable unset cancels, and no native
// selector is built in either test-mode case.
TEST(RisposteDaFile, TheVariableCountsOnlyInTestMode) {
    test::applicazione();
    QTemporaryDir dir;
    const std::string file = dir.filePath("scelte").toStdString();
    scrivi(file, "/dal/file\n");
    int nativi = 0;
    const auto nativo = [&] {
        ++nativi;
        return std::make_unique<SelettoreFisso>("/dal/dialogo");
    };

    setenv("TOVRIN_TEST_SCELTE", file.c_str(), 1);
    EXPECT_EQ(test::aspetta(selettorePer(false, nativo)->chiedi({})), Risposta("/dal/dialogo"));
    EXPECT_EQ(nativi, 1);
    EXPECT_EQ(test::aspetta(selettorePer(true, nativo)->chiedi({})), Risposta("/dal/file"));
    // Test mode with no answer file cancels: no dialog waits for a person who is not there.
    unsetenv("TOVRIN_TEST_SCELTE");
    EXPECT_EQ(test::aspetta(selettorePer(true, nativo)->chiedi({})), std::nullopt);
    EXPECT_EQ(nativi, 1);
}

// The dialogs' commands in a table of their own, over a picker the test answers by hand.
class ConDialoghi : public testing::Test {
  protected:
    ConDialoghi() { registro.aggiungi(dialoghi.comandi()); }

    QApplication& applicazione = test::applicazione();
    std::unique_ptr<SelettoreAperto> aperto = std::make_unique<SelettoreAperto>();
    // The reference is taken before aperto is moved into dialoghi; members initialise in
    // declaration order, so this line must stay above dialoghi.
    SelettoreAperto& selettore = *aperto;
    PercorsiConsegnati consegnati;
    Dialoghi dialoghi{std::move(aperto), consegnati};
    RegistroComandi registro;
};

// While the first dialog is pending, each of the three commands answers ok with a null valore and
// never reaches the selector, so the request count stays 1.
TEST_F(ConDialoghi, OneAtATimeAnotherRequestAnswersNullAtOnce) {
    auto primo = registro.chiama("scegli_file", {{"titolo", "Dove si trova la replica?"},
                                                 {"filtro", "Bunch tovrin"},
                                                 {"estensioni", {"tovrin"}}});
    // The first call reaches the selector synchronously, before any answer exists.
    ASSERT_EQ(selettore.richieste.size(), 1u);
    const json nulla = {{"ok", true}, {"valore", nullptr}};
    EXPECT_EQ(subito(registro, "scegli_cartella", {{"titolo", "Dove creare il Bunch"}}), nulla);
    EXPECT_EQ(subito(registro, "salva_file", {{"titolo", "x"}, {"nome", "a.tovrin"}}), nulla);
    EXPECT_EQ(subito(registro, "scegli_file", {{"titolo", "x"}}), nulla);
    EXPECT_EQ(selettore.richieste.size(), 1u);

    selettore.rispondi("/casa/Bunch.tovrin");
    EXPECT_EQ(test::aspetta(std::move(primo)).perPagina(),
              (json{{"ok", true}, {"valore", "/casa/Bunch.tovrin"}}));
    EXPECT_TRUE(consegnati.consegnato(Scelta::file, "/casa/Bunch.tovrin"));
    // A path is delivered only for the kind of dialog that returned it.
    EXPECT_FALSE(consegnati.consegnato(Scelta::salvataggio, "/casa/Bunch.tovrin"));

    // Closed, with or without an answer, the next request opens a dialog again.
    auto secondo = registro.chiama("salva_file", {{"titolo", "Dove salvo l'esportazione?"},
                                                  {"nome", "tovrin.zip"},
                                                  {"estensioni", {"zip"}}});
    ASSERT_EQ(selettore.richieste.size(), 2u);
    // A cancel registers nothing, as the later check on tovrin.zip confirms.
    selettore.rispondi(std::nullopt);
    EXPECT_EQ(test::aspetta(std::move(secondo)).perPagina(), nulla);
    auto terzo = registro.chiama("scegli_cartella", {{"titolo", "Cartella del Bunch"}});
    ASSERT_EQ(selettore.richieste.size(), 3u);
    selettore.rispondi("/casa/vecchio");
    EXPECT_EQ(test::aspetta(std::move(terzo)).perPagina(),
              (json{{"ok", true}, {"valore", "/casa/vecchio"}}));
    EXPECT_TRUE(consegnati.consegnato(Scelta::cartella, "/casa/vecchio"));
    EXPECT_FALSE(consegnati.consegnato(Scelta::salvataggio, "/casa/tovrin.zip"));

    // The salva_file request carries no filtro, which stays empty rather than defaulting.
    const RichiestaScelta& r = selettore.richieste[1];
    EXPECT_EQ(r.tipo, Scelta::salvataggio);
    EXPECT_EQ(r.titolo, "Dove salvo l'esportazione?");
    EXPECT_EQ(r.nome, "tovrin.zip");
    EXPECT_EQ(r.filtro, "");
    EXPECT_EQ(r.estensioni, std::vector<std::string>{"zip"});
    EXPECT_EQ(selettore.richieste[0].filtro, "Bunch tovrin");
}

// Each case fails at once with ErroreArgomento. The cases are names with a path or "..",
// extensions that are empty or hold a space, dot or wildcard, control characters in text, a
// missing nome, and an estensioni that is not an array.
TEST_F(ConDialoghi, BadArgumentsOpenNothing) {
    struct Caso {
        const char* comando;
        json argomenti;
        const char* errore;
    };
    const Caso casi[] = {
        {"scegli_file",
         {{"titolo", "t"}, {"estensioni", {"to vrin"}}},
         "comando scegli_file: estensione non valida"},
        {"scegli_file",
         {{"titolo", "t"}, {"estensioni", {".tovrin"}}},
         "comando scegli_file: estensione non valida"},
        {"scegli_file",
         {{"titolo", "t"}, {"estensioni", {"*"}}},
         "comando scegli_file: estensione non valida"},
        {"salva_file",
         {{"titolo", "t"}, {"nome", "a"}, {"estensioni", {""}}},
         "comando salva_file: estensione non valida"},
        {"salva_file",
         {{"titolo", "t"}, {"nome", "../.bashrc"}},
         "comando salva_file: il nome proposto non è un nome di file"},
        {"salva_file",
         {{"titolo", "t"}, {"nome", "/etc/x"}},
         "comando salva_file: il nome proposto non è un nome di file"},
        {"salva_file",
         {{"titolo", "t"}, {"nome", ".."}},
         "comando salva_file: il nome proposto non è un nome di file"},
        {"salva_file",
         {{"titolo", "t"}, {"nome", "a\nb"}},
         "comando salva_file: l'argomento nome contiene caratteri di controllo"},
        {"scegli_cartella",
         {{"titolo", "riga\x1b[2J"}},
         "comando scegli_cartella: l'argomento titolo contiene caratteri di controllo"},
        {"salva_file", {{"titolo", "t"}}, "comando salva_file: manca l'argomento nome"},
        {"scegli_file",
         {{"titolo", "t"}, {"estensioni", "tovrin"}},
         "comando scegli_file: l'argomento estensioni non è un array di testi"},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(subito(registro, c.comando, c.argomenti),
                  (json{{"ok", false}, {"errore", c.errore}, {"nome", "ErroreArgomento"}}))
            << c.argomenti;
    // No bad request reached the selector.
    EXPECT_TRUE(selettore.richieste.empty());
}

// The cases expect a match after "." and ".." segments, doubled slashes and a trailing slash are
// resolved. A match needs the same Scelta, is case-sensitive and needs an absolute path; a file
// inside a delivered folder does not match.
TEST(PercorsiConsegnati, OnlyTheSamePathForTheSameUse) {
    PercorsiConsegnati consegnati;
    consegnati.registra(Scelta::file, "/casa/u/a.tovrin");
    consegnati.registra(Scelta::cartella, "/casa/u/repliche/");
    struct Caso {
        Scelta tipo;
        const char* percorso;
        bool atteso;
    };
    const Caso casi[] = {
        {Scelta::file, "/casa/u/a.tovrin", true},
        {Scelta::file, "/casa/u/./a.tovrin", true},
        {Scelta::file, "/casa/u/x/../a.tovrin", true},
        {Scelta::file, "/casa//u/a.tovrin", true},
        {Scelta::cartella, "/casa/u/repliche", true},
        {Scelta::salvataggio, "/casa/u/a.tovrin", false},
        {Scelta::cartella, "/casa/u/a.tovrin", false},
        {Scelta::file, "/casa/u/A.tovrin", false},
        {Scelta::file, "/casa/u/a.tovrin2", false},
        {Scelta::file, "casa/u/a.tovrin", false},
        {Scelta::file, "/casa/u/repliche/a.tovrin", false},
        {Scelta::file, "", false},
    };
    for (const Caso& c : casi)
        EXPECT_EQ(consegnati.consegnato(c.tipo, c.percorso), c.atteso) << c.percorso;
}

}  // namespace
}  // namespace tovrin
