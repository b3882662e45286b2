// The dice: a generated password for an item, with its options and its estimated strength.
// Every proposal is made natively; nothing of the options is kept between openings.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { bottoneIcona } from "../shell/icone";

interface Proposta {
    password: string;
    bit: number;
    livello: number;
}

// The chosen password, or null when the user cancelled.
export function generaPassword(): Promise<string | null> {
    const titolo = traduci("Genera una password");
    const opzioni = { lunghezza: 20, minuscole: true, maiuscole: true, cifre: true, simboli: true, senzaAmbigui: true };
    let attuale: string | null = null;
    let giro = 0;

    const proposta = crea("output", { class: "proposta-password", "aria-live": "polite" });
    const robustezza = crea("p", { class: "riga-stato" });
    const idLunghezza = nuovoId("lunghezza");
    const valoreLunghezza = crea("output", { class: "valore-cursore", for: idLunghezza }, String(opzioni.lunghezza));
    const usa = crea("button", { type: "submit", class: "bottone primario", disabled: true }, traduci("Usa questa"));

    const rigenera = async (): Promise<void> => {
        const mio = ++giro;
        try {
            const p = await comando<Proposta>("genera_password", { opzioni });
            if (mio !== giro) return;
            attuale = p.password;
            proposta.textContent = p.password;
            proposta.dataset["livello"] = String(p.livello);
            robustezza.textContent = traduci("Robustezza stimata: {0} bit", Math.round(p.bit));
            usa.disabled = false;
        } catch (errore) {
            if (mio !== giro) return;
            robustezza.textContent = traduci("Non riuscito: {0}", testoErrore(errore));
        }
    };

    const cursore = crea("input", {
        id: idLunghezza,
        type: "range",
        class: "cursore",
        min: "8",
        max: "64",
        value: String(opzioni.lunghezza),
        oninput: (e: Event) => {
            opzioni.lunghezza = Number((e.currentTarget as HTMLInputElement).value);
            valoreLunghezza.textContent = String(opzioni.lunghezza);
            void rigenera();
        },
    });
    const spunta = (chiave: "minuscole" | "maiuscole" | "cifre" | "simboli" | "senzaAmbigui", testo: string): HTMLElement =>
        crea(
            "label",
            { class: "spunta" },
            crea("input", {
                type: "checkbox",
                checked: opzioni[chiave],
                onchange: (e: Event) => {
                    opzioni[chiave] = (e.currentTarget as HTMLInputElement).checked;
                    void rigenera();
                },
            }),
            testo,
        );

    void rigenera();
    return apriDialogo<string | null>(
        (chiudi) =>
            crea(
                "form",
                {
                    class: "modulo generatore",
                    onsubmit: (e: Event) => {
                        e.preventDefault();
                        if (attuale !== null) chiudi(attuale);
                    },
                },
                testataDialogo(titolo, "password"),
                crea(
                    "div",
                    { class: "proposta-riga" },
                    proposta,
                    bottoneIcona("refresh", traduci("Rigenera"), () => void rigenera()),
                ),
                robustezza,
                crea(
                    "div",
                    { class: "campo-modulo" },
                    crea("label", { class: "etichetta-campo", for: idLunghezza }, traduci("Lunghezza"), " ", valoreLunghezza),
                    cursore,
                ),
                crea(
                    "div",
                    { class: "spunte-generatore" },
                    spunta("minuscole", traduci("Minuscole")),
                    spunta("maiuscole", traduci("Maiuscole")),
                    spunta("cifre", traduci("Cifre")),
                    spunta("simboli", traduci("Simboli")),
                    spunta("senzaAmbigui", traduci("Senza caratteri ambigui (l, 1, O, 0)")),
                ),
                piedeDialogo(
                    crea("button", { type: "button", class: "bottone", onclick: () => chiudi(null) }, traduci("Annulla")),
                    usa,
                ),
            ),
        { etichetta: titolo },
    ).then((scelta) => scelta ?? null);
}
