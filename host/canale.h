#pragma once

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/comandi/registro_comandi.h"

namespace tovrin {

// The one object the page sees through the web channel: its commands go in through
// chiama, their outcomes and the host's events come back as signals. Everything crosses
// as JSON text, so numbers and nulls keep their JSON meaning.
class Canale : public QObject {
    Q_OBJECT

  public:
    explicit Canale(const RegistroComandi& registro, QObject* genitore = nullptr);

    // Answers with risposta(id, ...) once the command is done; a command that does not
    // wait answers before this returns.
    Q_INVOKABLE void chiama(double id, const QString& nome, const QString& argomenti);

    // A host event to the page: richiesta-chiusura now, the browser's requests and the
    // engine's changes later.
    void emetti(std::string_view nome, const nlohmann::json& dati = nullptr);

  signals:
    void risposta(double id, const QString& esito);
    void evento(const QString& nome, const QString& dati);

  private:
    const RegistroComandi& registro_;
};

}  // namespace tovrin
