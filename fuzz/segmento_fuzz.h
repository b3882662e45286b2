#pragma once

// What fuzz_segmento and semi_segmento (the program writing its seeds) share: the Bunch, its
// key, the signer and the segment's clock, so the encrypted pieces inside the seeds (login
// keys, headers, bodies) open in the target and its mutants reach the listing.
#include <cstdint>
#include <memory>
#include <string>

#include "core/bunch/orologio.h"
#include "core/bunch/regole_accesso.h"
#include "core/bunch/segmenti.h"
#include "core/crypto/buffer_sicuro.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/coppie.h"

namespace tovrin::fuzz {

inline constexpr const char* kIdBunch = "AAECAwQFBgcICQoLDA0ODw";
inline constexpr std::int64_t kAdesso = 1764411330123;

inline BufferSicuro chiaveBunch() {
    return BufferSicuro::da(Byte(32, 0x5a));
}

// The founder's signing pair: segments it signs are accepted as the founder's.
inline CoppiaChiavi firmatario() {
    return coppiaFirmaDaSeme(Byte(32, 0x17));
}

// The clock of the segment a text is read as: after every operation of the seeds.
inline std::string hlcSegmento() {
    return Orologio("ab12cd34", [] { return kAdesso + 1000; }).avanza();
}

// A replica of this Bunch, the founder's key known; its clock after the segment's (the
// writer of the seeds runs before it).
struct Lettore {
    RegoleAccesso regole{aBase64Url(firmatario().pubblica)};
    BufferSicuro chiave = chiaveBunch();
    Segmenti segmenti;

    explicit Lettore(std::int64_t adesso = kAdesso + 2000)
        : segmenti(kIdBunch, Orologio("bbbbbbbb", [adesso] { return adesso; }), regole) {
        segmenti.anello().aggiungi(0, chiave, true);
    }
};

}  // namespace tovrin::fuzz
