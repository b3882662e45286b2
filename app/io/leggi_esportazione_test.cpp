/*
 * Tests leggiEsportazione on the old line-per-record JSON archive, the old XML archive, a JSON
 * array that does not parse, and dates that cannot be read. The fixture pins the time zone to
 * Europe/Rome, so local times in the inputs turn into predictable UTC instants: 08:00 on 10
 * January becomes 07:00Z. Each test checks the counters of the Lettura first and then the fields
 * of the entries it kept.
 */
#include "app/io/leggi_esportazione.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tovrin {
namespace {

class LeggiEsportazione : public ::testing::Test {
  protected:
    void SetUp() override {
        // Local times in the inputs are read as Rome time; tzset is needed for the C library to
        // pick up the changed TZ.
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
};

// Copies an element's value into a std::string so EXPECT_EQ can compare it with a literal.
std::string valore(const ElementoVoce& e) {
    return std::string(e.valore.testo());
}

TEST_F(LeggiEsportazione, ArchivioVecchioARighe) {
    // The input starts with a byte order mark, uses CRLF line ends and has a blank line. The
    // second record has unescaped inner quotes, which is the one repair counted in riparate.
    const std::string testo =
        "\xEF\xBB\xBF"
        R"({"id": "A 1", "description": "Banca", "owner": "Anna", "keywords": "Conto, banca CONTO", )"
        R"("modified": "2022-01-10T08:00", "colore": "blu", "lastchg": "x", "elements": [)"
        R"({"key": " Password ", "value": "p\"w", "mode": "m", "exp": "2020-01-02"},)"
        R"({"key": "", "value": "orfano"}, {"key": "", "value": ""}, {"label": "PIN", "value": 1234}]})"
        "\r\n\r\n"
        R"({"description": "dice "ciao"", "created": "2021-05-06 07:08", "obsolete": "sì"})"
        "\r\nnon json\r\n[1]\r\n"
        "{\"id\": \"a-1\", \"description\": \"doppio\"}\r\n"
        "{\"id\": 3, \"descrizione\": \"tre\", \"obsoleto_dal\": \"2023-02-03\"}\r\n";
    const Lettura l = leggiEsportazione(testo);
    EXPECT_EQ(l.formato, "json");
    EXPECT_EQ(l.righe, 6);
    EXPECT_EQ(l.riparate, 1);
    ASSERT_EQ(l.errori.size(), 3u);
    EXPECT_EQ(l.errori[0].riga, 4);
    EXPECT_EQ(l.errori[0].motivo, "Valore inatteso (posizione 0)");
    EXPECT_EQ(l.errori[1].riga, 5);
    EXPECT_EQ(l.errori[1].motivo, "non è un login");
    EXPECT_EQ(l.errori[2].riga, 6);
    EXPECT_EQ(l.errori[2].motivo, "id ripetuto nel file: a-1");
    // Only "colore" counts as an ignored field; "lastchg" is not counted.
    EXPECT_EQ(l.campiIgnorati, (std::map<std::string, int>{{"colore", 1}}));
    EXPECT_EQ(l.senzaEtichetta, 1);

    ASSERT_EQ(l.voci.size(), 3u);
    const Voce& a = l.voci[0];
    EXPECT_EQ(a.codice, "a-1");
    EXPECT_FALSE(a.provvisorio);
    EXPECT_EQ(a.se, Voce::Se::creaOAggiungi);
    EXPECT_EQ(a.attr[0], "Banca");
    EXPECT_EQ(a.attr[2], "Anna");
    // Keywords are lowercased and deduplicated: "Conto, banca CONTO" gives "conto banca".
    EXPECT_EQ(a.attr[9], "conto banca");
    EXPECT_EQ(a.modificato, "2022-01-10T07:00:00.000Z");
    // The element with an empty key and an empty value is dropped, so three elements remain out of
    // four.
    ASSERT_EQ(a.elementi.size(), 3u);
    EXPECT_EQ(a.elementi[0].etichetta, "password");
    EXPECT_EQ(valore(a.elementi[0]), "p\"w");
    EXPECT_EQ(a.elementi[0].modo, "mnemonico");
    EXPECT_EQ(a.elementi[0].segreto, true);
    // A bare date means local midnight: 2020-01-02 in Rome is 2020-01-01T23:00Z. The element's
    // inserito is taken from the entry's modified time.
    EXPECT_EQ(a.elementi[0].obsoletoDal, "2020-01-01T23:00:00.000Z");
    EXPECT_EQ(a.elementi[0].inserito, "2022-01-10T07:00:00.000Z");
    EXPECT_EQ(a.elementi[1].etichetta, "(senza etichetta)");
    EXPECT_EQ(valore(a.elementi[1]), "orfano");
    EXPECT_EQ(a.elementi[2].etichetta, "pin");
    EXPECT_EQ(valore(a.elementi[2]), "1234");
    EXPECT_FALSE(a.elementi[2].obsoletoDal);

    const Voce& b = l.voci[1];
    EXPECT_EQ(b.attr[0], "dice \"ciao\"");
    // Without an id the entry gets a provisional code from its position.
    EXPECT_EQ(b.codice, "1");
    EXPECT_TRUE(b.provvisorio);
    EXPECT_EQ(b.creato, "2021-05-06T05:08:00.000Z");
    EXPECT_EQ(std::get<bool>(b.obsoleto), true);

    const Voce& c = l.voci[2];
    EXPECT_EQ(c.codice, "3");
    EXPECT_EQ(std::get<std::string>(c.obsoleto), "2023-02-02T23:00:00.000Z");
}

// The attribute description wins over the child element. The colour attribute and the extra
// element are counted as ignored. &x; refers to the entity declared in the DOCTYPE, yet the
// expected value keeps it as literal text. Element names are matched without regard to case
// ("INSTANCE", "Description"). &#11; in remarks is expected to become a line feed. The empty
// instance still counts as an entry with code "2", while logins-no is not counted.
TEST_F(LeggiEsportazione, ArchivioVecchioInXml) {
    const std::string testo = R"(<?xml version="1.0"?>
<!DOCTYPE archive [<!ENTITY x SYSTEM "file:///etc/passwd">]>
<archive>
<instance id="9" description="Attr &amp; co" colour="red">
  <owner>Bea</owner>
  <description>non questa</description>
  <elements>
    <item expired="2019-03-04"><key>Password</key><value mode="mnemonic">a&lt;b&#x41;&#66;&x;</value><notes>vecchia</notes></item>
    <item mode="m"><key>pin</key><value>0007</value></item>
    <item><value>senza</value></item>
  </elements>
  <extra/>
</instance>
<INSTANCE><Description>Secondo</Description><remarks>riga1&#11;riga2</remarks></INSTANCE>
<instance/>
<logins-no/>
</archive>
)";
    const Lettura l = leggiEsportazione(testo);
    EXPECT_EQ(l.formato, "xml");
    EXPECT_EQ(l.righe, 3);
    EXPECT_TRUE(l.errori.empty());
    EXPECT_EQ(l.campiIgnorati, (std::map<std::string, int>{{"colour", 1}, {"extra", 1}}));
    EXPECT_EQ(l.senzaEtichetta, 1);
    ASSERT_EQ(l.voci.size(), 3u);
    const Voce& a = l.voci[0];
    EXPECT_EQ(a.codice, "9");
    EXPECT_EQ(a.attr[0], "Attr & co");
    EXPECT_EQ(a.attr[2], "Bea");
    ASSERT_EQ(a.elementi.size(), 3u);
    EXPECT_EQ(valore(a.elementi[0]), "a<bAB&x;");
    EXPECT_EQ(a.elementi[0].modo, "mnemonico");
    EXPECT_EQ(a.elementi[0].nota, "vecchia");
    EXPECT_EQ(a.elementi[0].obsoletoDal, "2019-03-03T23:00:00.000Z");
    EXPECT_EQ(a.elementi[1].modo, "mnemonico");
    EXPECT_EQ(valore(a.elementi[1]), "0007");
    EXPECT_EQ(a.elementi[2].etichetta, "(senza etichetta)");
    EXPECT_EQ(l.voci[1].attr[0], "Secondo");
    EXPECT_EQ(l.voci[1].attr[10], "riga1\nriga2");
    EXPECT_EQ(l.voci[1].codice, "1");
    EXPECT_EQ(l.voci[2].codice, "2");
}

TEST_F(LeggiEsportazione, UnArrayRottoNonDaNulla) {
    // The array is cut short after a comma, so nothing is read and the single error carries record
    // 0.
    const Lettura l = leggiEsportazione("  [{\"id\": 1}, ");
    EXPECT_EQ(l.formato, "json");
    EXPECT_TRUE(l.voci.empty());
    ASSERT_EQ(l.errori.size(), 1u);
    EXPECT_EQ(l.errori[0].riga, 0);
}

TEST_F(LeggiEsportazione, LeDateIllegibiliNonSonoDate) {
    // 30 February, "ieri" and month 13 are rejected rather than rolled over. The element's
    // inserito stays empty because the entry has no modified time. The second entry checks that 29
    // February 2024 (a leap year) is accepted and that a trailing Z is read as UTC.
    const Lettura l = leggiEsportazione(
        R"([{"id": 1, "creato": "2024-02-30", "ultima_variazione": "ieri",)"
        R"( "elementi": [{"etichetta": "x", "valore": "", "obsoleto_dal": "2024-13-01"}]},)"
        R"( {"id": 2, "creato": "2024-02-29T10:00:00Z", "ultima_variazione": "2024-07-01 10:00:00"}])");
    ASSERT_EQ(l.voci.size(), 2u);
    EXPECT_FALSE(l.voci[0].creato);
    EXPECT_FALSE(l.voci[0].modificato);
    ASSERT_EQ(l.voci[0].elementi.size(), 1u);
    EXPECT_FALSE(l.voci[0].elementi[0].obsoletoDal);
    EXPECT_FALSE(l.voci[0].elementi[0].inserito);
    EXPECT_EQ(l.voci[1].creato, "2024-02-29T10:00:00.000Z");
    // Summer time in Rome: two hours ahead.
    EXPECT_EQ(l.voci[1].modificato, "2024-07-01T08:00:00.000Z");
}

}  // namespace
}  // namespace tovrin
