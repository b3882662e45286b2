#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/bunch/orario.h"
#include "core/crypto/byte.h"
#include "replication/drive/accesso_drive.h"

class QNetworkAccessManager;

namespace tovrin {

// One request to Drive's API, under the root this device reaches Google at.
struct RichiestaDrive {
    QByteArray metodo = "GET";
    std::string percorso;  // "/drive/v3/files/ID"
    std::vector<std::pair<std::string, std::string>> query;
    QByteArray corpo;
    QByteArray tipo;  // the body's content type
};

// An upload of metadata and bytes in one multipart/related body, to the upload root; Drive
// answers the `campi` asked for.
RichiestaDrive richiestaMultipart(QByteArray metodo, std::string percorso, std::string campi,
                                  const nlohmann::json& metadati, const Byte& dati);

// An answer's body as text, for the readers of protocollo_drive.
inline std::string testoDi(const QByteArray& b) {
    return std::string(b.constData(), std::size_t(b.size()));
}

// Drive's API over QtNetwork: the bearer token of the request's account, the status turned
// into the place errors, a refused token dropped and asked again once, and rate limits waited
// out with growing pauses.
class ClientDrive {
  public:
    ClientDrive(std::string radice, AccessoDrive& accesso, Orario& orario);
    ~ClientDrive();

    // The answer's body of a success; anything else raises ErroreLuogo, and so does an answer
    // larger than the largest replica read.
    QCoro::Task<QByteArray> chiedi(RichiestaDrive r, DescrittoreDrive d);
    AccessoDrive& accesso() noexcept { return accesso_; }

    // Requests made since the start (figures and tests).
    std::uint64_t richieste() const noexcept { return richieste_; }

  private:
    struct Esito {
        int stato = 0;  // 0: no answer
        QByteArray corpo;
        bool troppoGrande = false;
    };
    QCoro::Task<Esito> invia(const RichiestaDrive& r, std::string_view token);

    std::string radice_;
    AccessoDrive& accesso_;
    Orario& orario_;
    std::unique_ptr<QNetworkAccessManager> rete_;
    std::uint64_t richieste_ = 0;
};

}  // namespace tovrin
