/*
 * Checks the text helpers one case at a time, with table loops that print the input when a case
 * fails. It covers identifier extraction and links, status mapping checked together with the rate
 * predicate, the busy signal round trip and its rejections, query quoting with the exact multipart
 * bytes, and lenient reading of metadata, revisions and pages.
 */
#include "replication/drive/protocollo_drive.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ProtocolloDrive, TheIdentifierIsTakenOutOfPastedText) {
    // Each case pairs pasted text with the expected identifier or nullopt. In the message case,
    // the '/' after the identifier ends the run, so the words around the link do not matter. The
    // bare case is trimmed of spaces and a newline first.
    const struct {
        const char* testo;
        std::optional<std::string> id;
    } casi[] = {
        {"https://drive.google.com/file/d/1AbCdEfGhIjK_-9/view?usp=sharing", "1AbCdEfGhIjK_-9"},
        {"Ciao, ecco il Bunch: https://drive.google.com/file/d/1AbCdEfGhIjK/view grazie!",
         "1AbCdEfGhIjK"},
        {"https://drive.google.com/drive/folders/0BxFolderIdent", "0BxFolderIdent"},
        {"https://drive.google.com/open?id=1OpenIdentifier", "1OpenIdentifier"},
        {"https://x.test/u?usp=a&id=1AmpIdentifier", "1AmpIdentifier"},
        {"  1BareIdentifier_x \n", "1BareIdentifier_x"},
        // Too short after the marker: the next rule is tried, and none holds.
        {"https://drive.google.com/file/d/short/view", std::nullopt},
        {"abc", std::nullopt},
        {"two words here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : casi)
        EXPECT_EQ(idDriveDaTesto(c.testo), c.id) << c.testo;
    EXPECT_EQ(linkDrive("abc", false), "https://drive.google.com/file/d/abc/view");
    EXPECT_EQ(linkDrive("abc", true), "https://drive.google.com/drive/folders/abc");
}

TEST(ProtocolloDrive, StatusesBecomeThePlaceErrorsWithTheirCauseWords) {
    // Every status is checked against both functions. A 403 with userRateLimitExceeded must give
    // the slowdown text and true, while a 403 with a quota body must give false, because storage
    // quota is not a rate.
    const struct {
        int stato;
        const char* corpo;
        std::optional<std::string> errore;
        bool rallenta;
    } casi[] = {
        {200, "", std::nullopt, false},
        {204, "", std::nullopt, false},
        {403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})",
         "Spazio di Google Drive esaurito (quota).", false},
        {404, "QUOTAEXCEEDED", "Spazio di Google Drive esaurito (quota).", false},
        {403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})", kDriveTroppeRichieste,
         true},
        {403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", kDriveTroppeRichieste,
         true},
        {429, "", kDriveTroppeRichieste, true},
        {403, R"({"error":{"errors":[{"reason":"insufficientFilePermissions"}]}})",
         "Permesso negato da Google Drive.", false},
        {404, "{}",
         "Cartella non trovata su Google Drive (non esiste o non è accessibile a tovrin).", false},
        {401, "", kAccessoDriveScaduto, false},
        {500, "", "Google Drive ha risposto 500: riprova (rete).", false},
    };
    for (const auto& c : casi) {
        EXPECT_EQ(erroreDaStato(c.stato, c.corpo), c.errore) << c.stato << " " << c.corpo;
        EXPECT_EQ(limiteDiFrequenza(c.stato, c.corpo), c.rallenta) << c.stato << " " << c.corpo;
    }
}

TEST(ProtocolloDrive, TheBusySignalReadsOnlyItsOwnShape) {
    // A well-formed value must come back unchanged through testoSegnale.
    const auto s = leggiSegnale("ab12cd34|1764411330123");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->tag, "ab12cd34");
    EXPECT_EQ(s->scade, 1764411330123);
    EXPECT_EQ(testoSegnale(*s), "ab12cd34|1764411330123");
    // Rejected shapes: no '|', an empty number, a non-digit, a sign, and 20 digits, beyond the 18
    // allowed.
    for (const char* storto : {"", "ab12cd34", "ab|", "ab|12x", "ab|-5", "ab|99999999999999999999"})
        EXPECT_FALSE(leggiSegnale(storto)) << storto;
    // The default length is 8, and only lowercase base-36 digits appear.
    const std::string t = casualeBase36();
    EXPECT_EQ(t.size(), 8u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(ProtocolloDrive, QueriesQuoteNamesAndBodiesFollowTheMultipartShape) {
    EXPECT_EQ(virgolettatoDrive(R"(l'anno \ 2)"), R"(l\'anno \\ 2)");
    // The data holds a 0 byte, so the expected string is built with an explicit length of 3 to
    // keep the NUL.
    const Byte dati = {0, 1, 2};
    const Byte corpo = corpoMultipart("tovrinX", {{"name", "a"}}, dati);
    const std::string atteso =
        std::string(
            "--tovrinX\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n"
            "{\"name\":\"a\"}\r\n--tovrinX\r\nContent-Type: application/octet-stream\r\n\r\n") +
        std::string("\0\1\2", 3) + "\r\n--tovrinX--";
    EXPECT_EQ(std::string(corpo.begin(), corpo.end()), atteso);
}

TEST(ProtocolloDrive, AnswersAreReadLeniently) {
    const MetadatiDrive m =
        leggiMetadati(R"({"md5Checksum":"abc","appProperties":{"tovrinOccupato":"x|1","n":3}})");
    EXPECT_EQ(m.md5, "abc");
    // Only the string property survives; the numeric "n" is dropped, leaving one entry.
    EXPECT_EQ(m.proprieta.size(), 1u);
    EXPECT_FALSE(leggiMetadati("not json").md5);
    EXPECT_FALSE(leggiMetadati(R"({"md5Checksum":5})").md5);

    const auto r = leggiRevisioni(
        R"({"revisions":[{"id":"r1","modifiedTime":"2026-01-01T00:00:00.000Z","md5Checksum":"a"},
                          {"modifiedTime":"2026-01-01T00:00:00Z"},{"id":"r2","modifiedTime":7}]})");
    // The entry without an id is dropped, leaving two. r2's modifiedTime is a number rather than a
    // string, so its quando is 0, and it has no md5.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].quando, 1767225600000);
    EXPECT_EQ(r[1].quando, 0);
    EXPECT_FALSE(r[1].md5);
    // revisions given as an object rather than an array yields nothing.
    EXPECT_TRUE(leggiRevisioni(R"({"revisions":{}})").empty());

    const PaginaDrive p = leggiPagina(
        R"({"nextPageToken":"n","files":[{"id":"f","name":"x.tovrin","size":"12"},{"id":""},
            {"id":"g","size":"-1"}]})");
    // The entry with an empty id is skipped, and g's size "-1" is not all digits, so its
    // dimensione stays empty.
    ASSERT_EQ(p.voci.size(), 2u);
    EXPECT_EQ(p.prossima, "n");
    EXPECT_EQ(p.voci[0].dimensione, 12u);
    EXPECT_FALSE(p.voci[1].dimensione);
}

}  // namespace
}  // namespace tovrin
