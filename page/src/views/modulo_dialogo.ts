// A dialog holding a small form: its fields, an error line, "Annulla" and the confirm button.
// The dialog is busy while the native side works, and stays open with the error on failure.

import { traduci } from "../messaggi";
import { testoErrore } from "../shell/applicazione";
import { crea, type Figlio } from "../shell/crea";
import { apriDialogo, impostaOccupato, piedeDialogo, testataDialogo } from "../shell/dialoghi";

// True once `invia` went through.
export async function moduloDialogo(
    titolo: string,
    icona: string,
    contenuto: Figlio,
    etichettaConferma: string,
    invia: () => Promise<void>,
): Promise<boolean> {
    const stato = crea("p", { class: "riga-stato errore", role: "status" });
    const fatto = await apriDialogo<boolean>(
        (chiudi, dialogo) =>
            crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: async (ev: Event) => {
                        ev.preventDefault();
                        impostaOccupato(dialogo, true);
                        try {
                            await invia();
                            impostaOccupato(dialogo, false);
                            chiudi(true);
                        } catch (errore) {
                            impostaOccupato(dialogo, false);
                            stato.textContent = traduci("Non riuscito: {0}", testoErrore(errore));
                        }
                    },
                },
                testataDialogo(titolo, icona),
                contenuto,
                stato,
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi(false) }, traduci("Annulla")),
                    crea("button", { type: "submit", class: "bottone primario" }, etichettaConferma),
                ),
            ),
        { etichetta: titolo },
    );
    return fatto === true;
}

// A check box with its label around it.
export function spunta(
    id: string,
    testo: string,
    attributi: Record<string, unknown> = {},
): { casella: HTMLInputElement; riga: HTMLElement } {
    const casella = crea("input", { type: "checkbox", id, ...attributi });
    return { casella, riga: crea("label", { class: "spunta", for: id }, casella, testo) };
}
