#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"
#include "core/crypto/coppie.h"
#include "core/utenti/registro.h"

namespace tovrin {

// An access block: a public file in acc/ holding the Bunch keys sealed to one person's box key
// and signed by whoever let them in. It is how an invited user, who never learns the founder's
// password, gets the keys; and how everyone who stays gets the key of a new epoch.

// Whom a block is for: their user id ("fondatore" for the founder's own) and what their
// request (or the header, for the founder) says of their password key and public keys.
struct DestinatarioBlocco {
    std::string id;
    std::string pubBox;    // base64url
    std::string pubFirma;  // base64url
    std::string sale;      // base64url of 16 bytes
    std::uint64_t ops = 0;
    std::uint64_t mem = 0;
};

// Who signs a block: as who signs a register entry.
using FirmatarioBlocco = FirmatarioVoce;

// A block as read from its file; every field checked for shape, not yet for trust.
struct BloccoAccesso {
    std::string bunch;
    std::string id;
    std::uint64_t ops = 0;
    std::uint64_t mem = 0;
    std::string sale;
    std::string pubBox;
    std::string pubFirma;
    std::uint64_t epoca = 0;
    std::string busta;
    std::string da;
    std::string chiaveDa;
    std::string firma;
};

struct ChiaveEpoca {
    std::uint64_t epoca = 0;
    BufferSicuro k;
};

// What an opened envelope gives.
struct BustaAperta {
    std::string radice;                                // the founder's public signing key
    std::map<std::uint64_t, BufferSicuro> principali;  // each epoch's main key
    std::vector<ChiaveEpoca> tutte;                    // every key, in the envelope's order
};

// The keys of each epoch, in order (the first is the epoch's main key), as views: the caller
// keeps them.
using ChiaviPerEpoca = std::map<std::uint64_t, std::vector<VistaByte>>;

// A new block: the envelope with every key sealed to the recipient's box key, `epoca` the
// highest epoch given, signed by the signer; the file is named by its fingerprint
// ("acc/" + 32 hex digits + ".json"). The envelope's plaintext never leaves guarded memory.
BloccoNominato creaBloccoAccesso(std::string_view idBunch, const DestinatarioBlocco& destinatario,
                                 const ChiaviPerEpoca& chiavi, std::string_view radice,
                                 const FirmatarioBlocco& firmatario);

// The block in a file, or nothing when anything is off: the name (with or without "acc/")
// must be its own fingerprint, the JSON of the right shape for this Bunch, every key and salt
// of its size, the parameters within what an opening may ever try. Never raises.
std::optional<BloccoAccesso> leggiBloccoAccesso(std::string_view nome, VistaByte dati,
                                                std::string_view idBunch);

// The signer's signature over the block's fields holds.
bool firmaBloccoValida(const BloccoAccesso& blocco);

// The keys in a block addressed to this box pair, or nothing: another box key, an envelope
// that does not open or is not this block's, or no usable key in it. Keys are labelled by
// epoch ("3", then "3~1", "3~2" for further keys of that epoch); other labels are skipped.
std::optional<BustaAperta> apriBloccoAccesso(const BloccoAccesso& blocco, const CoppiaChiavi& box);

}  // namespace tovrin
