/*
 * Checks codes against the RFC 6238 appendix B vectors for SHA-1, SHA-256 and SHA-512. It then
 * checks how digits and period change the code and the seconds left. A table of otpauth addresses
 * covers reading and refusal, and another covers the label and value pairs that totpDiElemento
 * takes as a seed. Failure messages carry each row's name or inputs, so a failing row identifies
 * itself.
 */
#include "core/logins/totp.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The seeds of RFC 6238 appendix B in Base32.
constexpr const char* kSeme20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The 32- and 64-byte seeds. Their trailing '=' padding is allowed by daBase32.
constexpr const char* kSeme32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
constexpr const char* kSeme64 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3T"
    "QOJQGEZDGNA=";

// Asks for 8 digits, the length of the RFC vectors. The label gives an issuer and account that
// these tests do not check.
std::string otpauth(std::string_view seme, std::string_view algoritmo) {
    return "otpauth://totp/RFC:6238?secret=" + std::string(seme) +
           "&digits=8&algorithm=" + std::string(algoritmo);
}

TEST(Totp, Rfc6238Vectors) {
    const std::int64_t istanti[] = {59,         1111111109, 1111111111,
                                    1234567890, 2000000000, 20000000000};
    struct Caso {
        const char* seme;
        const char* algoritmo;
        std::array<const char*, 6> codici;
    };
    const Caso casi[] = {
        {kSeme20, "SHA1", {"94287082", "07081804", "14050471", "89005924", "69279037", "65353130"}},
        {kSeme32,
         "SHA256",
         {"46119246", "68084774", "67062674", "91819424", "90698825", "77737706"}},
        {kSeme64,
         "SHA512",
         {"90693936", "25091201", "99943326", "93441116", "38618901", "47863826"}},
    };
    for (const auto& c : casi) {
        const auto p = leggiOtpauth(otpauth(c.seme, c.algoritmo));
        ASSERT_TRUE(p) << c.algoritmo;
        for (std::size_t i = 0; i < 6; ++i) {
            // Adding 999 ms checks that a fraction of a second never moves the code to the next
            // step.
            EXPECT_EQ(codiceAttuale(*p, istanti[i] * 1000 + 999).codice, c.codici[i])
                << c.algoritmo << " at " << istanti[i];
        }
    }
}

TEST(Totp, DigitsAndSecondsLeft) {
    // A bare seed under "totp" is read with the defaults. Its digits and period are changed in
    // place below.
    auto p = totpDiElemento("totp", kSeme20);
    ASSERT_TRUE(p);
    struct Caso {
        int cifre;
        int periodo;
        std::int64_t ms;
        const char* codice;
        int rimasti;
    };
    const Caso casi[] = {
        {6, 30, 1111111109000, "081804", 1},  // the zero in front stays
        {6, 30, 1111111110000, "050471", 30},  {6, 30, 1111111110999, "050471", 30},
        {7, 60, 1111111109000, "9360094", 31}, {8, 1, 59000, "24083773", 1},
    };
    for (const auto& c : casi) {
        p->cifre = c.cifre;
        p->periodo = c.periodo;
        const CodiceTotp codice = codiceAttuale(*p, c.ms);
        EXPECT_EQ(codice.codice, c.codice) << c.ms;
        EXPECT_EQ(codice.secondiRimasti, c.rimasti) << c.ms;
        EXPECT_EQ(codice.periodo, c.periodo);
    }
    // Digits outside 6..8 make codiceAttuale throw instead of returning a code.
    p->cifre = 9;
    EXPECT_THROW(codiceAttuale(*p, 0), Errore);
}

std::string testo(const BufferSicuro& b) {
    return std::string(b.testo());
}

TEST(Totp, OtpauthAddresses) {
    // The bytes that kSeme20 encodes, which every accepted row expects as its seed.
    const std::string rfc = "12345678901234567890";
    struct Caso {
        const char* nome;
        std::string indirizzo;
        bool seme;  // false: no seed
        std::string segreto = {};
        AlgoritmoHmac algoritmo = AlgoritmoHmac::sha1;
        int cifre = 6;
        int periodo = 30;
        std::optional<std::string> emittente = {};
        std::optional<std::string> account = {};
    };
    const std::string s = std::string("secret=") + kSeme20;
    // Rows ending at true and rfc expect the defaults: SHA-1, 6 digits, 30 seconds, and no issuer
    // or account. In "100%25%zz" the whole label fails at %zz, so even the valid %25 stays as
    // written. "a seed of 9 bytes" has 15 digits, 75 bits.
    const Caso casi[] = {
        {"issuer and account, percent-encoded",
         "otpauth://totp/ACME%20Co:john.doe%40email.com?" + s +
             "&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30",
         true, rfc, AlgoritmoHmac::sha1, 6, 30, "ACME Co", "john.doe@email.com"},
        {"issuer from the label", "otpauth://totp/Example:alice?" + s, true, rfc,
         AlgoritmoHmac::sha1, 6, 30, "Example", "alice"},
        {"the parameter wins over the label", "otpauth://totp/Vecchio:%20bob?issuer=Nuovo+Srl&" + s,
         true, rfc, AlgoritmoHmac::sha1, 6, 30, "Nuovo Srl", "bob"},
        {"a label with no issuer", "otpauth://totp/solo+conto?" + s, true, rfc, AlgoritmoHmac::sha1,
         6, 30, std::nullopt, "solo+conto"},
        {"an escape that does not decode stays as written", "otpauth://totp/100%25%zz?" + s, true,
         rfc, AlgoritmoHmac::sha1, 6, 30, std::nullopt, "100%25%zz"},
        {"no label", "otpauth://totp/?" + s, true, rfc},
        {"scheme, kind and names in capitals",
         std::string("OTPAUTH://TOTP/x?SECRET=") + kSeme20 + "&Digits=8", true, rfc,
         AlgoritmoHmac::sha1, 8, 30, std::nullopt, "x"},
        {"Base32 in lower case with blanks, hyphens and padding",
         "otpauth://totp/x?secret=gezd+gnbv-gy3tqojq%20gezdgnbvgy3tqojq%3D%3D%3D", true, rfc,
         AlgoritmoHmac::sha1, 6, 30, std::nullopt, "x"},
        {"SHA-256 with its hyphen", "otpauth://totp/x?" + s + "&algorithm=sha-256", true, rfc,
         AlgoritmoHmac::sha256, 6, 30, std::nullopt, "x"},
        {"SHA512", "otpauth://totp/x?" + s + "&algorithm=SHA512", true, rfc, AlgoritmoHmac::sha512,
         6, 30, std::nullopt, "x"},
        {"8 digits, a period of 300", "otpauth://totp/x?" + s + "&digits=8&period=300", true, rfc,
         AlgoritmoHmac::sha1, 8, 300, std::nullopt, "x"},
        {"a period of 1", "otpauth://totp/x?" + s + "&period=1", true, rfc, AlgoritmoHmac::sha1, 6,
         1, std::nullopt, "x"},
        {"no secret", "otpauth://totp/x?issuer=a", false},
        {"an empty secret", "otpauth://totp/x?secret=&issuer=a", false},
        {"a digit outside Base32", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJ1",
         false},
        {"padding in the middle", "otpauth://totp/x?secret=GEZDGNBV=GY3TQOJQGEZDGNBVGY3TQOJQ",
         false},
        {"a seed of 9 bytes", "otpauth://totp/x?secret=GEZDGNBVGY3TQOJ", false},
        {"an unknown algorithm", "otpauth://totp/x?" + s + "&algorithm=MD5", false},
        {"an empty algorithm", "otpauth://totp/x?" + s + "&algorithm=", false},
        {"9 digits", "otpauth://totp/x?" + s + "&digits=9", false},
        {"5 digits", "otpauth://totp/x?" + s + "&digits=5", false},
        {"digits not a number", "otpauth://totp/x?" + s + "&digits=6a", false},
        {"a period of 0", "otpauth://totp/x?" + s + "&period=0", false},
        {"a period of 301", "otpauth://totp/x?" + s + "&period=301", false},
        {"counter-based codes", "otpauth://hotp/x?" + s + "&counter=1", false},
        {"not an address", kSeme20, false},
    };
    for (const auto& c : casi) {
        const auto p = leggiOtpauth(c.indirizzo);
        // ASSERT ends the test at the first row whose acceptance differs, so field checks never
        // run on a missing value.
        ASSERT_EQ(p.has_value(), c.seme) << c.nome;
        if (!p) continue;
        EXPECT_EQ(testo(p->segreto), c.segreto) << c.nome;
        EXPECT_EQ(p->algoritmo, c.algoritmo) << c.nome;
        EXPECT_EQ(p->cifre, c.cifre) << c.nome;
        EXPECT_EQ(p->periodo, c.periodo) << c.nome;
        EXPECT_EQ(p->emittente, c.emittente) << c.nome;
        EXPECT_EQ(p->account, c.account) << c.nome;
    }
}

TEST(Totp, WhichItemsHoldASeed) {
    struct Caso {
        const char* etichetta;
        std::string valore;
        bool seme;
    };
    const std::string indirizzo = std::string("otpauth://totp/x?secret=") + kSeme20;
    // "JBSWY3DPEHPK3PX1" has the length but '1' is outside Base32. The last two addresses are
    // refused for out-of-range parameters even under a 2FA label.
    const Caso casi[] = {
        {"totp", "JBSWY3DPEHPK3PXP", true},  // 16 characters, 10 bytes
        {"totp", "JBSWY3DPEHPK3PX", false},  // 15
        {"Seme 2FA", " jbsw y3dp-ehpk 3pxp ", true},
        {"2fa github", kSeme20, true},
        {"otp", kSeme20, true},
        {"mfa", kSeme20, true},
        {"autenticatore", kSeme20, true},
        {"authenticator app", kSeme20, true},
        {"codice 2fa", kSeme20, true},
        {"totp seed", kSeme20, true},
        {"otpx", kSeme20, false},
        {"password", kSeme20, false},
        {"totp", "JBSWY3DPEHPK3PX1", false},
        {"note", indirizzo, true},  // an address counts under any label
        {"note", "  " + indirizzo + "\n", true},
        {"note", "OTPAUTH://totp/x?secret=" + std::string(kSeme20), true},
        {"totp", indirizzo + "&digits=9", false},
        {"totp", indirizzo + "&period=0", false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(totpDiElemento(c.etichetta, c.valore).has_value(), c.seme)
            << c.etichetta << " " << c.valore;
    }
    // 16 characters decode to exactly 10 bytes, the smallest seed. A bare seed takes SHA-1, 6
    // digits and 30 seconds.
    const auto p = totpDiElemento("totp", "JBSWY3DPEHPK3PXP");
    ASSERT_TRUE(p);
    EXPECT_EQ(testo(p->segreto), "Hello!\xde\xad\xbe\xef");
    EXPECT_EQ(p->algoritmo, AlgoritmoHmac::sha1);
    EXPECT_EQ(p->cifre, 6);
    EXPECT_EQ(p->periodo, 30);

    // The Elemento overload gives the same answer as label and value. "2FA" matches "2fa" in any
    // case.
    Elemento e = nuovoElemento("2FA", BufferSicuro::daTesto(kSeme20), "2025-01-01T00:00:00.000Z");
    EXPECT_TRUE(totpDiElemento(e));
}

}  // namespace
}  // namespace tovrin
