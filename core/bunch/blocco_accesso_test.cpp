/*
 * Tests access blocks end to end. The fixture makes a founder and an invitee from random keys,
 * plus three random keys for epochs 0 and 2, and crea builds a block for the invitee signed by the
 * founder. cambiato rewrites one field and renames the file by its new fingerprint, so only the
 * check under test can fail. conBusta swaps in a hand-written envelope sealed to the invitee; this
 * breaks the signature, but opening does not check it.
 */
#include "core/bunch/blocco_accesso.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"
#include "core/crypto/json_canonico.h"

namespace tovrin {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kBunch = "bunch-di-prova";

Identita identitaNuova() {
    const BufferSicuro kek = BufferSicuro::casuale(32);
    return identitaDaKek(kek);
}

class BloccoAccessoTest : public ::testing::Test {
  protected:
    Identita fondatore = identitaNuova();
    Identita invitato = identitaNuova();
    BufferSicuro k0 = BufferSicuro::casuale(32);
    BufferSicuro k2 = BufferSicuro::casuale(32);
    BufferSicuro k2bis = BufferSicuro::casuale(32);

    std::string radice() const { return aBase64Url(fondatore.firma.pubblica); }
    // The salt is 16 bytes, while ops 3 and mem 134217728 fall inside what a reader accepts, so
    // the block reads back.
    DestinatarioBlocco destinatario() const {
        return {idUtenteDi(aBase64Url(invitato.firma.pubblica)),
                aBase64Url(invitato.box.pubblica),
                aBase64Url(invitato.firma.pubblica),
                aBase64Url(Byte(16, 7)),
                3,
                134217728};
    }
    BloccoNominato crea() {
        // Epoch 2 lists k2 before k2bis, so k2 is its main key and the block's epoch is 2.
        return creaBloccoAccesso(kBunch, destinatario(), {{0, {k0}}, {2, {k2, k2bis}}}, radice(),
                                 {"fondatore", radice(), fondatore.firma.privata});
    }
    // The block's file rewritten with one field changed, under its new fingerprint.
    static BloccoNominato cambiato(const BloccoNominato& b, const std::function<void(json&)>& f) {
        // Re-encoding with fileCanonico and renaming by the new fingerprint keeps the name check
        // from refusing the file before the changed field is looked at.
        json j = json::parse(byteInTesto(b.dati));
        f(j);
        Byte dati = fileCanonico(j);
        return {"acc/" + improntaDi(dati) + ".json", std::move(dati)};
    }
    // A block carrying an envelope written by hand.
    BloccoAccesso conBusta(const json& busta) {
        const BloccoNominato file = crea();
        // The block is read first and its envelope replaced afterwards, so the hand-written
        // envelope is the only thing that differs.
        auto b = *leggiBloccoAccesso(file.nome, file.dati, kBunch);
        b.busta = aBase64Url(sigilla(invitato.box.pubblica, testoInByte(busta.dump())));
        return b;
    }
};

TEST_F(BloccoAccessoTest, TheRecipientOpensEveryKeyAndNobodyElseDoes) {
    const BloccoNominato b = crea();
    EXPECT_EQ(b.nome, "acc/" + improntaDi(b.dati) + ".json");
    const std::string testo = byteInTesto(b.dati);
    // This pins the canonical layout: two-space indent, with "formato" as the first key.
    EXPECT_TRUE(testo.starts_with("{\n  \"formato\": \"tovrin-accesso/1\",\n")) << testo;
    EXPECT_TRUE(testo.ends_with("}\n"));
    // k0's base64url must not appear anywhere in the public file.
    EXPECT_EQ(testo.find(aBase64Url(k0)), std::string::npos) << "a key in the clear";

    const auto letto = leggiBloccoAccesso(b.nome, b.dati, kBunch);
    ASSERT_TRUE(letto);
    EXPECT_EQ(letto->epoca, 2u);
    EXPECT_EQ(letto->da, "fondatore");
    EXPECT_TRUE(firmaBloccoValida(*letto));

    const auto aperta = apriBloccoAccesso(*letto, invitato.box);
    ASSERT_TRUE(aperta);
    EXPECT_EQ(aperta->radice, radice());
    // Three keys, in the envelope's order: k0, then k2, then k2bis.
    ASSERT_EQ(aperta->tutte.size(), 3u);
    EXPECT_EQ(aBase64Url(aperta->principali.at(0)), aBase64Url(k0));
    EXPECT_EQ(aBase64Url(aperta->principali.at(2)), aBase64Url(k2)) << "the first of its epoch";
    EXPECT_EQ(aBase64Url(aperta->tutte[2].k), aBase64Url(k2bis));
    EXPECT_EQ(aperta->tutte[2].epoca, 2u);

    // The founder's box key differs from pubBox, so opening stops before any decryption.
    EXPECT_FALSE(apriBloccoAccesso(*letto, fondatore.box)) << "another box key";
    EXPECT_FALSE(leggiBloccoAccesso(b.nome, b.dati, "un-altro-bunch"));
}

TEST_F(BloccoAccessoTest, ABlockOfTheWrongShapeIsNotABlock) {
    const BloccoNominato b = crea();
    // Each case changes one field and must make reading fail: another format, ops of 0 or 13, ops
    // given as text, mem of 4096 or 1073741825, a 15-byte salt, a 31-byte box key, a negative
    // epoch, a missing signature, or an envelope with "+".
    const struct {
        const char* caso;
        std::function<void(json&)> cambia;
    } casi[] = {
        {"another format", [](json& j) { j["formato"] = "tovrin-accesso/2"; }},
        {"ops 0", [](json& j) { j["ops"] = 0; }},
        {"ops 13", [](json& j) { j["ops"] = 13; }},
        {"ops as text", [](json& j) { j["ops"] = "3"; }},
        {"mem too small", [](json& j) { j["mem"] = 4096; }},
        {"mem above 1 GiB", [](json& j) { j["mem"] = 1073741825; }},
        {"a salt of 15 bytes", [](json& j) { j["sale"] = aBase64Url(Byte(15, 1)); }},
        {"a box key of 31 bytes", [](json& j) { j["pubBox"] = aBase64Url(Byte(31, 1)); }},
        {"a negative epoch", [](json& j) { j["epoca"] = -1; }},
        {"no signature", [](json& j) { j.erase("firma"); }},
        {"an envelope that is not base64url", [](json& j) { j["busta"] = "a+b"; }},
    };
    for (const auto& c : casi) {
        const BloccoNominato storto = cambiato(b, c.cambia);
        EXPECT_FALSE(leggiBloccoAccesso(storto.nome, storto.dati, kBunch)) << c.caso;
    }
    // Named by another fingerprint, not JSON, or under a name of the wrong shape.
    EXPECT_FALSE(leggiBloccoAccesso("acc/" + std::string(32, '0') + ".json", b.dati, kBunch));
    const Byte rotto = testoInByte("{\"formato\":");
    // Here the name matches the bytes, but the bytes do not parse as JSON.
    EXPECT_FALSE(leggiBloccoAccesso(improntaDi(rotto) + ".json", rotto, kBunch));
    // The right 32 digits with an upper-case ".JSON" are refused.
    EXPECT_FALSE(leggiBloccoAccesso(b.nome.substr(4, 32) + ".JSON", b.dati, kBunch));
    // Without the folder the name still counts.
    EXPECT_TRUE(leggiBloccoAccesso(b.nome.substr(4), b.dati, kBunch));
}

TEST_F(BloccoAccessoTest, AChangedFieldBreaksTheSignatureNotTheReading) {
    // Epoch 5 keeps the file's shape, so reading succeeds, but the epoch is part of the signed
    // tuple.
    const BloccoNominato storto = cambiato(crea(), [](json& j) { j["epoca"] = 5; });
    const auto letto = leggiBloccoAccesso(storto.nome, storto.dati, kBunch);
    ASSERT_TRUE(letto);
    EXPECT_FALSE(firmaBloccoValida(*letto));
}

TEST_F(BloccoAccessoTest, TheEnvelopeKeepsOnlyKeysItCanName) {
    const std::string a = aBase64Url(k0);
    const std::string b = aBase64Url(k2);
    const std::string destinatario = idUtenteDi(aBase64Url(invitato.firma.pubblica));
    // The envelope is built as JSON with the expected format, Bunch, recipient and root, around
    // the key map each case supplies.
    const auto busta = [&](json chiavi) {
        return json{{"f", "tovrin-accesso/1"},
                    {"bunch", kBunch},
                    {"id", destinatario},
                    {"radice", radice()},
                    {"chiavi", std::move(chiavi)}};
    };
    // Only a further key of epoch 4: it is the main one.
    auto aperta = apriBloccoAccesso(conBusta(busta({{"4~1", a}})), invitato.box);
    ASSERT_TRUE(aperta);
    EXPECT_EQ(aBase64Url(aperta->principali.at(4)), a);
    // The unsuffixed label wins over an earlier further key.
    aperta = apriBloccoAccesso(conBusta(busta({{"4~1", a}, {"4", b}})), invitato.box);
    ASSERT_TRUE(aperta);
    EXPECT_EQ(aBase64Url(aperta->principali.at(4)), b);
    EXPECT_EQ(aperta->tutte.size(), 2u);
    // Labels and values it cannot use are skipped; with nothing left there is nothing.
    aperta = apriBloccoAccesso(
        conBusta(busta(
            {{"1234567", a}, {"x", a}, {"1~1234", a}, {"2", aBase64Url(Byte(31, 1))}, {"3", b}})),
        invitato.box);
    ASSERT_TRUE(aperta);
    ASSERT_EQ(aperta->tutte.size(), 1u);
    EXPECT_EQ(aperta->tutte[0].epoca, 3u);
    // With every label skipped, nothing is returned.
    EXPECT_FALSE(apriBloccoAccesso(conBusta(busta({{"x", a}})), invitato.box));
    // An envelope for another Bunch or another person, or with a root that is no key.
    json altro = busta({{"0", a}});
    altro["bunch"] = "altro";
    EXPECT_FALSE(apriBloccoAccesso(conBusta(altro), invitato.box));
    altro = busta({{"0", a}});
    // A recipient id other than the outer block's id.
    altro["id"] = "u0000";
    EXPECT_FALSE(apriBloccoAccesso(conBusta(altro), invitato.box));
    altro = busta({{"0", a}});
    // "corta" is not base64url of 32 bytes.
    altro["radice"] = "corta";
    EXPECT_FALSE(apriBloccoAccesso(conBusta(altro), invitato.box));
}

}  // namespace
}  // namespace tovrin
