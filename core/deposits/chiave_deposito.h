#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/byte.h"
#include "core/crypto/coppie.h"
#include "core/deposits/record_deposito.h"

namespace tovrin {

// A Bunch's deposit key as published in "dep/": the public half in clear, the private half
// encrypted with the epoch-0 Bunch key.
struct FileChiaveDeposito {
    std::string nome;  // "<fingerprint>.json"
    std::string cassaforte;
    std::string pubblica;  // base64url
    std::string privata;   // base64url
};

// A key file as read: nothing unless its name is the fingerprint of its bytes and it holds a
// deposit key.
std::optional<FileChiaveDeposito> leggiChiaveDeposito(std::string_view nome, VistaByte byte);

struct ChiaveDepositoNuova {
    std::string nome;
    Byte byte;
    CoppiaChiavi coppia;
};
// A fresh pair and its key file; `legame` binds the encrypted half to the Bunch.
ChiaveDepositoNuova creaChiaveDeposito(std::string_view idBunch, VistaByte chiaveBunch,
                                       std::string_view legame);
// The pair of a key file of this Bunch, when its private half opens with this key.
std::optional<CoppiaChiavi> apriChiaveDeposito(const FileChiaveDeposito& file,
                                               std::string_view idBunch, VistaByte chiaveBunch,
                                               std::string_view legame);

// A drop code names a Bunch and its true deposit key, against a key file a stranger added.
// The public key (base64url) of a code for this Bunch; raises ErroreDeposito otherwise.
std::string chiaveDaCodiceBuca(std::string_view codice, std::string_view idBunch);

// The sealed bytes of a deposit for this public key (base64url).
Byte sigillaDeposito(std::string_view pubblica, const RecordDeposito& record);
// The record a deposit holds, with the first pair that opens it. Raises ErroreDeposito when
// no pair opens it or when what it holds is not a deposit for this Bunch.
RecordDeposito apriDeposito(const std::vector<CoppiaChiavi>& coppie, VistaByte byte,
                            std::string_view idBunch, std::string_view ora);

}  // namespace tovrin
