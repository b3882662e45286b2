// Keyboard shortcuts and their list.

import { traduci } from "../messaggi";
import type { Applicazione } from "./applicazione";
import { crea } from "./crea";
import { apriDialogo, dialogoAperto, piedeDialogo, testataDialogo } from "./dialoghi";
import { menuAperto } from "./menu";

function inCampo(bersaglio: EventTarget | null): boolean {
    if (!(bersaglio instanceof HTMLElement)) return false;
    return (
        bersaglio.isContentEditable ||
        ["INPUT", "TEXTAREA", "SELECT"].includes(bersaglio.tagName)
    );
}

function vaiAllaRicerca(app: Applicazione, seleziona: boolean): void {
    const cerca = (): boolean => {
        const campo = document.getElementById("ricerca");
        if (!(campo instanceof HTMLInputElement)) return false;
        campo.focus();
        if (seleziona) campo.select();
        return true;
    };
    if (app.rotta.vista === "login" && app.rotta.rec === undefined && app.rotta.modo === undefined && cerca())
        return;
    app.vai("#/login");
    requestAnimationFrame(() => cerca());
}

export function gestisciTasti(app: Applicazione, e: KeyboardEvent): void {
    if (e.defaultPrevented || dialogoAperto() || menuAperto()) return;
    const aperta = app.foto.aperta !== null;
    const r = app.rotta;
    if (e.ctrlKey || e.metaKey) {
        const tasto = e.key.toLowerCase();
        if (tasto === "l" && aperta) {
            e.preventDefault();
            app.blocca();
        } else if (tasto === "k" && aperta) {
            e.preventDefault();
            vaiAllaRicerca(app, true);
        }
        return;
    }
    if (e.altKey || inCampo(e.target)) return;
    switch (e.key) {
        case "/":
            if (!aperta) return;
            e.preventDefault();
            vaiAllaRicerca(app, true);
            break;
        case "n":
            if (!aperta) return;
            e.preventDefault();
            app.vai("#/login/nuovo");
            break;
        case "e":
            if (r.vista !== "login" || r.rec === undefined || r.modo !== undefined) return;
            e.preventDefault();
            app.vai(`#/login/${encodeURIComponent(r.rec)}/modifica`);
            break;
        case "Escape":
            if (r.vista !== "login") return;
            if (r.modo === "modifica" && r.rec !== undefined)
                app.vai(`#/login/${encodeURIComponent(r.rec)}`);
            else if (r.rec !== undefined || r.modo === "nuovo") app.vai("#/login");
            break;
        case "?":
            e.preventDefault();
            scorciatoie();
            break;
    }
}

export function righeScorciatoie(): Array<[string, string]> {
    return [
        ["/", traduci("Cerca nei login")],
        ["Ctrl/⌘ K", traduci("Vai alla ricerca")],
        [traduci("↑ ↓ Invio"), traduci("Scorri e apri i risultati")],
        ["N", traduci("Nuovo login")],
        ["E", traduci("Modifica il login aperto")],
        ["Ctrl/⌘ S", traduci("Salva")],
        ["Esc", traduci("Indietro / chiudi")],
        ["Ctrl/⌘ L", traduci("Blocca il Bunch")],
        ["?", traduci("Questo elenco")],
    ];
}

export function tabellaScorciatoie(): HTMLElement {
    return crea(
        "table",
        { class: "scorciatoie" },
        crea(
            "tbody",
            null,
            righeScorciatoie().map(([tasti, testo]) =>
                crea("tr", null, crea("th", { scope: "row" }, crea("kbd", null, tasti)), crea("td", null, testo)),
            ),
        ),
    );
}

export function scorciatoie(): void {
    void apriDialogo<void>(
        (chiudi) => [
            testataDialogo(traduci("Scorciatoie da tastiera"), "keyboard"),
            tabellaScorciatoie(),
            piedeDialogo(
                crea(
                    "button",
                    { type: "button", class: "bottone primario", autofocus: true, onclick: () => chiudi() },
                    traduci("Chiudi"),
                ),
            ),
        ],
        { etichetta: traduci("Scorciatoie da tastiera") },
    );
}
