/*
 * Public-key operations over libsodium: X25519 sealed boxes, Ed25519 detached signatures, and key
 * pairs derived from seeds, with identitaDaKek deriving both pairs from one key through
 * sottochiave. Key lengths are checked before pointers reach libsodium, and private keys and
 * opened plaintexts go into BufferSicuro while public keys, envelopes and signatures stay plain
 * Byte. The text variants wrap the byte ones with base64url, and the verification paths turn every
 * failure into false.
 */
#include "core/crypto/coppie.h"

#include <sodium.h>

#include "core/crypto/chiavi.h"
#include "core/crypto/codifiche.h"
#include "core/crypto/errore.h"
#include "core/crypto/sodio.h"

namespace tovrin {

namespace {

constexpr std::string_view kBustaNonValida = "Busta sigillata non valida.";

// Views the text's bytes as unsigned for libsodium without copying them.
const unsigned char* testoU(std::string_view testo) {
    return reinterpret_cast<const unsigned char*>(testo.data());
}

// A wrong length raises a plain Errore with one message, whatever the key's role.
void richiediLunghezza(VistaByte byte, std::size_t attesa) {
    if (byte.size() != attesa) throw Errore("Chiave di lunghezza errata.");
}

}  // namespace

CoppiaChiavi coppiaBox() {
    assicuraSodio();
    // Buffers are sized first because libsodium writes the keys into them in place.
    CoppiaChiavi coppia{Byte(crypto_box_PUBLICKEYBYTES), BufferSicuro(crypto_box_SECRETKEYBYTES)};
    crypto_box_keypair(coppia.pubblica.data(), coppia.privata.data());
    return coppia;
}

Byte sigilla(VistaByte pubblica, VistaByte dati) {
    assicuraSodio();
    richiediLunghezza(pubblica, crypto_box_PUBLICKEYBYTES);
    // The envelope is the plaintext plus crypto_box_SEALBYTES, 48 as the static_assert below
    // checks: 16 bytes seal to 64.
    Byte busta(dati.size() + crypto_box_SEALBYTES);
    if (crypto_box_seal(busta.data(), dati.data(), dati.size(), pubblica.data()) != 0) {
        throw Errore("Sigillatura non riuscita.");
    }
    return busta;
}

void apriBustaIn(const CoppiaChiavi& coppia, VistaByte busta, std::span<std::uint8_t> chiaro) {
    static_assert(kSigilloBusta == crypto_box_SEALBYTES);
    assicuraSodio();
    // Short envelope, wrong output span and malformed pair all raise the same message as a failed
    // opening, so callers see a single error.
    if (busta.size() < crypto_box_SEALBYTES ||
        chiaro.size() != busta.size() - crypto_box_SEALBYTES ||
        coppia.pubblica.size() != crypto_box_PUBLICKEYBYTES ||
        coppia.privata.size() != crypto_box_SECRETKEYBYTES) {
        throw ErroreCifratura(std::string(kBustaNonValida));
    }
    // An empty span may have a null data(); a local byte gives libsodium a valid pointer to write
    // nothing to.
    unsigned char vuoto = 0;
    unsigned char* dest = chiaro.empty() ? &vuoto : chiaro.data();
    if (crypto_box_seal_open(dest, busta.data(), busta.size(), coppia.pubblica.data(),
                             coppia.privata.data()) != 0) {
        throw ErroreCifratura(std::string(kBustaNonValida));
    }
}

BufferSicuro apriBusta(const CoppiaChiavi& coppia, VistaByte busta) {
    // Checked here as well because the subtraction below would wrap for a short envelope before
    // apriBustaIn could refuse it.
    if (busta.size() < crypto_box_SEALBYTES) throw ErroreCifratura(std::string(kBustaNonValida));
    BufferSicuro chiaro(busta.size() - crypto_box_SEALBYTES);
    apriBustaIn(coppia, busta, {chiaro.data(), chiaro.size()});
    return chiaro;
}

CoppiaChiavi coppiaFirmaDaSeme(VistaByte seme) {
    assicuraSodio();
    richiediLunghezza(seme, crypto_sign_SEEDBYTES);
    CoppiaChiavi coppia{Byte(crypto_sign_PUBLICKEYBYTES), BufferSicuro(crypto_sign_SECRETKEYBYTES)};
    crypto_sign_seed_keypair(coppia.pubblica.data(), coppia.privata.data(), seme.data());
    return coppia;
}

CoppiaChiavi coppiaBoxDaSeme(VistaByte seme) {
    assicuraSodio();
    richiediLunghezza(seme, crypto_box_SEEDBYTES);
    CoppiaChiavi coppia{Byte(crypto_box_PUBLICKEYBYTES), BufferSicuro(crypto_box_SECRETKEYBYTES)};
    crypto_box_seed_keypair(coppia.pubblica.data(), coppia.privata.data(), seme.data());
    return coppia;
}

Identita identitaDaKek(VistaByte kek) {
    // The seeds live in guarded buffers, so they are wiped on every path out, errors included.
    const BufferSicuro semeFirma = sottochiave(kek, "tovrin-firma/1");
    const BufferSicuro semeBox = sottochiave(kek, "tovrin-box/1");
    // The labels are part of the derivation: the same kek with the same labels gives the same
    // pairs on every device.
    return Identita{coppiaFirmaDaSeme(semeFirma), coppiaBoxDaSeme(semeBox)};
}

Byte firmaDi(VistaByte privata, VistaByte dati) {
    assicuraSodio();
    richiediLunghezza(privata, crypto_sign_SECRETKEYBYTES);
    Byte firma(crypto_sign_BYTES);
    // The length output is nullptr because a detached signature is always crypto_sign_BYTES long.
    crypto_sign_detached(firma.data(), nullptr, dati.data(), dati.size(), privata.data());
    return firma;
}

bool verificaFirmaDi(VistaByte pubblica, VistaByte dati, VistaByte firma) noexcept {
    // Lengths are checked first, so malformed input returns false without touching libsodium.
    if (pubblica.size() != crypto_sign_PUBLICKEYBYTES || firma.size() != crypto_sign_BYTES) {
        return false;
    }
    // Any exception from initialization becomes false, since a throw would terminate a noexcept
    // function.
    try {
        assicuraSodio();
    } catch (...) {
        return false;
    }
    return crypto_sign_verify_detached(firma.data(), dati.data(), dati.size(), pubblica.data()) ==
           0;
}

std::string firmaTesto(VistaByte privata, std::string_view testo) {
    return aBase64Url(firmaDi(privata, VistaByte(testoU(testo), testo.size())));
}

bool verificaTesto(std::string_view pubblicaB64, std::string_view testo,
                   std::optional<std::string_view> firmaB64) noexcept {
    // A missing signature is false before any decoding.
    if (!firmaB64) return false;
    // Decoding errors from either base64url field are caught and reported as false.
    try {
        const Byte pubblica = daBase64Url(pubblicaB64);
        const Byte firma = daBase64Url(*firmaB64);
        return verificaFirmaDi(pubblica, VistaByte(testoU(testo), testo.size()), firma);
    } catch (...) {
        return false;
    }
}

}  // namespace tovrin
