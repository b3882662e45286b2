// The notice bar: one polite status line at the bottom, with an optional action and "Chiudi".
// A new notice replaces the one shown.

import { traduci } from "../messaggi";
import { crea } from "./crea";
import { bottoneIcona } from "./icone";

export interface AzioneAvviso {
    testo: string;
    fai: () => void;
}

let mostrato: { elemento: HTMLElement; timer: number } | null = null;

function togli(): void {
    if (mostrato === null) return;
    clearTimeout(mostrato.timer);
    mostrato.elemento.remove();
    mostrato = null;
}

// Shown in `regione`, the live region the shell keeps at the bottom of the page.
export function mostraAvviso(
    regione: HTMLElement,
    testo: string,
    azione?: AzioneAvviso,
    durata = 5000,
): void {
    togli();
    const elemento = crea(
        "div",
        { class: "notifica" },
        crea("span", { class: "notifica-testo" }, testo),
        azione === undefined
            ? null
            : crea(
                  "button",
                  {
                      type: "button",
                      class: "notifica-azione",
                      onclick: () => {
                          togli();
                          azione.fai();
                      },
                  },
                  azione.testo,
              ),
        bottoneIcona("close", traduci("Chiudi"), togli, { class: "notifica-chiudi" }),
    );
    regione.append(elemento);
    mostrato = { elemento, timer: window.setTimeout(togli, durata) };
}
