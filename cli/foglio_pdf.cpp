/*
 * Draws a one-page A4 PDF recovery sheet with cairo: a title, the Bunch label and fingerprint, the
 * date and key number, the code in a fixed-width font, its QR symbol and four numbered
 * instructions. Disegno holds the context and a vertical cursor y that every drawn line moves
 * down. Blocks are stacked by adding gaps to y between calls. Errors from cairo are read once,
 * after the page is finished.
 */
#include "cli/foglio_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <memory>
#include <sstream>
#include <vector>

#include "app/messages/messaggi.h"
#include "core/crypto/errore.h"

namespace tovrin::cli {

namespace {

// The usable text width is 595 - 2*56 = 483 pt.
constexpr double kLarghezza = 595.0;  // A4 in points
constexpr double kAltezza = 842.0;
constexpr double kMargine = 56.0;
constexpr double kLatoQr = 168.0;

struct Disegno {
    cairo_t* cr;
    // Baseline of the last line drawn; it starts at the top margin.
    double y = kMargine;

    void carattere(double corpo, bool grassetto = false, bool fisso = false) {
        cairo_select_font_face(cr, fisso ? "DejaVu Sans Mono" : "DejaVu Sans",
                               CAIRO_FONT_SLANT_NORMAL,
                               grassetto ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, corpo);
    }
    double larghezza(const std::string& testo) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, testo.c_str(), &e);
        return e.x_advance;
    }
    // Moves the cursor down by the line spacing before drawing, so y is always the baseline of the
    // text just shown.
    void riga(const std::string& testo, double x, double interlinea) {
        y += interlinea;
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, testo.c_str());
    }
    // The text broken at spaces into lines no wider than `larghezzaMassima`.
    void paragrafo(const std::string& testo, double x, double larghezzaMassima, double interlinea) {
        std::istringstream parole(testo);
        std::string parola;
        std::string linea;
        // Words are added while the line stays within the width. A single word wider than the
        // limit still gets a line of its own, and text with no words draws nothing.
        while (parole >> parola) {
            const std::string prova = linea.empty() ? parola : linea + " " + parola;
            if (!linea.empty() && larghezza(prova) > larghezzaMassima) {
                riga(linea, x, interlinea);
                linea = parola;
            } else {
                linea = prova;
            }
        }
        if (!linea.empty()) riga(linea, x, interlinea);
    }
};

// The symbol on white with the standard's quiet zone, black unit squares.
void disegnaQr(cairo_t* cr, const SimboloQr& qr, double x, double y) {
    // The module size divides the square by the symbol plus its margin on both sides, so a larger
    // symbol gets smaller modules in the same 168 pt square.
    const int lato = qr.moduli + 2 * kMargineQr;
    const double modulo = kLatoQr / lato;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, x, y, kLatoQr, kLatoQr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // All dark modules are added to one path and filled once at the end.
    for (int r = 0; r < qr.moduli; ++r)
        for (int c = 0; c < qr.moduli; ++c)
            if (qr.scuro(c, r))
                cairo_rectangle(cr, x + (c + kMargineQr) * modulo, y + (r + kMargineQr) * modulo,
                                modulo, modulo);
    cairo_fill(cr);
}

}  // namespace

void scriviFoglioPdf(const FoglioRecupero& f, const std::string& percorso) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> pagina(
        cairo_pdf_surface_create(percorso.c_str(), kLarghezza, kAltezza), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(pagina.get()),
                                                          cairo_destroy);
    Disegno d{cr.get()};
    const double testo = kLarghezza - 2 * kMargine;
    cairo_set_source_rgb(d.cr, 0, 0, 0);

    d.carattere(20, true);
    d.riga(traduci("tovrin — chiave di recupero"), kMargine, 20);
    d.carattere(11);
    d.y += 10;
    d.paragrafo(traduci("Bunch: «{0}»", f.etichetta) + " · " + traduci("impronta {0}", f.impronta),
                kMargine, testo, 16);
    d.paragrafo(traduci("Creata il {0} · chiave n. {1}", f.creata, f.numero), kMargine, testo, 16);

    d.y += 24;
    d.carattere(17, true, true);
    d.riga(f.codice, kMargine, 17);
    d.y += 16;
    disegnaQr(d.cr, f.qr, kMargine, d.y);
    cairo_set_source_rgb(d.cr, 0, 0, 0);
    // Moves the cursor past the QR square, which was drawn from its top edge rather than from a
    // baseline.
    d.y += kLatoQr + 16;

    const std::vector<std::string> istruzioni = {
        traduci("Questo foglio APRE il Bunch al posto della password: conservalo come un "
                "documento importante (cassaforte, busta sigillata), MAI in foto, nel cloud o "
                "nella posta."),
        traduci("Se dimentichi la password: «Apri» → «Ho dimenticato la password» → scrivi il "
                "codice (il QR serve a leggerlo senza errori con un lettore di QR). Poi tovrin "
                "ti fa scegliere una password nuova."),
        traduci("Vale solo l'ultima chiave creata: se ne crei una nuova, questa smette di "
                "funzionare. Cambiando la password serve una chiave nuova."),
        traduci("Le lettere I, L, O, U non ci sono: se le vedi, sono 1, 1, 0, V."),
    };
    d.carattere(11);
    for (std::size_t i = 0; i < istruzioni.size(); ++i) {
        // The number on the first line of its instruction.
        d.y += 6;
        d.riga(std::to_string(i + 1) + ".", kMargine, 16);
        // Taking back the 16 pt that the number added puts the instruction's first line on the
        // number's baseline, indented by 20 pt.
        d.y -= 16;
        d.paragrafo(istruzioni[i], kMargine + 20, testo - 20, 16);
    }

    cairo_show_page(d.cr);
    // The context is destroyed and the surface finished before the status check, so any failure
    // from creating or writing the file shows up in one status read.
    cr.reset();
    cairo_surface_finish(pagina.get());
    if (cairo_surface_status(pagina.get()) != CAIRO_STATUS_SUCCESS)
        throw Errore(traduci("Non riesco a scrivere il foglio {0}: {1}", percorso,
                             cairo_status_to_string(cairo_surface_status(pagina.get()))));
}

}  // namespace tovrin::cli
