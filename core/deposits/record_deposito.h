#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/errore.h"
#include "core/logins/unione.h"

namespace tovrin {

// A deposit that cannot be written, opened or read; the message is the user's.
class ErroreDeposito : public Errore {
  public:
    using Errore::Errore;
    std::string_view nome() const noexcept override { return "ErroreDeposito"; }
};

// What someone without the password drops into a Bunch: logins to create or to add to.
struct RecordDeposito {
    std::string cassaforte;
    std::string da;
    std::string creato;
    std::vector<Voce> login;
};

// The record as read from its JSON, every entry rebuilt from the fields it may carry.
// `ora` stands in for a missing creation time. Raises ErroreDeposito with the reason.
RecordDeposito normalizzaDeposito(const nlohmann::ordered_json& record, std::string_view idBunch,
                                  std::string_view ora);
// An entry as it travels inside a deposit (its values in clear: wipe with azzeraJson).
nlohmann::ordered_json voceInJson(const Voce& voce);
// The record's JSON without white space, in guarded memory: it holds every value in clear.
BufferSicuro testoDeposito(const RecordDeposito& record);

}  // namespace tovrin
