/*
 * Runs a private dbus-daemon with a fake logind on it and checks which signals make
 * SessioneSistema emit daBloccare. Two named connections share the bus: "logind" owns the
 * org.freedesktop.login1 name and sends the signals, "programma" is the one the tested object
 * listens on. The first test waits for the session query before sending anything, because the
 * session's subscriptions only exist once its answer arrives.
 */
#include "host/sessione_sistema.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include "host/test_qt.h"

namespace tovrin {

// logind as far as the program asks it: where this process's session is.
class LogindFinto : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public:
    // Stays 0 until GetSessionByPID is called, so the test can wait on it.
    uint chiesto = 0;

  public slots:
    QDBusObjectPath GetSessionByPID(uint pid) {
        chiesto = pid;
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_32"));
    }
};

namespace {

// A bus of our own with a stand-in logind on it.
class Sessione : public testing::Test {
  protected:
    void SetUp() override {
        test::applicazione();
        // With --print-address=1 the daemon writes its bus address to its standard output, which
        // SetUp reads as the first line.
        demone.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        // Without a dbus-daemon on the machine the test is skipped rather than failed.
        if (!demone.waitForStarted(5000) || !demone.waitForReadyRead(5000))
            GTEST_SKIP() << "dbus-daemon is not available";
        const QString indirizzo = QString::fromUtf8(demone.readLine()).trimmed();
        // Two connections get two separate unique names on the bus, so the tested object sees
        // logind's signals coming from a different sender than itself.
        logind = QDBusConnection::connectToBus(indirizzo, QStringLiteral("logind"));
        programma = QDBusConnection::connectToBus(indirizzo, QStringLiteral("programma"));
        ASSERT_TRUE(logind.isConnected());
        ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
        // ExportAllSlots publishes GetSessionByPID as a D-Bus method of the manager interface.
        ASSERT_TRUE(logind.registerObject(QStringLiteral("/org/freedesktop/login1"), &finto,
                                          QDBusConnection::ExportAllSlots));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("programma"));
        demone.kill();
        demone.waitForFinished();
    }

    void emetti(const QString& percorso, const QString& interfaccia, const QString& nome,
                const QVariantList& argomenti) {
        QDBusMessage m = QDBusMessage::createSignal(percorso, interfaccia, nome);
        m.setArguments(argomenti);
        ASSERT_TRUE(logind.send(m));
    }

    // Runs the loop until the spy has n signals or a second passes.
    static bool attendi(QSignalSpy& spia, int n) {
        QElapsedTimer t;
        t.start();
        while (spia.count() < n && t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return spia.count() >= n;
    }

    QProcess demone;
    // An empty name gives a disconnected placeholder until SetUp connects it.
    QDBusConnection logind{QString()};
    QDBusConnection programma{QString()};
    LogindFinto finto;
};

TEST_F(Sessione, TheSessionLockAndTheWayToSleepAskForTheLock) {
    SessioneSistema sessione(programma);
    QSignalSpy spia(&sessione, &SessioneSistema::daBloccare);
    QElapsedTimer t;
    t.start();
    while (finto.chiesto == 0 && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(finto.chiesto, static_cast<uint>(::getpid()));
    // The answer sets up the session's signals; give it a turn.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    const QString sessioneIf = QStringLiteral("org.freedesktop.login1.Session");
    const QString proprieta = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString mio = QStringLiteral("/org/freedesktop/login1/session/_32");

    // Three signals that must not lock: waking from sleep, LockedHint turning false, and a Lock
    // for session _99, which is not the path the fake logind returned.
    emetti("/org/freedesktop/login1", manager, "PrepareForSleep", {false});
    emetti(mio, proprieta, "PropertiesChanged",
           {sessioneIf, QVariantMap{{"LockedHint", false}}, QStringList()});
    emetti("/org/freedesktop/login1/session/_99", sessioneIf, "Lock", {});
    EXPECT_FALSE(attendi(spia, 1)) << "waking up, unlocking and another session lock nothing";

    // Each accepted signal adds exactly one emission, so the counts go 1, 2, 3.
    emetti("/org/freedesktop/login1", manager, "PrepareForSleep", {true});
    ASSERT_TRUE(attendi(spia, 1));
    emetti(mio, sessioneIf, "Lock", {});
    ASSERT_TRUE(attendi(spia, 2));
    emetti(mio, proprieta, "PropertiesChanged",
           {sessioneIf, QVariantMap{{"LockedHint", true}}, QStringList()});
    ASSERT_TRUE(attendi(spia, 3));
}

// The tested object subscribes to signals sent by the owner of the logind name; the same
// PrepareForSleep sent from "programma", which does not own that name, must not count.
TEST_F(Sessione, AnotherProgramCannotPoseAsLogind) {
    SessioneSistema sessione(programma);
    QSignalSpy spia(&sessione, &SessioneSistema::daBloccare);
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                QStringLiteral("org.freedesktop.login1.Manager"),
                                                QStringLiteral("PrepareForSleep"));
    m.setArguments({true});
    ASSERT_TRUE(programma.send(m));
    EXPECT_FALSE(attendi(spia, 1));
}

}  // namespace
}  // namespace tovrin

#include "sessione_sistema_test.moc"
