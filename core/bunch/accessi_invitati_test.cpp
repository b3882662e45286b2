/*
 * Tests the three functions on real access blocks built and signed with fresh random identities.
 * Each block is created with creaBloccoAccesso and read back through leggiBloccoAccesso, so the
 * fields checked are the ones an opening would see. The first test checks the filtering and the
 * order of known blocks. The second checks how the cap on groups cuts the list. The third checks
 * which envelopes turn into candidates for a given identity.
 */
#include "core/bunch/accessi_invitati.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/codifiche.h"
#include "core/crypto/impronte.h"

namespace tovrin {
namespace {

constexpr std::string_view kBunch = "bunch-di-prova";

// A random 32-byte key gives each call an unrelated identity.
Identita identitaNuova() {
    const BufferSicuro kek = BufferSicuro::casuale(32);
    return identitaDaKek(kek);
}

// Dereferences without checking, on the assumption that a block made by the helper below always
// reads back.
BloccoAccesso leggi(const BloccoNominato& b) {
    return *leggiBloccoAccesso(b.nome, b.dati, kBunch);
}

// A block for `chi` with these keys, signed by the founder `radice`.
BloccoNominato blocco(const Identita& chi, const Identita& radice, const ChiaviPerEpoca& chiavi,
                      std::uint64_t ops = 3, std::uint64_t mem = 134217728,
                      Byte sale = Byte(16, 7)) {
    const std::string firma = aBase64Url(chi.firma.pubblica);
    const std::string root = aBase64Url(radice.firma.pubblica);
    // Signs as "fondatore" with the founder's private key; the salt defaults to 16 bytes of 7.
    return creaBloccoAccesso(
        kBunch,
        {idUtenteDi(firma), aBase64Url(chi.box.pubblica), firma, aBase64Url(sale), ops, mem},
        chiavi, root, {"fondatore", root, radice.firma.privata});
}

// Four of the six blocks must go: "f" for the founder's id, "i" for a mismatched id, "o" for 7
// passes and "m" for its memory. The test expects all of these above the invitation limit.
TEST(AccessiInvitati, OnlyBlocksAnOpeningCanAffordKnownOnesFirst) {
    const Identita io = identitaNuova();
    const Identita fondatore = identitaNuova();
    const BufferSicuro k = BufferSicuro::casuale(32);
    const BloccoNominato buono = blocco(io, fondatore, {{0, {k}}});
    // Differs from buono only by its 2 passes, which is how the assertions tell the two apart.
    const BloccoNominato noto = blocco(io, fondatore, {{0, {k}}}, 2);
    BloccoAccesso delFondatore = leggi(buono);
    delFondatore.id = "fondatore";
    BloccoAccesso idStorto = leggi(buono);
    idStorto.id = "u00000000000000000000";
    std::vector<std::pair<std::string, BloccoAccesso>> letti = {
        {buono.nome.substr(4), leggi(buono)},
        {"f", delFondatore},
        {"i", idStorto},
        {"o", leggi(blocco(io, fondatore, {{0, {k}}}, 7))},
        {"m", leggi(blocco(io, fondatore, {{0, {k}}}, 3, 268435457))},
        {noto.nome.substr(4), leggi(noto)},
    };
    // The noti entry is a replica path followed by noto's full "acc/…" name, so it matches by
    // suffix.
    const auto scelti = blocchiInvitati(std::move(letti), {"/una/replica/" + noto.nome});
    ASSERT_EQ(scelti.size(), 2u);
    EXPECT_EQ(scelti[0].ops, 2u) << "the block this device knew comes first";
    EXPECT_EQ(scelti[1].ops, 3u);
}

// Salts 0–16 make 17 blocks. The insert at 1 (salt 0, 2 passes) opens a new group. The insert at 2
// changes only the key, so it joins salt 0's group. The groups are then salt 0 at 3 passes, salt 0
// at 2 passes and salts 1–14, which is 16 in all, and salts 15 and 16 are dropped.
TEST(AccessiInvitati, SeventeenSaltsGiveSixteenGroups) {
    const Identita io = identitaNuova();
    const Identita fondatore = identitaNuova();
    const BufferSicuro k = BufferSicuro::casuale(32);
    std::vector<BloccoAccesso> blocchi;
    for (std::uint8_t i = 0; i < 17; ++i)
        blocchi.push_back(leggi(blocco(io, fondatore, {{0, {k}}}, 3, 134217728, Byte(16, i))));
    // Same salt, other parameters: another group; same everything: the same group.
    blocchi.insert(blocchi.begin() + 1,
                   leggi(blocco(io, fondatore, {{0, {k}}}, 2, 134217728, Byte(16, 0))));
    // An epoch-1 key instead of epoch 0 still groups with the first block, since grouping ignores
    // keys.
    blocchi.insert(blocchi.begin() + 2,
                   leggi(blocco(io, fondatore, {{1, {k}}}, 3, 134217728, Byte(16, 0))));
    const auto gruppi = gruppiPerChiave(blocchi);
    ASSERT_EQ(gruppi.size(), kGruppiMassimi);
    EXPECT_EQ(gruppi[0].blocchi.size(), 2u);
    EXPECT_EQ(gruppi[1].ops, 2u);
    EXPECT_EQ(gruppi[15].sale, aBase64Url(Byte(16, 14))) << "the last salts are left out";
}

TEST(AccessiInvitati, OneCandidatePerFounderWithAnEpochZeroKey) {
    const Identita io = identitaNuova();
    const Identita altro = identitaNuova();
    const Identita fondatoreA = identitaNuova();
    const Identita fondatoreB = identitaNuova();
    const BufferSicuro ka = BufferSicuro::casuale(32);
    const BufferSicuro kb = BufferSicuro::casuale(32);
    const BufferSicuro k1 = BufferSicuro::casuale(32);
    const std::vector<BloccoAccesso> blocchi = {
        leggi(blocco(altro, fondatoreA, {{0, {ka}}})),  // someone else's
        leggi(blocco(io, fondatoreA, {{1, {k1}}})),     // no epoch-0 key: no candidate by itself
        leggi(blocco(io, fondatoreA, {{0, {ka}}, {1, {k1}}})),
        leggi(blocco(io, fondatoreA, {{0, {kb}}})),  // the same founder again: the first counts
        leggi(blocco(io, fondatoreB, {{0, {kb}}})),
    };
    // The first block fails the key check, the second has no epoch-0 key, the third gives ka for
    // founder A, the fourth repeats A and is skipped, and the fifth gives kb for founder B.
    const auto candidati = candidatiDi(blocchi, io);
    ASSERT_EQ(candidati.size(), 2u);
    EXPECT_EQ(candidati[0].radice, aBase64Url(fondatoreA.firma.pubblica));
    EXPECT_EQ(aBase64Url(candidati[0].chiave), aBase64Url(ka));
    EXPECT_EQ(candidati[1].radice, aBase64Url(fondatoreB.firma.pubblica));
    EXPECT_EQ(candidati[1].idUtente, idUtenteDi(aBase64Url(io.firma.pubblica)));
    EXPECT_EQ(aBase64Url(candidati[1].identita.box.pubblica), aBase64Url(io.box.pubblica));
    // A fresh identity matches no block's public keys, so no block is even opened.
    EXPECT_TRUE(candidatiDi(blocchi, identitaNuova()).empty());
}

}  // namespace
}  // namespace tovrin
