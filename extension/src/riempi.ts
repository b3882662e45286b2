// Injected into a tab's top frame right before a fill the user asked for in the popup. It only
// defines the filling function in the extension's isolated world; the background then calls
// it with the login as arguments (see chiamaRiempi), so nothing of the login stays in a file.

import { campiDaRiempire } from "./campi";
import { campiDi } from "./pagina";
import { stessoSito } from "./siti";

export type EsitoRiempimento = "riempito" | "nessun-campo" | "pagina-cambiata" | "non-pronto";

declare global {
    var tovrinRiempi: ((richiesto: string, utente: string, password: string) => EsitoRiempimento) | undefined;
}

// As typed by a person, so that the page's own code notices the new value.
function scrivi(el: HTMLInputElement, valore: string): void {
    el.focus();
    el.value = valore;
    el.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
}

function riempi(richiesto: string, utente: string, password: string): EsitoRiempimento {
    // The page may have navigated since the popup asked tovrin: then it gets nothing. A
    // sandboxed document (an opaque origin) is not the site, whatever its address says.
    if (window !== window.top || self.origin === "null" || !stessoSito(richiesto, location.href))
        return "pagina-cambiata";
    const { elementi, campi } = campiDi(document, false);
    const scelta = campiDaRiempire(campi);
    const u = scelta.utente === null || utente === "" ? null : elementi[scelta.utente]!;
    const p = scelta.password === null ? null : elementi[scelta.password]!;
    if (u === null && p === null) return "nessun-campo";
    if (u !== null) scrivi(u, utente);
    if (p !== null) scrivi(p, password);
    return "riempito";
}

globalThis.tovrinRiempi = riempi;
