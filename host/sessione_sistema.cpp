/*
 * Turns logind's signals into one daBloccare signal: the manager's PrepareForSleep when sleep
 * begins, and this process's session's Lock or LockedHint set true. The constructor subscribes to
 * sleep at once, then asks logind for the session by process id; only the asynchronous answer
 * subscribes to that session's signals.
 */
#include "host/sessione_sistema.h"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tovrin {

namespace {

const QString kServizio = QStringLiteral("org.freedesktop.login1");
const QString kPercorso = QStringLiteral("/org/freedesktop/login1");
const QString kGestore = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessione = QStringLiteral("org.freedesktop.login1.Session");

}  // namespace

SessioneSistema::SessioneSistema(QDBusConnection bus, QObject* genitore)
    : QObject(genitore), bus_(std::move(bus)) {
    // With no bus connection nothing is subscribed, so daBloccare is never emitted.
    if (!bus_.isConnected()) return;
    bus_.connect(kServizio, kPercorso, kGestore, QStringLiteral("PrepareForSleep"), this,
                 SLOT(sonno(bool)));

    QDBusMessage chiamata = QDBusMessage::createMethodCall(kServizio, kPercorso, kGestore,
                                                           QStringLiteral("GetSessionByPID"));
    // logind's GetSessionByPID takes an unsigned 32-bit id, hence the cast.
    chiamata << static_cast<uint>(::getpid());
    // The watcher is owned by this object and deletes itself once the answer is handled.
    auto* attesa = new QDBusPendingCallWatcher(bus_.asyncCall(chiamata), this);
    connect(attesa, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> risposta = *w;
        // Started outside any session (a service, a test): no session lock to follow.
        if (risposta.isValid()) seguiSessione(risposta.value().path());
    });
}

void SessioneSistema::seguiSessione(const QString& percorso) {
    // Subscribing by the session's own path means another session's Lock does not reach this
    // object.
    bus_.connect(kServizio, percorso, kSessione, QStringLiteral("Lock"), this, SLOT(bloccata()));
    // Desktops that lock the screen by themselves only set the session's LockedHint.
    bus_.connect(kServizio, percorso, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("PropertiesChanged"), this,
                 SLOT(proprieta(QString, QVariantMap, QStringList)));
}

void SessioneSistema::proprieta(const QString& interfaccia, const QVariantMap& cambiate,
                                const QStringList&) {
    // Only a change that sets LockedHint to true counts; unlocking, or changes on other
    // interfaces, emit nothing.
    if (interfaccia == kSessione && cambiate.value(QStringLiteral("LockedHint")).toBool())
        emit daBloccare();
}

void SessioneSistema::sonno(bool inizio) {
    // Only on the way down; waking up needs nothing.
    if (inizio) emit daBloccare();
}

void SessioneSistema::bloccata() {
    emit daBloccare();
}

}  // namespace tovrin
