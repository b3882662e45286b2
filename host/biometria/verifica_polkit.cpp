#include "host/biometria/verifica_polkit.h"

#include <unistd.h>

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QVariantMap>

namespace tovrin {

namespace {

constexpr quint32 kConDialogo = 1;  // AllowUserInteraction

// The process's start time in clock ticks since boot, field 22 of /proc/self/stat, which
// polkit pairs with the pid so that a recycled pid cannot borrow an authorization.
quint64 inizioProcesso() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray testo = stat.readAll();
    // The command name may hold spaces and parentheses: count from the last ')'.
    const qsizetype fine = testo.lastIndexOf(')');
    if (fine < 0) return 0;
    const QList<QByteArray> campi = testo.mid(fine + 2).split(' ');
    // After the name, the state is field 3; the start time is field 22.
    return campi.size() > 19 ? campi[19].toULongLong() : 0;
}

}  // namespace

VerificaPolkit::VerificaPolkit(QDBusConnection bus, std::chrono::milliseconds attesa)
    : bus_(std::move(bus)), attesa_(attesa) {}

QCoro::Task<VerificaPolkit::Risposta> VerificaPolkit::controlla(bool conDialogo) {
    Risposta r;
    if (!bus_.isConnected()) {
        r.errore = true;
        co_return r;
    }
    QDBusMessage chiamata =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"),
                                       QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"),
                                       QStringLiteral("CheckAuthorization"));
    QDBusArgument soggetto;
    soggetto.beginStructure();
    soggetto << QStringLiteral("unix-process")
             << QVariantMap{{QStringLiteral("pid"), static_cast<quint32>(::getpid())},
                            {QStringLiteral("start-time"), inizioProcesso()},
                            {QStringLiteral("uid"), static_cast<qint32>(::getuid())}};
    soggetto.endStructure();
    QDBusArgument dettagli;
    dettagli.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    dettagli.endMap();
    chiamata << QVariant::fromValue(soggetto) << QString::fromLatin1(kAzione)
             << QVariant::fromValue(dettagli) << (conDialogo ? kConDialogo : 0U) << QString();
    // A watcher of our own, gone with this frame (one deleted later could outlive the loop).
    QDBusPendingCallWatcher attesa(bus_.asyncCall(chiamata, static_cast<int>(attesa_.count())));
    if (!attesa.isFinished()) co_await qCoro(&attesa, &QDBusPendingCallWatcher::finished);
    const QDBusMessage risposta = attesa.reply();
    if (risposta.type() != QDBusMessage::ReplyMessage || risposta.arguments().isEmpty()) {
        r.errore = true;
        r.scaduta = risposta.errorName() == QDBusError::errorString(QDBusError::NoReply) ||
                    risposta.errorName() == QDBusError::errorString(QDBusError::Timeout);
        co_return r;
    }
    const QDBusArgument esito = risposta.arguments().constFirst().value<QDBusArgument>();
    bool sfida = false;
    esito.beginStructure();
    esito >> r.autorizzata >> sfida;
    // Closing the structure frees what reading it opened.
    esito.endStructure();
    co_return r;
}

QCoro::Task<bool> VerificaPolkit::disponibile() {
    // Any answer says polkit knows the action; an unregistered one, or no polkit, errs.
    const Risposta r = co_await controlla(false);
    co_return !r.errore;
}

QCoro::Task<VerificaUtente::Esito> VerificaPolkit::chiedi(std::string) {
    const Risposta r = co_await controlla(true);
    if (r.scaduta) co_return Esito::scaduta;
    co_return r.autorizzata ? Esito::confermata : Esito::negata;
}

}  // namespace tovrin
