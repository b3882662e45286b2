#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tovrin {

// The desktop session's own lock and the machine going to sleep, as logind announces them on
// the system bus (the session's Lock signal, the manager's PrepareForSleep). A Bunch left open
// would otherwise stay open behind a locked screen or across a suspend.
class SessioneSistema : public QObject {
    Q_OBJECT

  public:
    // Listens on bus (the system bus in the program); finds this process's session by asking
    // logind, without waiting for the answer. Where there is no logind nothing ever arrives.
    explicit SessioneSistema(QDBusConnection bus, QObject* genitore = nullptr);

  signals:
    void daBloccare();

  private slots:
    void sonno(bool inizio);
    void bloccata();
    void proprieta(const QString& interfaccia, const QVariantMap& cambiate,
                   const QStringList& invalidate);

  private:
    void seguiSessione(const QString& percorso);

    QDBusConnection bus_;
};

}  // namespace tovrin
