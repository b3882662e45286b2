// The login route of the open Bunch: the list with its search bar and, beside it on a wide
// window, the chosen login; on a narrow one, either of the two.

import { traduci } from "../messaggi";
import { LARGHEZZA_AMPIA, type Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { editorLogin } from "./editor_login";
import { pannelloElenco, suCambioElenco, vistaTabella } from "./elenco_login";
import { aggiornaScheda, schedaLogin } from "./scheda_login";

let marcaVista: string | undefined;

// After a change of the snapshot: the list and the card follow a change of the Bunch.
export function suCambioLogin(app: Applicazione): void {
    const marca = app.foto.aperta?.elenco;
    if (marca === marcaVista) return;
    marcaVista = marca;
    suCambioElenco(app);
    if (app.rotta.rec !== undefined && app.rotta.modo !== "modifica") aggiornaScheda();
}

function dettaglio(app: Applicazione): HTMLElement {
    if (app.rotta.rec === undefined && app.rotta.modo === undefined)
        return crea(
            "section",
            { class: "pannello-dettaglio vuoto-dettaglio" },
            crea("p", null, traduci("Scegli un login dall'elenco, oppure creane uno nuovo.")),
        );
    if (app.rotta.modo === "nuovo") return editorLogin(app, undefined);
    if (app.rotta.rec === undefined) return crea("section", { class: "pannello-dettaglio" });
    if (app.rotta.modo === "modifica") return editorLogin(app, app.rotta.rec);
    return schedaLogin(app, app.rotta.rec, app.rotta.modo === "versione" ? app.rotta.op : undefined);
}

export function vistaLogin(app: Applicazione): HTMLElement[] {
    marcaVista = app.foto.aperta?.elenco;
    const ampia = window.innerWidth >= LARGHEZZA_AMPIA;
    const conDettaglio = app.rotta.rec !== undefined || app.rotta.modo !== undefined;
    const titolo = crea("h1", { class: "titolo-vista solo-lettori" }, app.foto.aperta?.etichetta ?? traduci("Login"));
    // The table takes the whole width; a chosen login shows beside the list.
    if (!conDettaglio && vistaTabella(app)) return [titolo, crea("div", { class: "login-tabella" }, pannelloElenco(app, true))];
    if (!ampia) return [titolo, conDettaglio ? dettaglio(app) : pannelloElenco(app)];
    return [titolo, crea("div", { class: "login-affiancati" }, pannelloElenco(app), dettaglio(app))];
}
