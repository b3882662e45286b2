/*
 * Tests Appunti against the real offscreen Qt clipboard with a manual clock. Each test first
 * empties the shared clipboard through vuoti. OrarioManuale::avanza moves time forward so that
 * pending timers fire. Table-driven cases cover the delay, copies made by others in the meantime,
 * and the lock. LavagnaGuasta wraps the real clipboard to make writing, reading or clearing fail
 * on demand.
 */
#include "host/appunti.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "host/test_qt.h"

namespace tovrin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Non-ASCII letters and a newline check that the secret reads back unchanged both as text and as
// raw UTF-8 bytes.
constexpr char kSegreto[] = "pä55 wörd\n2";
const QString kSegretoQ = QString::fromUtf8(kSegreto);
// The same format name that appunti.cpp uses, where it is not visible outside that file.
const QString kSuggerimento = QStringLiteral("x-kde-passwordManagerHint");

QClipboard& sistema() {
    // Called before clipboard(), which needs a running GUI application.
    test::applicazione();
    return *QGuiApplication::clipboard();
}

// The offscreen platform's clipboard is real and shared by the whole program: each test
// starts from an empty one.
QClipboard& vuoti() {
    sistema().clear();
    return sistema();
}

TEST(Appunti, SecretIsMarkedForClipboardManagersPlainTextIsNot) {
    QClipboard& appunti = vuoti();
    LavagnaQt lavagna;
    OrarioManuale orario;
    Appunti a(lavagna, orario);

    ASSERT_TRUE(a.copiaSegreto(BufferSicuro::daTesto(kSegreto), 30s));
    const QMimeData* dati = appunti.mimeData();
    ASSERT_NE(dati, nullptr);
    EXPECT_EQ(dati->text(), kSegretoQ);
    // The raw text/plain bytes are the secret's UTF-8 bytes.
    EXPECT_EQ(dati->data(QStringLiteral("text/plain")), QByteArray(kSegreto));
    EXPECT_TRUE(dati->hasFormat(kSuggerimento));
    EXPECT_EQ(dati->data(kSuggerimento), QByteArray("secret"));

    // A plain copy replaces the secret, so it carries no hint and no secret stays waiting.
    ASSERT_TRUE(a.copia("nota"));
    EXPECT_EQ(appunti.text(), QStringLiteral("nota"));
    EXPECT_FALSE(appunti.mimeData()->hasFormat(kSuggerimento));
    EXPECT_FALSE(a.segretoInAttesa());
}

// What happens after the secret is copied: time passes, someone else copies, the lock comes.
enum class Poi { nulla, altroProgramma, copiaNormale };

struct CasoTempo {
    const char* nome;
    std::chrono::seconds dopo;
    std::chrono::seconds passano;
    Poi poi;
    bool blocco;
    QString attesi;  // what the clipboard holds at the end
    // Checked only in the cases that lock.
    Svuotamento esitoBlocco = Svuotamento::nessunSegreto;
};

TEST(Appunti, SecretClearedOnlyWhileStillOurs) {
    const CasoTempo casi[] = {
        {"cleared when its time comes", 30s, 30s, Poi::nulla, false, ""},
        {"kept one second before", 30s, 29s, Poi::nulla, false, kSegretoQ},
        {"another program copied meanwhile", 15s, 15s, Poi::altroProgramma, false, "altro"},
        {"plain copy meanwhile", 15s, 15s, Poi::copiaNormale, false, "altro"},
        {"zero is never", 0s, 24h, Poi::nulla, false, kSegretoQ},
        {"lock clears it", 60s, 10s, Poi::nulla, true, "", Svuotamento::svuotati},
        {"lock clears it with zero", 0s, 1h, Poi::nulla, true, "", Svuotamento::svuotati},
        {"lock leaves another program's copy", 60s, 10s, Poi::altroProgramma, true, "altro",
         Svuotamento::cambiati},
        {"lock after the time has nothing to do", 15s, 20s, Poi::nulla, true, "",
         Svuotamento::nessunSegreto},
    };
    for (const CasoTempo& c : casi) {
        SCOPED_TRACE(c.nome);
        QClipboard& appunti = vuoti();
        LavagnaQt lavagna;
        OrarioManuale orario;
        Appunti a(lavagna, orario);

        ASSERT_TRUE(a.copiaSegreto(BufferSicuro::daTesto(kSegreto), c.dopo));
        // Written straight to the Qt clipboard and not through Appunti, so the fingerprint no
        // longer matches and the timer leaves it alone.
        if (c.poi == Poi::altroProgramma) appunti.setText(QStringLiteral("altro"));
        if (c.poi == Poi::copiaNormale) {
            // Goes through Appunti, which forgets the secret and its timer when it copies.
            ASSERT_TRUE(a.copia("altro"));
        }
        // Moves time forward. For "kept one second before", 29s is short of the 30s delay, so the
        // timer has not fired.
        orario.avanza(c.passano);
        if (c.blocco) {
            EXPECT_EQ(a.svuotaSeSegreto(), c.esitoBlocco);
        }
        EXPECT_EQ(appunti.text(), c.attesi);
        // A timer is pending exactly when a secret still waits with a positive delay. In "lock
        // after the time", the timer already cleared the clipboard at 15s, so no timer remains and
        // the lock finds nothing to do.
        EXPECT_EQ(orario.inAttesa(), a.segretoInAttesa() && c.dopo > 0s ? 1u : 0u);
    }
}

// The system clipboard with faults on demand.
class LavagnaGuasta : public Lavagna {
  public:
    // When it is not writable it fails without touching the real clipboard.
    bool scrivi(std::unique_ptr<QMimeData> dati) override {
        return scrivibile && vera.scrivi(std::move(dati));
    }
    std::optional<QString> testo() const override {
        if (!leggibile) return std::nullopt;
        return vera.testo();
    }
    void svuota() override {
        if (svuotabile) vera.svuota();
    }

    LavagnaQt vera;
    bool scrivibile = true;
    bool leggibile = true;
    bool svuotabile = true;
};

struct CasoGuasto {
    const char* nome;
    bool scrivibile, leggibile, svuotabile;
    bool copiato;
    Svuotamento esito;
    QString attesi;
    bool ancoraInAttesa;
};

// A secret is never reported cleared when it was not, and one that may still be there is
// tried again at the next lock.
TEST(Appunti, NeverReportedClearedWhenItWasNot) {
    // "no clipboard": the copy fails and nothing is remembered. "unreadable": the copy cannot be
    // confirmed, but the clearing runs anyway and, unable to reread, keeps the secret waiting.
    // "clear that does not take": the secret stays in the clipboard and stays waiting.
    const CasoGuasto casi[] = {
        {"no clipboard", false, true, true, false, Svuotamento::nessunSegreto, "", false},
        {"unreadable is cleared anyway", true, false, true, false, Svuotamento::nonRiuscito, "",
         true},
        {"clear that does not take", true, true, false, true, Svuotamento::nonRiuscito, kSegretoQ,
         true},
    };
    for (const CasoGuasto& c : casi) {
        SCOPED_TRACE(c.nome);
        QClipboard& appunti = vuoti();
        LavagnaGuasta lavagna;
        lavagna.scrivibile = c.scrivibile;
        lavagna.leggibile = c.leggibile;
        lavagna.svuotabile = c.svuotabile;
        OrarioManuale orario;
        Appunti a(lavagna, orario);

        EXPECT_EQ(a.copiaSegreto(BufferSicuro::daTesto(kSegreto), 30s), c.copiato);
        EXPECT_EQ(a.svuotaSeSegreto(), c.esito);
        EXPECT_EQ(appunti.text(), c.attesi);
        EXPECT_EQ(a.segretoInAttesa(), c.ancoraInAttesa);
    }
}

TEST(Appunti, UnreadableWhenItsTimeComesIsClearedAnyway) {
    QClipboard& appunti = vuoti();
    LavagnaGuasta lavagna;
    OrarioManuale orario;
    Appunti a(lavagna, orario);
    ASSERT_TRUE(a.copiaSegreto(BufferSicuro::daTesto(kSegreto), 15s));
    // Reading fails only after the copy has been confirmed, so the timer finds an unreadable
    // clipboard.
    lavagna.leggibile = false;
    orario.avanza(15s);
    // The real clipboard is empty even though Appunti could not check what it held.
    EXPECT_EQ(appunti.text(), QString());
}

TEST(Appunti, CopyCommandAnswersTheNotice) {
    QClipboard& appunti = vuoti();
    LavagnaQt lavagna;
    OrarioManuale orario;
    Appunti a(lavagna, orario);
    RegistroComandi registro;
    registro.aggiungi(a.comandi());

    std::optional<json> esito;
    auto fatto =
        registro.chiama("appunti_copia", {{"testo", "utente@esempio.it"}}).then([&](Esito e) {
            esito = e.perPagina();
        });
    // The result must already be there when chiama returns, since the handler is synchronous.
    ASSERT_TRUE(esito.has_value());
    // perPagina wraps the notice as the value of an ok answer.
    EXPECT_EQ(*esito,
              (json{{"ok", true},
                    {"valore",
                     {{"copiato", true}, {"avviso", "Copiato."}, {"argomenti", json::array()}}}}));
    EXPECT_EQ(appunti.text(), QStringLiteral("utente@esempio.it"));
    // Not a secret: nothing waits to clear it.
    EXPECT_EQ(orario.inAttesa(), 0u);
}

TEST(Appunti, NoticeNamesTheSecondsOnlyWhenASecretWillBeCleared) {
    struct Caso {
        bool copiato, segreto;
        std::chrono::seconds dopo;
        json avviso;
    } const casi[] = {
        {true, true, 30s, {"Copiato. Gli appunti si svuotano tra {0} secondi.", {"30"}}},
        {true, true, 0s, {"Copiato.", json::array()}},
        {true, false, 30s, {"Copiato.", json::array()}},
        {false, true, 30s, {"Il browser non permette di copiare negli appunti.", json::array()}},
    };
    for (const Caso& c : casi) {
        const json a = avvisoCopia(c.copiato, c.segreto, c.dopo);
        EXPECT_EQ(a["copiato"], c.copiato);
        // The notice and its arguments are compared as one pair with the expected array.
        EXPECT_EQ(json::array({a["avviso"], a["argomenti"]}), c.avviso) << c.avviso.dump();
    }
}

}  // namespace
}  // namespace tovrin
