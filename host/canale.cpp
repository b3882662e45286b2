#include "host/canale.h"

#include <sodium.h>

#include <QPointer>

namespace tovrin {

using nlohmann::json;

namespace {

// A file name from disk need not be valid UTF-8; it must not stop the answer.
QString inTesto(const json& valore) {
    return QString::fromStdString(valore.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

Canale::Canale(const RegistroComandi& registro, QObject* genitore)
    : QObject(genitore), registro_(registro) {}

void Canale::chiama(double id, const QString& nome, const QString& argomenti) {
    const std::string nomeComando = nome.toStdString();
    std::string testo = argomenti.toStdString();
    json valori = json::parse(testo, nullptr, /*allow_exceptions=*/false);
    // It may carry a password typed in the page; the parsed value is wiped by Argomenti.
    sodium_memzero(testo.data(), testo.size());
    if (valori.is_discarded()) {
        const Esito esito{"comando " + nomeComando + ": gli argomenti non sono JSON valido"};
        emit risposta(id, inTesto(esito.perPagina()));
        return;
    }
    QCoro::connect(
        registro_.chiama(nomeComando, std::move(valori)), this,
        [this, id](const Esito& esito) { emit risposta(id, inTesto(esito.perPagina())); });
}

void Canale::emetti(std::string_view nome, const json& dati) {
    emit evento(QString::fromUtf8(nome.data(), static_cast<qsizetype>(nome.size())), inTesto(dati));
}

}  // namespace tovrin
