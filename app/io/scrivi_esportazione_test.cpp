/*
 * Tests the JSON and XML export writers, both against exact expected text and by reading their
 * output back through leggiEsportazione. A fixture pins the process time zone so that local-time
 * dates are stable. Two helpers build items and a three-login sample whose codes are out of
 * natural order. One test checks that XML refuses characters it cannot carry while JSON keeps
 * them.
 */
#include "app/io/scrivi_esportazione.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/io/leggi_esportazione.h"

namespace tovrin {
namespace {

class Esportazione : public ::testing::Test {
  protected:
    // Export writes dates in the process's local zone, so each test sets TZ and calls tzset to
    // make the change take effect. With this zone in January, 2024-01-15T09:00:00.000Z becomes
    // "2024-01-15 10:00:00", as the exact-JSON test expects.
    void SetUp() override {
        setenv("TZ", "Europe/Rome", 1);
        tzset();
    }
};

// Builds an item whose id equals its label and whose insertion time is fixed, so only the label,
// the value and the secret flag vary between calls.
Elemento elemento(std::string etichetta, std::string valore, bool segreto) {
    Elemento e;
    e.id = etichetta;
    e.etichetta = std::move(etichetta);
    e.valore = BufferSicuro::daTesto(valore);
    e.segreto = segreto;
    e.inserito = "2024-01-15T09:00:00.000Z";
    return e;
}

// Codes "10", "007" and "2" are stored out of order so the round trip can prove that natural
// sorting yields 2, 007, 10. The middle login carries characters both formats must escape, a CR LF
// line, an obsolete password with mode and note, and an obsolescence with only its second field
// set. The last login has both fields set.
std::vector<Login> logins() {
    std::vector<Login> l(3);
    l[0].testata.codice = "10";
    l[0].testata.attr[0].v = "Dieci";
    l[0].testata.creato = "2024-01-15T09:00:00.000Z";
    l[0].testata.modificato = "2024-07-01T10:30:05.000Z";
    l[1].testata.codice = "007";
    l[1].testata.attr[0].v = "Spia & <co> \"x\"";
    l[1].testata.attr[9].v = "una due";
    l[1].testata.attr[10].v = "riga 1\nriga 2\r\nriga 3";
    l[1].testata.obsoleto = Obsolescenza{std::nullopt, "2024-02-01T00:00:00.000Z"};
    // The value mixes JSON and XML escapes with a multi-byte UTF-8 sequence, so one string
    // exercises both encoders and both readers.
    l[1].corpo.elementi.push_back(elemento("password", "p&<>\"\\\n\t\xc3\xa8", true));
    l[1].corpo.elementi.push_back(elemento("username", "anna", false));
    // Shown in clear though its label looks secret: the flag must survive the round trip.
    l[1].corpo.elementi.push_back(elemento("pin", "0042", false));
    Elemento vecchio = elemento("password", "vecchia", true);
    vecchio.obsoletoDal = "2023-12-31T23:00:00.000Z";
    vecchio.modo = "mnemonico";
    vecchio.nota = "la prima";
    l[1].corpo.elementi.push_back(std::move(vecchio));
    l[2].testata.codice = "2";
    l[2].testata.attr[0].v = "Due";
    l[2].testata.obsoleto = Obsolescenza{"2024-03-10T11:00:00.000Z", "2024-03-10T11:00:00.000Z"};
    return l;
}

// The numeric code "7" must come out as the bare number 7, the missing modification time as null,
// empty attributes as "", and the quote in the value as \".
TEST_F(Esportazione, JsonNelFormatoEsatto) {
    std::vector<Login> l(1);
    l[0].testata.codice = "7";
    l[0].testata.attr[0].v = "Sette";
    l[0].testata.creato = "2024-01-15T09:00:00.000Z";
    l[0].corpo.elementi.push_back(elemento("pin", "1\"2", true));
    const BufferSicuro b = esportazioneJson(l);
    const std::string atteso = R"([
  {
    "id": 7,
    "descrizione": "Sette",
    "organizzazione": "",
    "utente": "",
    "entita_soggetto": "",
    "tipo_istanza": "",
    "url_di_accesso": "",
    "url_documentazione": "",
    "secondo_livello_di_sicurezza": "",
    "istruzioni_di_apertura": "",
    "parole_chiave": "",
    "note": "",
    "creato": "2024-01-15 10:00:00",
    "ultima_variazione": null,
    "obsoleto": false,
    "obsoleto_dal": null,
    "elementi": [
      {
        "etichetta": "pin",
        "valore": "1\"2",
        "modo": "chiaro",
        "obsoleto_dal": null,
        "nota": "",
        "segreto": true
      }
    ]
  }
]
)";
    EXPECT_EQ(b.testo(), atteso);
    // An empty list still gives a valid array followed by a newline.
    EXPECT_EQ(esportazioneJson({}).testo(), "[]\n");
}

// A code that is not a number goes into the id attribute with its quote as &quot;. Every empty
// field, creation time included, becomes a self-closing element.
TEST_F(Esportazione, XmlNelFormatoEsatto) {
    std::vector<Login> l(1);
    l[0].testata.codice = "a\"b";
    l[0].testata.attr[0].v = "x<y";
    const BufferSicuro b = esportazioneXml(l);
    const std::string atteso = R"(<?xml version="1.0" encoding="UTF-8"?>
<logins formato="tovrin-esportazione/1">
  <login id="a&quot;b">
    <descrizione>x&lt;y</descrizione>
    <organizzazione/>
    <utente/>
    <entita_soggetto/>
    <tipo_istanza/>
    <url_di_accesso/>
    <url_documentazione/>
    <secondo_livello_di_sicurezza/>
    <istruzioni_di_apertura/>
    <parole_chiave/>
    <note/>
    <creato/>
    <ultima_variazione/>
    <obsoleto>false</obsoleto>
    <obsoleto_dal/>
    <elementi/>
  </login>
</logins>
)";
    EXPECT_EQ(b.testo(), atteso);
}

// Each format is read back and must report no errors, no ignored fields and no repairs.
TEST_F(Esportazione, AndataERitorno) {
    const std::vector<Login> l = logins();
    for (const bool xml : {false, true}) {
        SCOPED_TRACE(xml ? "xml" : "json");
        const BufferSicuro b = xml ? esportazioneXml(l) : esportazioneJson(l);
        const Lettura r = leggiEsportazione(b.testo());
        EXPECT_EQ(r.formato, xml ? "xml" : "json");
        EXPECT_TRUE(r.errori.empty());
        EXPECT_TRUE(r.campiIgnorati.empty());
        EXPECT_EQ(r.riparate, 0);
        ASSERT_EQ(r.voci.size(), 3u);
        // Sorted as people count.
        EXPECT_EQ(r.voci[0].codice, "2");
        EXPECT_EQ(r.voci[1].codice, "007");
        EXPECT_EQ(r.voci[2].codice, "10");
        // An obsolescence with both fields set reads back as the date string. One with only its
        // second field set reads back as true, and none at all reads back as empty.
        EXPECT_EQ(std::get<std::string>(r.voci[0].obsoleto), "2024-03-10T11:00:00.000Z");
        EXPECT_EQ(std::get<bool>(r.voci[1].obsoleto), true);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.voci[2].obsoleto));
        EXPECT_EQ(r.voci[2].creato, "2024-01-15T09:00:00.000Z");
        EXPECT_EQ(r.voci[2].modificato, "2024-07-01T10:30:05.000Z");
        const Voce& v = r.voci[1];
        EXPECT_FALSE(v.provvisorio);
        EXPECT_EQ(v.attr[0], "Spia & <co> \"x\"");
        EXPECT_EQ(v.attr[9], "una due");
        EXPECT_EQ(v.attr[10], "riga 1\nriga 2\r\nriga 3");
        ASSERT_EQ(v.elementi.size(), 4u);
        EXPECT_EQ(v.elementi[0].valore.testo(), "p&<>\"\\\n\t\xc3\xa8");
        EXPECT_EQ(v.elementi[0].segreto, true);
        EXPECT_EQ(v.elementi[1].segreto, false);
        EXPECT_EQ(v.elementi[2].etichetta, "pin");
        EXPECT_EQ(v.elementi[2].valore.testo(), "0042");
        EXPECT_EQ(v.elementi[2].segreto, false);
        EXPECT_EQ(v.elementi[3].obsoletoDal, "2023-12-31T23:00:00.000Z");
        EXPECT_EQ(v.elementi[3].modo, "mnemonico");
        EXPECT_EQ(v.elementi[3].nota, "la prima");
        EXPECT_FALSE(v.elementi[0].obsoletoDal);
    }
    // The code "007" is a text, "10" a number.
    const std::string json(esportazioneJson(l).testo());
    EXPECT_NE(json.find("\"id\": \"007\""), std::string::npos);
    EXPECT_NE(json.find("\"id\": 10,"), std::string::npos);
    // Any other XML reader would turn a bare CR into a line feed.
    const std::string xml(esportazioneXml(l).testo());
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    EXPECT_NE(xml.find("riga 2&#13;\nriga 3"), std::string::npos);
}

// A control byte in an item value stops the XML export, and the message names the element that
// holds it.
TEST_F(Esportazione, UnCarattereCheXmlNonPortaFermaLEsportazione) {
    std::vector<Login> l(1);
    l[0].testata.codice = "1";
    l[0].corpo.elementi.push_back(elemento("pin", "a\x01", true));
    try {
        esportazioneXml(l);
        FAIL();
    } catch (const ErroreEsportazione& e) {
        EXPECT_STREQ(e.what(), "Carattere non ammesso in XML nel campo «valore».");
    }
    l[0].corpo.elementi.clear();
    // A three-byte UTF-8 sequence that the XML writer also refuses, this time in attribute 10,
    // raises the same error, while JSON keeps it verbatim.
    l[0].testata.attr[10].v = "\xef\xbf\xbf";
    EXPECT_THROW(esportazioneXml(l), ErroreEsportazione);
    // JSON carries anything.
    EXPECT_NE(std::string(esportazioneJson(l).testo()).find("\xef\xbf\xbf"), std::string::npos);
}

}  // namespace
}  // namespace tovrin
