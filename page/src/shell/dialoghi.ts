// Modal dialogs: a native <dialog> opened with showModal, so the rest of the page is inert and
// the dialog sits above everything; Tab is kept inside it by hand as well, since the host's
// window has no browser frame for focus to escape to.

import { crea, nuovoId, rimpiazza, type Figlio } from "./crea";
import { iconaSvg } from "./icone";
import { traduci } from "../messaggi";

export interface OpzioniDialogo {
    // The accessible name.
    etichetta?: string;
    // Full-screen; a click outside it cannot happen, so it never closes that way.
    pieno?: boolean;
}

export type ChiudiDialogo<T> = (valore?: T) => void;

const aperti = new Map<HTMLDialogElement, () => void>();

const FOCALIZZABILI =
    "a[href], button, input:not([type=hidden]), select, textarea, [tabindex], " +
    "[contenteditable=true]";

function tabulabili(dentro: HTMLElement): HTMLElement[] {
    return Array.from(dentro.querySelectorAll<HTMLElement>(FOCALIZZABILI)).filter(
        (e) =>
            e.tabIndex >= 0 &&
            !(e as HTMLButtonElement).disabled &&
            e.getClientRects().length > 0 &&
            e.closest("[inert]") === null,
    );
}

function focusIniziale(dialogo: HTMLDialogElement): void {
    const scelto =
        dialogo.querySelector<HTMLElement>("[autofocus]") ??
        dialogo.querySelector<HTMLElement>(
            "input:not([type=hidden]):not(:disabled), textarea:not(:disabled), " +
                "select:not(:disabled), button.primario:not(:disabled)",
        );
    (scelto ?? dialogo).focus();
    // A field that opens with a value is selected at once, so typing replaces it: selecting it a
    // frame later would race the first keys.
    if (scelto instanceof HTMLInputElement && ["text", "search"].includes(scelto.type) && scelto.value !== "")
        scelto.select();
}

function occupato(dialogo: HTMLDialogElement): boolean {
    return dialogo.dataset["occupato"] !== undefined;
}

// While busy, neither Escape nor a click outside closes the dialog.
export function impostaOccupato(dentro: Element, si: boolean): void {
    const dialogo = dentro.closest("dialog");
    if (dialogo === null) return;
    if (si) dialogo.dataset["occupato"] = "";
    else delete dialogo.dataset["occupato"];
}

// Answers, once the dialog is closed, the value it was closed with (undefined when dismissed).
// `costruisci` gets the close function and the dialog element, and returns the content.
export function apriDialogo<T = unknown>(
    costruisci: (chiudi: ChiudiDialogo<T>, dialogo: HTMLDialogElement) => Figlio,
    opzioni: OpzioniDialogo = {},
): Promise<T | undefined> {
    return new Promise((risolvi) => {
        const precedente = document.activeElement;
        const dialogo = crea("dialog", {
            class: opzioni.pieno === true ? "dialogo pieno" : "dialogo",
            role: "dialog",
            "aria-modal": "true",
            "aria-label": opzioni.etichetta,
            tabindex: "-1",
        });
        let chiuso = false;
        const chiudi: ChiudiDialogo<T> = (valore) => {
            if (chiuso) return;
            chiuso = true;
            aperti.delete(dialogo);
            if (dialogo.open) dialogo.close();
            dialogo.remove();
            if (precedente instanceof HTMLElement && precedente.isConnected)
                precedente.focus({ preventScroll: true });
            risolvi(valore);
        };
        rimpiazza(dialogo, costruisci(chiudi, dialogo));
        if (chiuso) return;
        aperti.set(dialogo, () => chiudi());

        dialogo.addEventListener("keydown", (e) => {
            if (e.key === "Escape") {
                // Ours, not the browser's cancel, and not the page's shortcuts either.
                e.preventDefault();
                e.stopPropagation();
                if (!occupato(dialogo)) chiudi();
            } else if (e.key === "Tab") {
                const lista = tabulabili(dialogo);
                const primo = lista[0];
                const ultimo = lista[lista.length - 1];
                if (primo === undefined || ultimo === undefined) {
                    e.preventDefault();
                } else if (e.shiftKey && (e.target === primo || e.target === dialogo)) {
                    e.preventDefault();
                    ultimo.focus();
                } else if (!e.shiftKey && e.target === ultimo) {
                    e.preventDefault();
                    primo.focus();
                }
            }
        });
        dialogo.addEventListener("cancel", (e) => e.preventDefault());
        // A <form method="dialog"> inside closes the element by itself.
        dialogo.addEventListener("close", () => chiudi());

        // Outside the dialog's box the target is the dialog itself (its backdrop). Both the
        // press and the release must be outside: a text selection dragged out is not a click.
        const fuori = (e: MouseEvent): boolean => {
            if (e.target !== dialogo) return false;
            const r = dialogo.getBoundingClientRect();
            const x = e.clientX;
            const y = e.clientY;
            return x < r.left || x > r.right || y < r.top || y > r.bottom;
        };
        let premutoFuori = false;
        dialogo.addEventListener("pointerdown", (e) => {
            premutoFuori = fuori(e);
        });
        dialogo.addEventListener("click", (e) => {
            if (premutoFuori && fuori(e) && opzioni.pieno !== true && !occupato(dialogo)) chiudi();
            premutoFuori = false;
        });

        document.body.appendChild(dialogo);
        dialogo.showModal();
        focusIniziale(dialogo);
    });
}

export function dialogoAperto(): boolean {
    return aperti.size > 0;
}

// Every open dialog closes with no value (locking leaves nothing decrypted on screen).
export function chiudiDialoghi(): void {
    for (const chiudi of [...aperti.values()].reverse()) chiudi();
}

// Title, text and the buttons of a dialog, in the classes of strumenti.css.
export function testataDialogo(titolo: string, icona?: string, pericolo = false): HTMLElement {
    return crea(
        "div",
        { class: "dialogo-testata" },
        icona === undefined
            ? null
            : iconaSvg(icona, pericolo ? "dialogo-icona pericolo" : "dialogo-icona"),
        crea("h2", { class: "dialogo-titolo" }, titolo),
    );
}

export function piedeDialogo(...bottoni: Figlio[]): HTMLElement {
    return crea("div", { class: "dialogo-piede" }, bottoni);
}

// True only when the confirm button was pressed.
// `testo` may be several paragraphs: a summary reads better a fact per line.
export async function conferma(
    titolo: string,
    testo: string | readonly string[],
    etichettaConferma: string,
    pericolo = false,
    icona = "warning",
): Promise<boolean> {
    const idTesto = nuovoId("conferma");
    const esito = await apriDialogo<boolean>(
        (chiudi, dialogo) => {
            dialogo.setAttribute("aria-describedby", idTesto);
            return [
                testataDialogo(titolo, icona, pericolo),
                typeof testo === "string"
                    ? crea("p", { class: "dialogo-corpo", id: idTesto }, testo)
                    : crea(
                          "div",
                          { class: "dialogo-corpo paragrafi", id: idTesto },
                          testo.map((t) => crea("p", null, t)),
                      ),
                piedeDialogo(
                    crea(
                        "button",
                        { type: "button", class: "bottone", onclick: () => chiudi(false) },
                        traduci("Annulla"),
                    ),
                    crea(
                        "button",
                        {
                            type: "button",
                            class: pericolo ? "bottone pericolo" : "bottone primario",
                            autofocus: true,
                            onclick: () => chiudi(true),
                        },
                        etichettaConferma,
                    ),
                ),
            ];
        },
        { etichetta: titolo },
    );
    return esito === true;
}

export type RigaAttesa = (testo: string) => void;
// A fraction from 0 to 1 makes the bar determinate; null makes it indeterminate again.
export type FrazioneAttesa = (frazione: number | null) => void;

interface Attesa {
    riga: RigaAttesa;
    frazione: FrazioneAttesa;
    profondita: number;
    chiudi: () => void;
}

let attesa: Attesa | null = null;

function apriAttesa(titolo: string, annulla?: () => void): Attesa {
    const riga = crea("p", { class: "attesa-riga", role: "status", "aria-live": "polite" });
    const riempimento = crea("div", { class: "attesa-riempimento" });
    const barra = crea(
        "div",
        {
            class: "attesa-barra indeterminata",
            role: "progressbar",
            "aria-label": titolo,
            "aria-valuemin": "0",
            "aria-valuemax": "100",
        },
        riempimento,
    );
    let chiudi: () => void = () => {};
    const chiusura = apriDialogo<never>(
        (c, d) => {
            chiudi = () => c();
            d.dataset["occupato"] = "";
            d.classList.add("attesa");
            const bottone =
                annulla === undefined
                    ? null
                    : piedeDialogo(
                          crea("button", { type: "button", class: "bottone", onclick: () => annulla() }, traduci("Annulla")),
                      );
            return [testataDialogo(titolo), barra, riga, bottone];
        },
        { etichetta: titolo },
    );
    const a: Attesa = {
        riga: (testo) => {
            riga.textContent = testo;
        },
        frazione: (f) => {
            if (f === null || !Number.isFinite(f)) {
                barra.classList.add("indeterminata");
                barra.removeAttribute("aria-valuenow");
                riempimento.style.removeProperty("width");
                return;
            }
            const p = Math.min(1, Math.max(0, f));
            barra.classList.remove("indeterminata");
            barra.setAttribute("aria-valuenow", String(Math.round(p * 100)));
            riempimento.style.width = `${p * 100}%`;
        },
        profondita: 0,
        chiudi,
    };
    // Closed from outside (chiudiDialoghi): the next call opens a new one.
    void chiusura.then(() => {
        if (attesa === a) attesa = null;
    });
    return a;
}

// One animation frame plus 30 ms, so the dialog is on screen before a task that may hold the
// page busy starts. A page that draws no frames (hidden) must not hold the task forever.
function dipinto(): Promise<void> {
    return new Promise((risolvi) => {
        let fatto = false;
        const vai = (): void => {
            if (fatto) return;
            fatto = true;
            setTimeout(risolvi, 30);
        };
        requestAnimationFrame(vai);
        setTimeout(vai, 250);
    });
}

// A busy dialog with a progress bar and one live line while `compito` runs; it cannot be
// dismissed meanwhile, but offers "Annulla" when given a way to cancel (the task then ends as
// the native side answers). A call while another runs uses the same dialog, which closes when
// the outermost task ends. The task's result or error passes through.
export async function conAttesa<T>(
    titolo: string,
    compito: (riga: RigaAttesa, frazione: FrazioneAttesa) => Promise<T> | T,
    annulla?: () => void,
): Promise<T> {
    let a = attesa;
    const nuova = a === null;
    if (a === null) {
        a = apriAttesa(titolo, annulla);
        attesa = a;
    }
    a.profondita++;
    try {
        if (nuova) await dipinto();
        return await compito(a.riga, a.frazione);
    } finally {
        a.profondita--;
        if (a.profondita === 0) {
            if (attesa === a) attesa = null;
            a.chiudi();
        }
    }
}
