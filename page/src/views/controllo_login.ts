// "Controllo dei login…": the check of the open Bunch runs natively (the breach service only
// with the setting on), its steps on the busy dialog's line, then the report with a link to
// each login it names.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { apriDialogo, conAttesa, piedeDialogo, testataDialogo, type RigaAttesa } from "../shell/dialoghi";

interface VoceRapporto {
    rec: string;
    testo: string;
}

interface Sezione {
    id: string;
    titolo: string;
    conteggio: number;
    spiegazione: string;
    aperta: boolean;
    voci?: VoceRapporto[];
    gruppi?: VoceRapporto[][];
}

interface Rapporto {
    annullato?: boolean;
    titolo: string;
    esaminati: string;
    violazioni: string | null;
    sezioni: Sezione[];
}

// Where the native side's steps go while a check runs.
let rigaAttuale: RigaAttesa | null = null;

export function suPasso(testo: string): void {
    rigaAttuale?.(testo);
}

function voci(lista: VoceRapporto[], chiudi: () => void, app: Applicazione): HTMLElement {
    return crea(
        "ul",
        { class: "rapporto-voci" },
        lista.map((v) =>
            crea(
                "li",
                null,
                crea(
                    "a",
                    {
                        href: `#/login/${encodeURIComponent(v.rec)}`,
                        onclick: (e: MouseEvent) => {
                            e.preventDefault();
                            chiudi();
                            app.vai(`#/login/${encodeURIComponent(v.rec)}`);
                        },
                    },
                    v.testo,
                ),
            ),
        ),
    );
}

function mostraRapporto(app: Applicazione, r: Rapporto): Promise<void | undefined> {
    const titolo = traduci("Controllo dei login");
    return apriDialogo<void>(
        (chiudi) =>
            crea("div", { class: "rapporto" }, [
            testataDialogo(titolo, "shield"),
            crea("h3", { class: "rapporto-titolo" }, r.titolo),
            crea("p", { class: "dialogo-corpo" }, r.esaminati),
            r.violazioni === null ? null : crea("p", { class: "riga-stato" }, r.violazioni),
            r.sezioni.map((s) =>
                crea(
                    "details",
                    { class: "rapporto-sezione", open: s.aperta },
                    crea("summary", null, `${s.titolo} (${s.conteggio})`),
                    crea("p", { class: "riga-stato" }, s.spiegazione),
                    s.gruppi !== undefined
                        ? s.gruppi.map((g) => crea("div", { class: "rapporto-gruppo" }, voci(g, () => chiudi(), app)))
                        : voci(s.voci ?? [], () => chiudi(), app),
                ),
            ),
            piedeDialogo(crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi() }, traduci("Chiudi"))),
        ]),
        { etichetta: titolo, pieno: true },
    );
}

export async function controlloLogin(app: Applicazione): Promise<void> {
    let r: Rapporto;
    try {
        r = await conAttesa(
            traduci("Controllo i login…"),
            async (riga) => {
                rigaAttuale = riga;
                try {
                    return await comando<Rapporto>("controllo_login");
                } finally {
                    rigaAttuale = null;
                }
            },
            () => void comando("annulla_controllo"),
        );
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return;
    }
    if (r.annullato === true) return;
    await mostraRapporto(app, r);
}
