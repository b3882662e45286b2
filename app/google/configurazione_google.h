#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "replication/registry/cartella_dati.h"

namespace tovrin {

// Where Google is reached, and as which OAuth client. The client comes from the build (never
// from the sources) unless the environment names another; every address may be replaced, for
// tests and for people behind a proxy, by https or by plain http on 127.0.0.1 only.
struct ConfigurazioneGoogle {
    std::string clientId;
    std::string clientSecret;
    std::string autorizzazione;  // the authorization endpoint
    std::string token;
    std::string revoca;
    std::string api;  // the root of /drive/v3 and /upload/drive/v3
    int porta = 47391;

    // Without a client, Google Drive is not offered at all.
    bool disponibile() const { return !clientId.empty() && !clientSecret.empty(); }
    std::string redirect() const;
};

// The build's client, then TOVRIN_GOOGLE_CLIENT_ID and TOVRIN_GOOGLE_CLIENT_SECRET,
// TOVRIN_GOOGLE_AUTH, TOVRIN_GOOGLE_TOKEN, TOVRIN_GOOGLE_REVOKE, TOVRIN_GOOGLE_API and
// TOVRIN_GOOGLE_PORTA. A replaced address that is neither https nor http://127.0.0.1, or a port
// outside 1 to 65535, raises an Errore naming the variable.
ConfigurazioneGoogle configurazioneGoogle(const Ambiente& ambiente, std::string_view clientId,
                                          std::string_view clientSecret);

// The same over this process's environment and the client the build was given.
ConfigurazioneGoogle configurazioneGoogle();

// Whether an address may stand for a Google endpoint: https, or plain http on 127.0.0.1.
bool indirizzoAmmesso(std::string_view indirizzo);

}  // namespace tovrin
