/*
 * Tests indirizzoWeb on accepted and refused inputs, BrowserDiSistema's choice between the BROWSER
 * program and the desktop opener, the apri_indirizzo command through RegistroComandi, and one real
 * program start. The fake actions built by finte record every call in a Registrato, so each case
 * checks how many starts and opens happened and with which arguments. The last test needs
 * test::applicazione and the TOVRIN_REGISTRA_ARGOMENTI program, which it expects to write its
 * arguments into the file named by TOVRIN_ARGOMENTI_IN.
 */
#include "host/indirizzi.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <filesystem>

#include "host/test_qt.h"

namespace tovrin {
namespace {

using nlohmann::json;

// Accepted cases compare against the FullyEncoded string: scheme and host come back lowercased,
// the path keeps its case, and %20 stays encoded.
TEST(IndirizzoWeb, OnlyHttpAndHttpsWithAHost) {
    struct Caso {
        const char* testo;
        const char* atteso;  // nullptr: refused
    };
    // Refused rows cover other schemes, a mixed-case javascript scheme with an encoded newline,
    // scheme-relative and bare forms, a missing host, a raw space, a leading space, and the
    // control bytes the pre-check drops.
    const Caso casi[] = {
        {"https://esempio.it/", "https://esempio.it/"},
        {"http://esempio.it", "http://esempio.it"},
        {"HTTPS://Esempio.IT/Pagina?a=1#b", "https://esempio.it/Pagina?a=1#b"},
        {"https://esempio.it/a%20b", "https://esempio.it/a%20b"},
        {"https://127.0.0.1:8080/x", "https://127.0.0.1:8080/x"},
        {"javascript:alert(1)", nullptr},
        {"JavaScript://esempio.it/%0aalert(1)", nullptr},
        {"file:///etc/passwd", nullptr},
        {"file://esempio.it/x", nullptr},
        {"data:text/html,<script>alert(1)</script>", nullptr},
        {"ftp://esempio.it/", nullptr},
        {"tovrin://app/index.html", nullptr},
        {"esempio.it", nullptr},
        {"//esempio.it/x", nullptr},
        {"/percorso/locale", nullptr},
        {"https:", nullptr},
        {"https://", nullptr},
        {"https:esempio.it", nullptr},
        {"https:///x", nullptr},
        {"https://esempio.it/a b", nullptr},
        {" https://esempio.it/", nullptr},
        {"https://esempio.it/\n", nullptr},
        {"https://esempio.it/\t", nullptr},
        {"https://esempio.it/\x7f", nullptr},
        {"", nullptr},
    };
    for (const Caso& c : casi) {
        const auto url = indirizzoWeb(c.testo);
        if (c.atteso == nullptr) {
            EXPECT_FALSE(url.has_value()) << c.testo;
            continue;
        }
        // ASSERT stops the test before an empty optional would be dereferenced.
        ASSERT_TRUE(url.has_value()) << c.testo;
        EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.atteso);
    }
    // More than 8192 bytes in all, so the length check refuses it before any parsing.
    EXPECT_FALSE(indirizzoWeb("https://esempio.it/" + std::string(9000, 'a')).has_value());
}

// Holds, in call order, what the fake start and desktop actions received.
struct Registrato {
    std::vector<std::pair<QString, QStringList>> avviati;
    std::vector<QUrl> desktop;
};

// browser is returned only for the BROWSER variable; avvia and desktop are what the fake start and
// opener report. The lambdas hold r by reference, so r must outlive the returned Azioni.
BrowserDiSistema::Azioni finte(Registrato& r, std::optional<std::string> browser, bool avvia,
                               bool desktop) {
    return {
        [browser](const char* v) {
            return std::string_view(v) == "BROWSER" ? browser : std::nullopt;
        },
        [&r, avvia](const QString& p, const QStringList& a) {
            r.avviati.emplace_back(p, a);
            return avvia;
        },
        [&r, desktop](const QUrl& u) {
            r.desktop.push_back(u);
            return desktop;
        },
    };
}

TEST(BrowserDiSistema, BrowserVariableFirstElseTheDesktopOpener) {
    // The ; in the query lets the checks confirm that the address reaches the program unchanged.
    const QUrl url("https://esempio.it/?a=1;b");
    struct Caso {
        const char* nome;
        std::optional<std::string> browser;
        bool avvia, desktop;
        std::size_t avviati, aperti;
        const char* errore;
    };
    // avviati and aperti are the expected counts of start and desktop calls; a BROWSER that fails
    // to start must give one start and no desktop fallback.
    const Caso casi[] = {
        {"BROWSER set", "firefox", true, true, 1, 0, nullptr},
        {"BROWSER unset", std::nullopt, true, true, 0, 1, nullptr},
        {"BROWSER empty", "", true, true, 0, 1, nullptr},
        {"BROWSER does not start", "/nessuno", false, true, 1, 0,
         "Impossibile aprire il browser: il programma indicato da BROWSER (/nessuno) non si "
         "avvia."},
        {"no opener", std::nullopt, true, false, 0, 1,
         "Impossibile aprire il browser: nessun programma apre gli indirizzi web."},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        Registrato r;
        BrowserDiSistema browser(finte(r, c.browser, c.avvia, c.desktop));
        if (c.errore == nullptr) {
            EXPECT_NO_THROW(browser.apri(url));
        } else {
            // A case that expects an error fails if apri returns normally, and the message must
            // match exactly, BROWSER value included.
            try {
                browser.apri(url);
                ADD_FAILURE() << "no error";
            } catch (const Errore& e) {
                EXPECT_STREQ(e.what(), c.errore);
            }
        }
        // The counts are checked after errors too, so a fallback after a failed start would show
        // up here.
        ASSERT_EQ(r.avviati.size(), c.avviati);
        ASSERT_EQ(r.desktop.size(), c.aperti);
        if (c.avviati == 1) {
            EXPECT_EQ(r.avviati[0].first.toStdString(), *c.browser);
            EXPECT_EQ(r.avviati[0].second, QStringList{"https://esempio.it/?a=1;b"});
        }
        if (c.aperti == 1) {
            EXPECT_EQ(r.desktop[0], url);
        }
    }
}

TEST(BrowserDiSistema, TheCommandRefusesOtherSchemesBeforeAnythingStarts) {
    Registrato r;
    BrowserDiSistema browser(finte(r, "firefox", true, true));
    RegistroComandi registro;
    registro.aggiungi(comandiIndirizzi(browser));
    // If the continuation has not set esito by the time chiama returns, the result is the string
    // nessuna risposta, which matches none of the expectations.
    const auto chiama = [&](json argomenti) {
        std::optional<json> esito;
        auto fatto = registro.chiama("apri_indirizzo", std::move(argomenti)).then([&](Esito e) {
            esito = e.perPagina();
        });
        return esito.value_or(json("nessuna risposta"));
    };
    const json rifiuto = {{"ok", false},
                          {"errore", "Si aprono solo indirizzi web (http o https)."}};
    EXPECT_EQ(chiama({{"indirizzo", "javascript:alert(1)"}}), rifiuto);
    EXPECT_EQ(chiama({{"indirizzo", "file:///etc/passwd"}}), rifiuto);
    // Neither refusal may reach the fake start, which shows the scheme check runs before apri.
    EXPECT_TRUE(r.avviati.empty());
    EXPECT_EQ(chiama({{"indirizzo", "https://esempio.it/aiuto"}}),
              (json{{"ok", true}, {"valore", nullptr}}));
    // Only the accepted address reached the fake BROWSER program, as its single argument.
    ASSERT_EQ(r.avviati.size(), 1u);
    EXPECT_EQ(r.avviati[0].second, QStringList{"https://esempio.it/aiuto"});
}

// The real start: a shell would split the program's path at the space, and run what follows
// ; or $( in the address.
TEST(BrowserDiSistema, TheBrowserProgramGetsTheAddressAsItsOneArgumentWithNoShell) {
    test::applicazione();
    QTemporaryDir dir;
    // The folder name holds a space and $(x), and the program name a ;, so a shell command line
    // built from them would split or substitute.
    const std::string cartella = dir.filePath("con spazio $(x)").toStdString();
    std::filesystem::create_directory(cartella);
    const std::string programma = cartella + "/apri;browser";
    std::filesystem::create_symlink(TOVRIN_REGISTRA_ARGOMENTI, programma);
    const std::string registro = dir.filePath("argomenti").toStdString();
    const std::string traccia = dir.filePath("eseguito").toStdString();
    setenv("TOVRIN_ARGOMENTI_IN", registro.c_str(), 1);

    // Both $(touch ...) and ;touch ... aim at the traccia path, so that file would appear only if
    // a shell read the address.
    const std::string indirizzo =
        "https://esempio.it/a?b=1&c=$(touch%20" + traccia + ");touch%20" + traccia + "&d='e'";
    const auto url = indirizzoWeb(indirizzo);
    ASSERT_TRUE(url.has_value());
    BrowserDiSistema::Azioni azioni = BrowserDiSistema::azioniReali();
    // Only the environment is faked: BROWSER always names the linked program, while starting and
    // opening stay real.
    azioni.ambiente = [&](const char*) { return std::optional<std::string>(programma); };
    BrowserDiSistema(azioni).apri(*url);

    QElapsedTimer tempo;
    tempo.start();
    // startDetached does not wait, so this polls for up to 20 seconds for the started program to
    // write its file.
    while (!std::filesystem::exists(registro) && tempo.elapsed() < 20000)
        QThread::msleep(20);
    unsetenv("TOVRIN_ARGOMENTI_IN");
    QFile file(QString::fromStdString(registro));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the program did not run";
    // Exactly one argument: the encoded address followed by the NUL that the recording program
    // writes after each argument.
    EXPECT_EQ(file.readAll().toStdString(), url->toString(QUrl::FullyEncoded).toStdString() + '\0');
    // The encoded address still contains );touch%20/, so the missing traccia file below shows that
    // no shell ran it.
    EXPECT_NE(url->toString(QUrl::FullyEncoded).toStdString().find(");touch%20/"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(traccia));
}

}  // namespace
}  // namespace tovrin
