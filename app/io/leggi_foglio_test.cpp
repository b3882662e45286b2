/*
 * Exercises the sheet reader from start to finish. XLSX packages come from the app's own template
 * writer, from libxlsxwriter and by hand through zipDi, and CSV texts are given inline. Each is
 * read with leggiRigheFoglio and checked cell by cell through the cella helper, or turned into
 * entries with leggiFoglio and checked through the Lettura it produces. Damaged inputs are checked
 * for the exact ErroreImportazione message, or for reading with no error at all.
 */
#include "app/io/leggi_foglio.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/io/righe_in_voci.h"
#include "app/io/scrivi_foglio.h"
#include "app/io/zip_prova.h"

namespace tovrin {
namespace {

// Finds a cell by 1-based row number and 0-based column, scanning every row. It returns an empty
// string when the row or the cell is absent, so a missing cell and an empty one compare the same
// in the expectations below.
std::string cella(const Foglio& f, std::uint32_t riga, std::uint32_t colonna) {
    for (const RigaFoglio& r : f.righe) {
        if (r.numero != riga) continue;
        for (const CellaFoglio& c : r.celle)
            if (c.colonna == colonna) return std::string(c.testo);
    }
    return {};
}

// Reads back the template in each language. Only the heading row is there: 17 headings, with the
// description at column index 1 and the last other-item heading at index 16.
TEST(LeggiFoglio, IlNostroModelloSiRilegge) {
    for (const char* lingua : {"it", "en"}) {
        SCOPED_TRACE(lingua);
        const Byte b = scriviFoglio(lingua);
        const Foglio f = leggiRigheFoglio("modello.xlsx", b);
        EXPECT_EQ(f.nome, "data");
        ASSERT_EQ(f.righe.size(), 1u);
        EXPECT_EQ(f.righe[0].celle.size(), 17u);
        EXPECT_EQ(cella(f, 1, 1), std::string(lingua) == "it" ? "descrizione" : "description");
        EXPECT_EQ(cella(f, 1, 16), "other 3");
        // A heading row with no data rows gives nothing to import and nothing to reject.
        const Lettura l = righeInVoci(f);
        EXPECT_TRUE(l.errori.empty());
        EXPECT_TRUE(l.voci.empty());
    }
}

// A workbook written by libxlsxwriter with shared strings, numbers and a boolean.
Byte cartellaDiProva() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array; the
    // directory is removed once the bytes are read.
    char cartella[] = "/tmp/tovrin-prova-XXXXXX";
    EXPECT_NE(mkdtemp(cartella), nullptr);
    const std::string percorso = std::string(cartella) + "/p.xlsx";
    lxw_workbook* w = workbook_new(percorso.c_str());
    // A first sheet without a description heading, and no sheet named data: the reader has to pass
    // over it and pick Foglio1 by its row-1 heading.
    worksheet_write_string(workbook_add_worksheet(w, "altro"), 0, 0, "niente", nullptr);
    lxw_worksheet* s = workbook_add_worksheet(w, "Foglio1");
    // Headings in mixed case. The two pin columns reduce to the same label, so only the first
    // non-blank one becomes an item, and the parenthesised suffixes decide secrecy.
    const char* intestazioni[] = {"Descrizione",         "codice", "pin",          "PIN (visible)",
                                  "password (visibile)", "attivo", "Parole chiave"};
    for (lxw_col_t c = 0; c < 7; ++c)
        worksheet_write_string(s, 0, c, intestazioni[c], nullptr);
    // libxlsxwriter rows are 0-based: index 1 here is sheet row 2, which is why the errors below
    // come out at rows 3, 5 and 6.
    worksheet_write_string(s, 1, 0, "Banca", nullptr);
    worksheet_write_string(s, 1, 1, "007", nullptr);
    worksheet_write_string(s, 1, 2, "0123", nullptr);
    worksheet_write_string(s, 1, 3, "ignorato", nullptr);
    worksheet_write_string(s, 1, 4, " pw 1 ", nullptr);
    // A boolean cell, read back as the text TRUE and not counted as a number.
    worksheet_write_boolean(s, 1, 5, 1, nullptr);
    worksheet_write_string(s, 1, 6, "Casa, Banca casa", nullptr);
    // Only a number in the code column. The row still counts among the six read and is rejected at
    // row 3 for lacking a description; together with 42 below it makes numeri 2.
    worksheet_write_number(s, 2, 1, 5, nullptr);  // no description
    worksheet_write_string(s, 3, 0, "Posta", nullptr);
    worksheet_write_string(s, 3, 1, "A B", nullptr);
    worksheet_write_number(s, 3, 2, 42, nullptr);
    worksheet_write_string(s, 4, 0, "Doppio", nullptr);
    worksheet_write_string(s, 4, 1, "007", nullptr);
    worksheet_write_string(s, 5, 0, "Cattivo", nullptr);
    worksheet_write_string(s, 5, 1, ".x", nullptr);
    // The CRLF inside the cell reaches the entry as a single line feed. With no code, the entry is
    // counted in senzaCodice and receives a provisional code.
    worksheet_write_string(s, 6, 0, "Senza codice\r\ndue righe", nullptr);
    worksheet_write_string(s, 6, 3, "9999", nullptr);
    EXPECT_EQ(workbook_close(w), LXW_NO_ERROR);
    std::ifstream f(percorso, std::ios::binary);
    Byte b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(cartella);
    return b;
}

TEST(LeggiFoglio, UnFoglioScrittoDaAltri) {
    // Rows 2 to 7 each hold a non-blank cell, hence righe is 6. Three rows are rejected, reported
    // in row order, and three entries remain: Banca, Posta and the one without a code.
    const Lettura l = leggiFoglio("conti.xlsx", cartellaDiProva());
    EXPECT_EQ(l.formato, "xlsx");
    EXPECT_EQ(l.foglio, "Foglio1");
    EXPECT_EQ(l.numeri, 2);
    EXPECT_EQ(l.righe, 6);
    EXPECT_EQ(l.senzaCodice, 1);
    ASSERT_EQ(l.errori.size(), 3u);
    EXPECT_EQ(l.errori[0].riga, 3);
    EXPECT_EQ(l.errori[0].motivo, "manca la descrizione");
    EXPECT_EQ(l.errori[1].riga, 5);
    EXPECT_EQ(l.errori[1].motivo, "codice ripetuto nel foglio: 007");
    EXPECT_EQ(l.errori[2].riga, 6);
    EXPECT_EQ(l.errori[2].motivo, "codice non valido: .x");
    ASSERT_EQ(l.voci.size(), 3u);
    const Voce& banca = l.voci[0];
    EXPECT_EQ(banca.codice, "007");
    // The keyword cell "Casa, Banca casa" comes out as "casa banca" after paroleUnite.
    EXPECT_EQ(banca.attr[9], "casa banca");
    ASSERT_EQ(banca.elementi.size(), 3u);
    // The pin column is the first with that label, so its value wins and the visible pin column's
    // "ignorato" is dropped.
    EXPECT_EQ(banca.elementi[0].etichetta, "pin");
    EXPECT_EQ(banca.elementi[0].valore.testo(), "0123");
    EXPECT_EQ(banca.elementi[0].segreto, true);
    EXPECT_EQ(banca.elementi[1].etichetta, "password");
    // Item values are kept untrimmed, unlike attributes, so the spaces around "pw 1" survive.
    EXPECT_EQ(banca.elementi[1].valore.testo(), " pw 1 ");
    EXPECT_EQ(banca.elementi[1].segreto, false);
    EXPECT_EQ(banca.elementi[2].etichetta, "attivo");
    EXPECT_EQ(banca.elementi[2].valore.testo(), "TRUE");
    // "A B" is normalised to "a-b" by normalizzaCodice, and the number 42 reaches the item as its
    // text.
    EXPECT_EQ(l.voci[1].codice, "a-b");
    EXPECT_EQ(l.voci[1].elementi[0].valore.testo(), "42");
    const Voce& senza = l.voci[2];
    EXPECT_EQ(senza.attr[0], "Senza codice\ndue righe");
    EXPECT_TRUE(senza.provvisorio);
    // The other entries hold 007 and a-b, so 1 is free and becomes the provisional code.
    EXPECT_EQ(senza.codice, "1");
    // The first "pin" column is empty here: the second one, visible, fills the item.
    ASSERT_EQ(senza.elementi.size(), 1u);
    EXPECT_EQ(senza.elementi[0].valore.testo(), "9999");
    EXPECT_EQ(senza.elementi[0].segreto, false);
}

// A package made by hand around one sheet part.
Byte xlsx(const std::string& foglio, const std::string& stringhe = {}) {
    std::map<std::string, std::string> parti = {
        {"xl/workbook.xml",
         R"(<workbook xmlns:r="r"><sheets><sheet name=" DATA " sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships><Relationship Id="rId1" Target="/xl/worksheets/s.xml"/></Relationships>)"},
        {"xl/worksheets/s.xml", "<worksheet><sheetData>" + foglio + "</sheetData></worksheet>"},
        {"xl/media/image1.png", "non letto"},
    };
    // The shared-strings part is added only when given; otherwise cells of type s have no table to
    // index.
    if (!stringhe.empty()) parti["xl/sharedStrings.xml"] = "<sst>" + stringhe + "</sst>";
    return zipDi(parti);
}

TEST(LeggiFoglio, CelleEdEscape) {
    const Foglio f = leggiRigheFoglio(
        "x.xlsx",
        xlsx(
            R"(<row><c t="s"><v>0</v></c><c t="s"><v>7</v></c><c t="inlineStr"><is><t>a_x000D__x000A_b_x005F_</t></is></c></row>)"
            R"(<row r="5"><c r="C5" t="str"><f>A1</f><v>formula</v></c><c t="e"><v>#N/A</v></c><c r="XFE5"><v>1</v></c><c r="AA5" t="b"><v>0</v></c></row>)"
            R"(<row><c><v>3.5</v></c></row>)",
            R"(<si><r><t>ri</t></r><r><t>cco</t></r><rPh><t>fonetica</t></rPh></si>)"));
    // Shared string 0 is made of two rich-text runs, joined as "ricco"; the phonetic run is left
    // out.
    EXPECT_EQ(cella(f, 1, 0), "ricco");
    EXPECT_EQ(cella(f, 1, 1), "");  // index out of range
    // The inline string carries _x000D__x000A_ for CR LF, read as a single line feed, and _x005F_
    // for an underscore.
    EXPECT_EQ(cella(f, 1, 2), "a\nb_");
    // Row 5 is placed by its r attribute, and the formula cell reads its cached value. The next
    // row has no r attribute, so it becomes row 6.
    EXPECT_EQ(cella(f, 5, 2), "formula");
    // Column AA is index 26, and a boolean 0 reads as FALSE.
    EXPECT_EQ(cella(f, 5, 26), "FALSE");
    EXPECT_EQ(cella(f, 6, 0), "3.5");
    // Only 3.5 is counted as a number; the value in column XFE is not.
    EXPECT_EQ(f.numeri, 1);
}

TEST(LeggiFoglio, FileRovinatiDannoUnErroreONiente) {
    struct Caso {
        std::string nome;
        Byte byte;
        const char* errore;  // null: read without error
    };
    std::string righe;
    // Rows 1 to 20002 have explicit numbers. Row 1 is the heading, which leaves 20001 data rows,
    // one over kRigheDatiMassime.
    for (int r = 1; r <= 20002; ++r)
        righe +=
            "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>x</t></is></c></row>";
    // An unclosed row and a declared entity still read without an error. A non-package under an
    // .xlsx name gets the same message as a package without a workbook, while a package under
    // another name is neither XLSX nor CSV.
    const Caso casi[] = {
        {"x.xlsx", xlsx(righe), "Il foglio ha più di 20000 righe: dividilo in più file."},
        {"x.xlsx", xlsx("<row><c><v>1</v></c>"), nullptr},
        {"x.xlsx", xlsx("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><row><c><v>&a;</v></c></row>"),
         nullptr},
        {"x.xlsx", zipDi({{"a.txt", "x"}}),
         "Non è un foglio Excel (.xlsx): manca la cartella di lavoro."},
        {"x.xlsx", Byte{'n', 'o'}, "Non è un foglio Excel (.xlsx): manca la cartella di lavoro."},
        {"x.bin", zipDi({{"a.txt", "x"}}), "Il file non è un foglio Excel (.xlsx) né un CSV."},
        {"x.xlsx", zipDi({{"xl/workbook.xml", "<workbook/>"}}),
         "Nel file non c'è nessun foglio leggibile."},
        {"x.xlsx",
         zipDi(
             {{"xl/workbook.xml", R"(<workbook><sheet name="a" r:id="r1"/></workbook>)"},
              {"xl/_rels/workbook.xml.rels",
               R"(<Relationships><Relationship Id="r1" Target="worksheets/a.xml"/></Relationships>)"},
              {"xl/worksheets/a.xml",
               "<worksheet><row><c t=\"inlineStr\"><is><t>nome</t></is></c></row></worksheet>"}}),
         "Non trovo il foglio «data» (né un foglio con la colonna «descrizione» nella riga 1)."},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.errore ? c.errore : "nessun errore");
        try {
            leggiRigheFoglio(c.nome, c.byte);
            // Reaching this line means no exception was thrown, which is right only for cases with
            // a null message.
            EXPECT_EQ(c.errore, nullptr);
        } catch (const ErroreImportazione& e) {
            // Streaming e.what() shows the unexpected message when a case expected success.
            ASSERT_NE(c.errore, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.errore);
        }
    }
}

TEST(LeggiFoglio, Csv) {
    struct Caso {
        std::string testo;
        std::vector<std::vector<std::string>> righe;
    };
    // The cases cover the separator chosen, doubled quotes and line breaks inside quotes, CR and
    // CRLF line ends turned into line feeds, and empty cells and rows.
    const Caso casi[] = {
        // Two commas and two semicolons: commas win.
        {"a,b;c,d;e\r\n1,2\r\n", {{"a", "b;c", "d;e"}, {"1", "2"}}},
        {"\xEF\xBB\xBF"
         "a;b\n\"x;\"\"y\"\"\nz\";2\n",
         {{"a", "b"}, {"x;\"y\"\nz", "2"}}},
        {"a\tb\rc\t\"d\r\ne\"", {{"a", "b"}, {"c", "d\ne"}}},
        // Windows-1252: è and the euro sign.
        {"caf\xe8,\x80\n", {{"caf\xc3\xa8", "\xe2\x82\xac"}}},
        {"a,,c\n\n,b\n", {{"a", "", "c"}, {}, {"", "b"}}},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.testo);
        // The name Conti.CSV gives the format csv and the sheet name Conti, with the extension
        // dropped whatever its case.
        const Foglio f = leggiRigheFoglio("Conti.CSV", vista(c.testo));
        EXPECT_EQ(f.formato, "csv");
        EXPECT_EQ(f.nome, "Conti");
        // An expected empty string also matches an absent cell, since cella returns empty for
        // both; the blank middle row has no expectations.
        for (std::size_t r = 0; r < c.righe.size(); ++r)
            for (std::size_t k = 0; k < c.righe[r].size(); ++k)
                EXPECT_EQ(
                    cella(f, static_cast<std::uint32_t>(r + 1), static_cast<std::uint32_t>(k)),
                    c.righe[r][k]);
    }
    // One heading and 20001 data rows is one over the limit, so the read throws.
    std::string grande = "descrizione\n";
    for (int i = 0; i < 20001; ++i)
        grande += "x\n";
    EXPECT_THROW(leggiRigheFoglio("g.csv", vista(grande)), ErroreImportazione);
}

// Each case is one export. The description comes from a title or name column or, when there is
// none, from the URL's host with its port kept and its path dropped. Group, folder or tags become
// lowercased keywords. Username, password and one-time-code columns become items, and the last two
// are secret.
TEST(LeggiFoglio, LeEsportazioniDiAltriGestori) {
    struct Caso {
        const char* nome;
        std::string testo;
        const char* descrizione;
        const char* url;
        const char* parole;
        std::vector<std::pair<std::string, bool>> elementi;  // label, secret
        std::vector<std::string> ignorati;
    };
    const Caso casi[] = {
        {"KeePassXC",
         "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
         "\"Last Modified\",\"Created\"\n"
         "\"Root\",\"Posta\",\"anna\",\"pw\",\"https://m.example\",\"n\",\"otpauth://x\",\"0\","
         "\"2024\",\"2023\"\n",
         "Posta",
         "https://m.example",
         "root",
         {{"username", false}, {"password", true}, {"totp", true}},
         {"Created", "Icon", "Last Modified"}},
        {"Bitwarden",
         "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
         "login_password,login_totp\n"
         "Lavoro,1,login,Posta,n,,0,https://m.example,anna,pw,JBSWY3DP\n",
         "Posta",
         "https://m.example",
         "lavoro",
         {{"username", false}, {"password", true}, {"totp", true}},
         {"favorite", "reprompt"}},
        {"1Password",
         "Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n"
         "Posta,https://m.example,anna,pw,otpauth://x,false,false,\"a,b\",n\n",
         "Posta",
         "https://m.example",
         "a b",
         {{"username", false}, {"password", true}, {"totp", true}},
         {"Archived", "Favorite"}},
        {"Chrome",
         "name,url,username,password,note\nPosta,https://m.example/,anna,pw,n\n",
         "Posta",
         "https://m.example/",
         "",
         {{"username", false}, {"password", true}},
         {}},
        {"Firefox",
         "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
         "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
         "\"https://m.example:8443/x\",\"anna\",\"pw\",,\"\",\"{1}\",\"1\",\"2\",\"3\"\n",
         "m.example:8443",
         "https://m.example:8443/x",
         "",
         {{"username", false}, {"password", true}},
         {"formActionOrigin", "guid", "httpRealm", "timeCreated", "timeLastUsed",
          "timePasswordChanged"}},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.nome);
        const Lettura l = leggiFoglio("export.csv", vista(c.testo));
        EXPECT_TRUE(l.errori.empty());
        ASSERT_EQ(l.voci.size(), 1u);
        const Voce& v = l.voci[0];
        EXPECT_EQ(v.attr[0], c.descrizione);
        EXPECT_EQ(v.attr[5], c.url);
        EXPECT_EQ(v.attr[9], c.parole);
        ASSERT_EQ(v.elementi.size(), c.elementi.size());
        for (std::size_t i = 0; i < c.elementi.size(); ++i) {
            EXPECT_EQ(v.elementi[i].etichetta, c.elementi[i].first);
            EXPECT_EQ(v.elementi[i].segreto, c.elementi[i].second);
        }
        std::vector<std::string> ignorati;
        // campiIgnorati is a std::map, so its names come out in sorted order with the heading's
        // own case, which is how the expected lists are written.
        for (const auto& [nome, n] : l.campiIgnorati)
            ignorati.push_back(nome);
        EXPECT_EQ(ignorati, c.ignorati);
    }
}

TEST(LeggiFoglio, SenzaColonnaDescrizione) {
    // Semicolon-separated with neither a description nor a URL column, so the whole sheet is
    // refused with one error at row 1.
    const Lettura l = leggiFoglio("a.csv", vista(std::string("codice;pin\n1;2\n")));
    ASSERT_EQ(l.errori.size(), 1u);
    EXPECT_EQ(l.errori[0].riga, 1);
    EXPECT_EQ(l.errori[0].motivo, "manca la colonna «descrizione» nella riga 1");
    EXPECT_TRUE(l.voci.empty());
}

// Suffixes in any case and with spaces inside the parentheses set secrecy and are cut from the
// label. Without a suffix, secrecy comes from segretoSenzaIndicazione, and here only "api key" is
// secret.
TEST(LeggiFoglio, SegretoDaIntestazione) {
    const Lettura l = leggiFoglio(
        "a.csv", vista(std::string("descrizione,password (Visibile),numero cliente,api key,"
                                   "nota ( Secret ),email\nx,1,2,3,4,5\n")));
    ASSERT_EQ(l.voci.size(), 1u);
    const auto& e = l.voci[0].elementi;
    ASSERT_EQ(e.size(), 5u);
    const std::pair<const char*, bool> attesi[] = {{"password", false},
                                                   {"numero cliente", false},
                                                   {"api key", true},
                                                   {"nota", true},
                                                   {"email", false}};
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].etichetta, attesi[i].first);
        EXPECT_EQ(e[i].segreto, attesi[i].second) << attesi[i].first;
    }
}

}  // namespace
}  // namespace tovrin
