// An invited user's first opening of a Bunch on this device: the founder's fingerprint is shown,
// to be compared with the one the inviter reads aloud. The native side opens only with the
// fingerprint confirmed here, and only if it is the one its opening found.

import { traduci } from "../messaggi";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";

export async function confermaFondatore(etichetta: string, impronta: string): Promise<boolean> {
    const titolo = traduci("Primo ingresso in «{0}»", etichetta);
    const idTesto = nuovoId("fondatore");
    const identica = crea("input", { type: "checkbox", id: nuovoId("identica") });
    const apri = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Apri"));
    identica.addEventListener("change", () => {
        apri.disabled = !identica.checked;
    });
    const esito = await apriDialogo<boolean>(
        (chiudi, dialogo) => {
            dialogo.setAttribute("aria-describedby", idTesto);
            return crea(
                "form",
                {
                    class: "modulo",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (identica.checked) chiudi(true);
                    },
                },
                testataDialogo(titolo, "fingerprint"),
                crea(
                    "p",
                    { class: "dialogo-corpo", id: idTesto },
                    traduci(
                        "Questo dispositivo non conosce ancora il fondatore di questo Bunch. Chiedi a chi ti ha invitato di leggerti a voce l'impronta del fondatore: apri solo se è identica a questa.",
                    ),
                ),
                crea("p", { class: "etichetta-campo" }, traduci("Impronta del fondatore")),
                crea("p", { class: "impronta-grande", translate: "no" }, impronta),
                crea(
                    "label",
                    { class: "spunta", for: identica.id },
                    identica,
                    traduci("L'impronta che mi ha detto è IDENTICA a questa"),
                ),
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi(false) }, traduci("Annulla")),
                    apri,
                ),
            );
        },
        { etichetta: titolo },
    );
    return esito === true;
}
