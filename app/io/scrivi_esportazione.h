#pragma once

#include <span>
#include <string>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"
#include "core/logins/login.h"

namespace tovrin {

class ErroreEsportazione : public Errore {
  public:
    explicit ErroreEsportazione(const std::string& messaggio) : Errore(messaggio) {}
    std::string_view nome() const noexcept override { return "ErroreEsportazione"; }
};

// The export of the given logins (decrypted, none deleted; obsolete ones included), sorted by
// code as people count: "2" before "10". Dates are written as local times of the process's
// time zone. The text holds every password, so it stays in guarded memory.
BufferSicuro esportazioneJson(std::span<const Login> logins);
// The same in XML. A value XML cannot carry raises ErroreEsportazione naming its element.
BufferSicuro esportazioneXml(std::span<const Login> logins);

}  // namespace tovrin
