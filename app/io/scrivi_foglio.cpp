/*
 * Builds the import workbook with libxlsxwriter and returns its bytes. The caller's language picks
 * one of two static text tables. scrivi lays that table out as an "info" sheet of instructions,
 * followed by a "data" sheet whose first row holds twelve fixed headings and five item headings
 * over 40 text-formatted columns. Because the library writes only to a path, scriviFoglio creates
 * a private temporary folder and has the workbook written there. It then reads the file back into
 * memory and removes the folder before returning or throwing.
 */
#include "app/io/scrivi_foglio.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/messages/messaggi.h"

namespace tovrin {

namespace {

// All prose of the info sheet for one language. Each section is a title followed by its
// paragraphs, and each paragraph gets its own cell.
struct Testi {
    const char* titolo;
    const char* sezioneLogin;
    std::vector<const char*> login;
    const char* sezioneFissi;
    std::vector<const char*> fissi;  // one per fixed column, in column order
    const char* sezioneElementi;
    std::vector<const char*> elementi;
    const char* sezioneCome;
    std::vector<const char*> come;
    const char* sezioneSicurezza;
    std::vector<const char*> sicurezza;
    // Their order sets the columns of the data sheet, so larghezza's cases depend on it: 0 is the
    // code, 1 the description, 6 and 7 the URLs, 9 the opening instructions and 11 the notes.
    std::vector<const char*> intestazioni;  // the twelve fixed columns
};

// Built once on first call and kept for the life of the process; a function-local static is
// initialised thread-safely.
const Testi& italiano() {
    static const Testi t = {
        "tovrin \xe2\x80\x94 foglio per importare login",
        "Com'\xc3\xa8 fatto un login",
        {"Ogni riga del foglio \xc2\xab"
         "data\xc2\xbb \xc3\xa8 un login: qualche informazione che lo "
         "descrive (le colonne verdi) e i suoi elementi, cio\xc3\xa8 i valori da custodire come "
         "password, PIN o nome utente (le colonne grigie).",
         "Solo la descrizione \xc3\xa8 obbligatoria: tutto il resto pu\xc3\xb2 restare vuoto."},
        "Gli attributi fissi (colonne verdi del foglio \xc2\xab"
        "data\xc2\xbb)",
        {"codice \xe2\x80\x94 facoltativo. Un nome breve e unico del login: lettere minuscole, "
         "cifre e . _ - @ +. Se lo lasci vuoto ne scelgo uno io; se reimporti il foglio, i login "
         "con lo stesso codice si aggiornano invece di duplicarsi.",
         "descrizione \xe2\x80\x94 obbligatoria. Come riconosci il login, per esempio "
         "\xc2\xab"
         "Banca, conto corrente\xc2\xbb.",
         "organizzazione \xe2\x80\x94 facoltativa. L'organizzazione a cui appartiene il login.",
         "utente (persona) \xe2\x80\x94 facoltativo. La persona a cui appartiene il login.",
         "entit\xc3\xa0 soggetto \xe2\x80\x94 facoltativa. A che cosa d\xc3\xa0 accesso: un sito, "
         "un servizio, un dispositivo, un conto.",
         "tipo istanza \xe2\x80\x94 facoltativo. Che genere di login \xc3\xa8, per esempio "
         "l'accesso a un portale o una carta di credito.",
         "url di accesso \xe2\x80\x94 facoltativo. L'indirizzo da aprire per entrare.",
         "url documentazione \xe2\x80\x94 facoltativo. Dove si trovano le istruzioni del servizio.",
         "secondo livello di sicurezza \xe2\x80\x94 facoltativo. Come funziona il secondo "
         "passaggio "
         "(SMS, app, chiavetta).",
         "istruzioni di apertura \xe2\x80\x94 facoltative. I passi da fare per entrare.",
         "parole chiave \xe2\x80\x94 facoltative. Parole per ritrovare il login, separate da spazi "
         "o virgole.",
         "note \xe2\x80\x94 facoltative. Qualsiasi altra cosa utile."},
        "Gli elementi (colonne grigie dopo quelle verdi)",
        {"Ogni colonna dopo le verdi \xc3\xa8 un elemento: l'intestazione \xc3\xa8 la sua "
         "etichetta (username, password, PIN\xe2\x80\xa6) e ogni cella il valore per quel login. "
         "Aggiungi le colonne che ti servono e rinomina \xc2\xabother 1\xc2\xbb, "
         "\xc2\xabother 2\xc2\xbb, \xc2\xabother 3\xc2\xbb come vuoi.",
         "I valori di etichette come password, PIN o codice restano nascosti; username, email, "
         "url, IBAN e simili sono visibili. Per decidere tu, aggiungi all'intestazione "
         "\xc2\xab(segreto)\xc2\xbb o \xc2\xab(visibile)\xc2\xbb, per esempio "
         "\xc2\xab"
         "domanda di sicurezza (segreto)\xc2\xbb o \xc2\xab"
         "numero carta "
         "(visibile)\xc2\xbb.",
         "Una cella vuota non crea nessun elemento."},
        "Come compilare e importare",
        {"1. Compila il foglio \xc2\xab"
         "data\xc2\xbb: un login per riga, dalla riga 2 in gi\xc3\xb9. "
         "Non cambiare le intestazioni verdi.",
         "2. Le prime 40 colonne sono in formato testo, cos\xc3\xac PIN e codici tengono gli zeri "
         "iniziali: non trasformarle in numeri.",
         "3. Salva il file in .xlsx (o esportalo in CSV) e in tovrin scegli \xc2\xabImporta un "
         "foglio Excel o Google\xe2\x80\xa6\xc2\xbb.",
         "4. Prima di importare ti dico quanti login ho trovato e quali righe salto; i valori non "
         "si mostrano."},
        "Sicurezza: dopo l'importazione",
        {"Compilato, questo foglio contiene le tue password in chiaro: chiunque lo trovi le "
         "pu\xc3\xb2 "
         "leggere.",
         "Quando hai controllato i login in tovrin, distruggilo: cancellalo e svuota il cestino "
         "(anche quello di Google Drive, se ci \xc3\xa8 passato).",
         "Se preferisci conservarlo, tienilo solo cifrato, in uno ZIP con AES-256 o su un disco "
         "cifrato: mai in chiaro su un disco sincronizzato o nella posta."},
        {"codice", "descrizione", "organizzazione", "utente (persona)", "entit\xc3\xa0 soggetto",
         "tipo istanza", "url di accesso", "url documentazione", "secondo livello di sicurezza",
         "istruzioni di apertura", "parole chiave", "note"},
    };
    return t;
}

// Same layout as italiano, entry for entry, with the same twelve headings, so scrivi writes the
// same rows and columns whatever the language.
const Testi& inglese() {
    static const Testi t = {
        "tovrin \xe2\x80\x94 sheet for importing logins",
        "What a login is made of",
        {"Each row of the \xc2\xab"
         "data\xc2\xbb sheet is a login: some information that describes "
         "it (the green columns) and its items, the values to keep safe such as a password, a PIN "
         "or a user name (the grey columns).",
         "Only the description is required: everything else may stay empty."},
        "The fixed attributes (green columns of the \xc2\xab"
        "data\xc2\xbb sheet)",
        {"code \xe2\x80\x94 optional. A short, unique name for the login: lower-case letters, "
         "digits and . _ - @ +. Leave it empty and one is chosen for you; if you import the sheet "
         "again, logins with the same code are updated instead of duplicated.",
         "description \xe2\x80\x94 required. How you recognise the login, for example "
         "\xc2\xab"
         "Bank, current account\xc2\xbb.",
         "organisation \xe2\x80\x94 optional. The organisation the login belongs to.",
         "user (person) \xe2\x80\x94 optional. The person the login belongs to.",
         "subject entity \xe2\x80\x94 optional. What it gives access to: a site, a service, a "
         "device, an account.",
         "instance type \xe2\x80\x94 optional. What kind of login it is, for example a portal "
         "access or a credit card.",
         "access url \xe2\x80\x94 optional. The address to open to sign in.",
         "documentation url \xe2\x80\x94 optional. Where the service's instructions are.",
         "second security level \xe2\x80\x94 optional. How the second step works (text message, "
         "app, key).",
         "opening instructions \xe2\x80\x94 optional. The steps to sign in.",
         "keywords \xe2\x80\x94 optional. Words to find the login again, separated by spaces or "
         "commas.",
         "notes \xe2\x80\x94 optional. Anything else worth knowing."},
        "The items (grey columns after the green ones)",
        {"Every column after the green ones is an item: its heading is the item's label "
         "(username, password, PIN\xe2\x80\xa6) and each cell the value for that login. Add the "
         "columns you need and rename \xc2\xabother 1\xc2\xbb, \xc2\xabother 2\xc2\xbb, "
         "\xc2\xabother 3\xc2\xbb as you like.",
         "Values under labels such as password, PIN or code stay hidden; username, email, url, "
         "IBAN and the like are visible. To choose yourself, end the heading with "
         "\xc2\xab(secret)\xc2\xbb or \xc2\xab(visible)\xc2\xbb, for example "
         "\xc2\xab"
         "security question (secret)\xc2\xbb or \xc2\xab"
         "card number "
         "(visible)\xc2\xbb.",
         "An empty cell makes no item."},
        "How to fill it in and import it",
        {"1. Fill in the \xc2\xab"
         "data\xc2\xbb sheet: one login per row, from row 2 down. Do not "
         "change the green headings.",
         "2. The first 40 columns are formatted as text, so PINs and codes keep their leading "
         "zeros: do not turn them into numbers.",
         "3. Save the file as .xlsx (or export it as CSV) and in tovrin choose \xc2\xabImport an "
         "Excel or Google sheet\xe2\x80\xa6\xc2\xbb.",
         "4. Before importing you are told how many logins were found and which rows are "
         "skipped; values are never shown."},
        "Security: after importing",
        {"Once filled in, this sheet holds your passwords in clear: anyone who finds it can read "
         "them.",
         "When you have checked the logins in tovrin, destroy it: delete it and empty the bin "
         "(Google Drive's bin too, if it went through Drive).",
         "If you would rather keep it, keep it only encrypted, in a ZIP with AES-256 or on an "
         "encrypted disk: never in clear on a synced disk or in e-mail."},
        {"code", "description", "organisation", "user (person)", "subject entity", "instance type",
         "access url", "documentation url", "second security level", "opening instructions",
         "keywords", "notes"},
    };
    return t;
}

// Headings of the item columns after the twelve fixed ones. They are the same in both languages,
// and the info text invites renaming the "other" ones.
constexpr const char* kAltre[] = {"username", "password", "other 1", "other 2", "other 3"};

// Gives a width in character units to each data column by index. Columns 12 to 39, the item
// columns included, fall to the default of 20; for example, column 1 (description) gets 36.
double larghezza(int colonna) {
    switch (colonna) {
        case 0:
            return 14;
        case 1:
        case 9:
            return 36;
        case 11:
            return 44;
        case 6:
        case 7:
            return 30;
        default:
            return 20;
    }
}

// Every format starts from Calibri at the given size. The workbook owns the returned format, so
// nothing is freed here.
lxw_format* formato(lxw_workbook* w, double punti, bool grassetto) {
    lxw_format* f = workbook_add_format(w);
    format_set_font_name(f, "Calibri");
    format_set_font_size(f, punti);
    if (grassetto) format_set_bold(f);
    return f;
}

// Writes both sheets in order. In constant-memory mode the library flushes rows as it goes, so
// cells must be written row by row from the top, which both sheets do.
void scrivi(lxw_workbook* w, const Testi& t) {
    lxw_format* corpo = formato(w, 11, false);
    format_set_text_wrap(corpo);
    format_set_align(corpo, LXW_ALIGN_VERTICAL_TOP);
    lxw_format* titolo = formato(w, 16, true);
    lxw_format* sezione = formato(w, 13, true);
    format_set_font_color(sezione, 0x38761D);
    lxw_format* colonna = formato(w, 11, true);
    format_set_text_wrap(colonna);
    format_set_align(colonna, LXW_ALIGN_VERTICAL_TOP);

    lxw_worksheet* info = workbook_add_worksheet(w, "info");
    // One 120-wide column of wrapped text holds every paragraph, each in its own row.
    worksheet_set_column(info, 0, 0, 120, corpo);
    lxw_row_t r = 0;
    worksheet_write_string(info, r++, 0, t.titolo, titolo);
    // Leaves a blank row, writes the section title, then writes one row per paragraph. It advances
    // the shared counter r, so sections follow one another.
    const auto blocco = [&](const char* titoloSezione, const std::vector<const char*>& righe,
                            lxw_format* f) {
        ++r;
        worksheet_write_string(info, r++, 0, titoloSezione, sezione);
        for (const char* riga : righe)
            worksheet_write_string(info, r++, 0, riga, f);
    };
    blocco(t.sezioneLogin, t.login, corpo);
    // The fixed-attribute paragraphs use the bold colonna format so that the column names they
    // describe stand out.
    blocco(t.sezioneFissi, t.fissi, colonna);
    blocco(t.sezioneElementi, t.elementi, corpo);
    blocco(t.sezioneCome, t.come, corpo);
    blocco(t.sezioneSicurezza, t.sicurezza, corpo);

    // The "@" number format marks cells as text, so spreadsheet programs keep a PIN typed as 0042
    // as it is, instead of turning it into the number 42.
    lxw_format* testo = workbook_add_format(w);
    format_set_num_format(testo, "@");
    format_set_font_name(testo, "Calibri");
    // Headings are bold, text-formatted cells with a solid fill of the given colour: verde goes on
    // the fixed columns, grigia on the item columns.
    const auto intestazione = [&](lxw_color_t sfondo) {
        lxw_format* f = formato(w, 11, true);
        format_set_num_format(f, "@");
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, sfondo);
        return f;
    };
    lxw_format* verde = intestazione(0xD9EAD3);
    lxw_format* grigia = intestazione(0xEEEEEE);

    lxw_worksheet* data = workbook_add_worksheet(w, "data");
    // Applies the width and the text format to the first 40 columns only; cells beyond them keep
    // the spreadsheet's defaults.
    for (int c = 0; c < 40; ++c)
        worksheet_set_column(data, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                             larghezza(c), testo);
    // The fixed headings fill columns 0 to 11, then the five item headings fill columns 12 to 16.
    lxw_col_t c = 0;
    for (const char* h : t.intestazioni)
        worksheet_write_string(data, 0, c++, h, verde);
    for (const char* h : kAltre)
        worksheet_write_string(data, 0, c++, h, grigia);
    // Freezes row 0 so the headings stay visible while scrolling.
    worksheet_freeze_panes(data, 1, 0);
}

}  // namespace

// The default name goes through traduci, so it follows the current language.
std::string nomeFoglio() {
    return traduci("tovrin-foglio-importazione.xlsx");
}

Byte scriviFoglio(std::string_view lingua) {
    // Any language other than "en", the empty one included, gets the Italian texts.
    const Testi& testi = lingua == "en" ? inglese() : italiano();
    // libxlsxwriter writes to a path: a private folder of ours, removed at once.
    const char* base = std::getenv("TMPDIR");
    std::string modello =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tovrin-foglio-XXXXXX";
    if (mkdtemp(modello.data()) == nullptr) throw std::runtime_error("mkdtemp");
    const std::filesystem::path cartella(modello);
    const std::string percorso = (cartella / "foglio.xlsx").string();
    Byte byte;
    // Starts as a failure code so that, if workbook_new_opt returns null, the error thrown below
    // still reports a failure rather than success.
    lxw_error esito = LXW_ERROR_MEMORY_MALLOC_FAILED;
    {
        // Turns on constant-memory mode, with the library's own temporary files in the same
        // private folder so they are removed along with it; zip64 is off.
        lxw_workbook_options opzioni = {LXW_TRUE, modello.data(), LXW_FALSE};
        lxw_workbook* w = workbook_new_opt(percorso.c_str(), &opzioni);
        if (w != nullptr) {
            scrivi(w, testi);
            esito = workbook_close(w);
        }
        // Reads the file only when closing succeeded, since workbook_close is the step that writes
        // the xlsx to disk.
        if (esito == LXW_NO_ERROR) {
            std::ifstream f(percorso, std::ios::binary);
            byte.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
    }
    // remove_all with an error code does not throw. So the folder is removed before any error is
    // raised, and a failed cleanup does not hide the result.
    std::error_code e;
    std::filesystem::remove_all(cartella, e);
    // An empty buffer after a successful close means the file could not be read back; that case
    // throws too.
    if (esito != LXW_NO_ERROR || byte.empty()) {
        throw std::runtime_error(lxw_strerror(esito));
    }
    return byte;
}

}  // namespace tovrin
