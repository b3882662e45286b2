#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bunch/luogo.h"
#include "core/bunch/operazione.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/byte.h"

namespace tovrin {

// Who signs a segment: the writer's user identifier and signing private key (64 bytes), with
// its public half as base64url.
struct Firmatario {
    std::string autore;
    std::string chiavePubblica;
    const BufferSicuro& chiavePrivata;
};

// The plaintext of a segment: {"v":1,"dispositivo":…,"ops":[…]} with no white space; signed,
// it also carries autore, chiave and fv, and ends with the signature over everything before
// it, bound to this Bunch and to the segment's clock.
std::string testoSegmento(std::string_view dispositivo, const std::vector<Operazione>& ops,
                          const Firmatario* firmatario, std::string_view idBunch,
                          std::string_view hlc);

// A decrypted segment as read: what the acceptance rules look at, in one pass over the text
// without building the whole value (repeated keys count as JSON counts them: the last).
struct ContenutoSegmento {
    bool valido = false;  // an object whose v is 1 and whose ops is an array
    // Each operation, or nothing for one that fails the operation check.
    std::vector<std::optional<Operazione>> ops;
    bool firmato = false;               // fv is 1 and firma a text
    std::optional<std::string> chiave;  // when a text
    std::string firma;
};
// Raises an Errore for text that is not JSON. `capacita`: the bytes readable from testo.data();
// a text followed by kMargineJson zeros there (lettura_json.h) is read where it is.
ContenutoSegmento leggiSegmento(std::string_view testo, std::size_t capacita = 0);
// The same from the whole parsed value: the plain reading the fast one must agree with.
ContenutoSegmento leggiSegmentoDaValore(nlohmann::ordered_json valore);

// Checks the signature of a decrypted segment whose fv is 1 and firma a text: the text must
// end with exactly ,"firma":"<firma>"} and the signature verify with `chiave` over the text
// before it. The signing key (base64url) when it does; nothing for any failure.
std::optional<std::string> verificaFirmaSegmento(std::string_view testo,
                                                 const std::optional<std::string>& chiave,
                                                 std::string_view firma, std::string_view idBunch,
                                                 std::string_view hlc);
std::optional<std::string> verificaFirmaSegmento(std::string_view testo,
                                                 const nlohmann::ordered_json& segmento,
                                                 std::string_view idBunch, std::string_view hlc);

// The file of a segment: the text encrypted under the write key, bound to this Bunch and
// clock, named "seg/<clock>_<fingerprint>.tv".
BloccoNominato cifraSegmento(VistaByte chiave, std::string_view idBunch, std::string_view hlc,
                             std::string_view testo);

}  // namespace tovrin
