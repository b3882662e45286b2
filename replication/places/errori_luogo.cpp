/*
 * Builds the user-facing sentence of a tombstone from its JSON; ErroreLapide carries that sentence
 * as its message and keeps the JSON.
 */
#include "replication/places/errori_luogo.h"

#include <QDateTime>
#include <QString>

namespace tovrin {

namespace {

std::string testoDi(const nlohmann::ordered_json& lapide, const char* campo) {
    auto it = lapide.find(campo);
    // A missing field or a non-string one reads as empty, so a partial tombstone still yields a
    // sentence.
    return it != lapide.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string testoLapide(const nlohmann::ordered_json& lapide) {
    const std::string quando = testoDi(lapide, "quando");
    const QDateTime t = QDateTime::fromString(QString::fromStdString(quando), Qt::ISODateWithMs);
    const std::string data =
        t.isValid() ? t.toLocalTime().toString("dd/MM/yyyy HH:mm").toStdString() : quando;
    return "Il Bunch «" + testoDi(lapide, "etichetta") + "» è stato cancellato da «" +
           testoDi(lapide, "nomeDispositivo") + "» il " + data + ": questa replica è una lapide.";
}

ErroreLapide::ErroreLapide(nlohmann::ordered_json lapide)
    : Errore(testoLapide(lapide)), lapide_(std::move(lapide)) {}

}  // namespace tovrin
