/*
 * Exercises two desktop services over live D-Bus. PortachiaviQt stores, reads and deletes a
 * secret, keyed by service name and account. VerificaPolkit is checked against a fake polkit
 * authority that python3-dbusmock runs on the session bus. The Polkit fixture skips without a
 * session bus, starts the fake on demand, drives it through its org.freedesktop.DBus.Mock methods
 * and stops it after each test.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include "app/custode/portachiavi_qt.h"
#include "host/biometria/verifica_polkit.h"
#include "testing/aspetta.h"

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::aspetta;

// Turns an absent secret into "(niente)" so missing and present values compare as plain strings.
std::string letto(const std::optional<BufferSicuro>& b) {
    return b ? std::string(b->testo()) : std::string("(niente)");
}

TEST(PortachiaviQt, KeepsReadsAndForgetsAgainstTheSecretService) {
    PortachiaviQt portachiavi(QStringLiteral("tovrin.prova"));
    const std::string id(200, 'b');
    EXPECT_EQ(letto(aspetta(portachiavi.leggi(id))), "(niente)");
    aspetta(portachiavi.salva(id, BufferSicuro::daTesto("prima")));
    // The second save replaces the first, so the read must return only the later text, non-ASCII
    // characters included.
    aspetta(portachiavi.salva(id, BufferSicuro::daTesto("cavallo batteria €")));
    EXPECT_EQ(letto(aspetta(portachiavi.leggi(id))), "cavallo batteria €");
    // Another service's item with the same account is another item.
    EXPECT_EQ(letto(aspetta(PortachiaviQt(QStringLiteral("altro")).leggi(id))), "(niente)");
    aspetta(portachiavi.cancella(id));
    EXPECT_EQ(letto(aspetta(portachiavi.leggi(id))), "(niente)");
    aspetta(portachiavi.cancella(id));  // gone already: not a failure
}

// polkit's authority, faked on the session bus by python3-dbusmock.
class Polkit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!bus.isConnected()) GTEST_SKIP() << "no D-Bus session";
    }
    void TearDown() override {
        if (finto.state() != QProcess::NotRunning) {
            finto.terminate();
            // Waits up to five seconds for the fake to exit after being asked to terminate.
            finto.waitForFinished(5000);
        }
    }
    void avviaFinto() {
        finto.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                     QStringLiteral("--template"), QStringLiteral("polkitd")});
        ASSERT_TRUE(finto.waitForStarted(5000));
        // Polls every 50 ms, up to 200 times (about ten seconds), because the process can be
        // running before its name is registered on the bus.
        for (int i = 0; i < 200; ++i) {
            if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.PolicyKit1")))
                return;
            QThread::msleep(50);
        }
        FAIL() << "the fake polkit did not appear";
    }
    void chiamaFinto(const QString& metodo, const QVariant& valore) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"),
                                           QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                           QStringLiteral("org.freedesktop.DBus.Mock"), metodo);
        // The single argument is appended as given. The assertion fails the test if the mock
        // rejects the call.
        m << valore;
        ASSERT_EQ(bus.call(m).type(), QDBusMessage::ReplyMessage);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    QProcess finto;
};

TEST_F(Polkit, TheAnswerOfTheAuthorityIsTheAnswerOfTheCheck) {
    using E = VerificaUtente::Esito;
    // No authority on the bus: not available, and asking finds nobody to say yes.
    EXPECT_FALSE(aspetta(VerificaPolkit(bus, 2s).disponibile()));
    EXPECT_EQ(aspetta(VerificaPolkit(bus, 2s).chiedi("Apri «Casa»")), E::negata);

    avviaFinto();
    // A one-second limit makes the hang case end quickly as scaduta.
    VerificaPolkit verifica(bus, 1s);
    EXPECT_TRUE(aspetta(verifica.disponibile()));
    // With nothing allowed yet, the fake authority answers not authorized.
    EXPECT_EQ(aspetta(verifica.chiedi("Apri «Casa»")), E::negata);
    chiamaFinto(QStringLiteral("SetAllowed"),
                QStringList{QString::fromLatin1(VerificaPolkit::kAzione)});
    EXPECT_EQ(aspetta(verifica.chiedi("Apri «Casa»")), E::confermata);
    // Another program's action allowed is not ours.
    chiamaFinto(QStringLiteral("SetAllowed"), QStringList{QStringLiteral("org.altro.azione")});
    EXPECT_EQ(aspetta(verifica.chiedi("Apri «Casa»")), E::negata);
    // A dialog nobody answers ends at the time limit.
    chiamaFinto(QStringLiteral("SimulateHang"), true);
    EXPECT_EQ(aspetta(verifica.chiedi("Apri «Casa»")), E::scaduta);
}

}  // namespace
}  // namespace tovrin
