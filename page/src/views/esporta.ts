// "Esporta…" on a Bunch card: the choice of what to export, and the encrypted single file for
// another device. The file is built and written natively, at the path the save dialog gave.

import { comando } from "../host";
import { traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, conferma, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";
import type { BunchNoto } from "../shell/stato";

interface Scelta {
    icona: string;
    titolo: string;
    spiegazione: string;
    fai: (app: Applicazione, b: BunchNoto) => Promise<void>;
}

// The kinds of export, in their order; the plain ones come with import and export.
function scelte(): Scelta[] {
    return [
        {
            icona: "lock",
            titolo: traduci("File tovrin cifrato"),
            spiegazione: traduci(
                "Il Bunch intero, cifrato: si apre solo con la password. Per un altro dispositivo o una copia di sicurezza.",
            ),
            fai: fileDiTrasferimento,
        },
    ];
}

export async function sceltaEsportazione(app: Applicazione, b: BunchNoto): Promise<void> {
    const titolo = traduci("Esporta «{0}»", b.etichetta);
    const scelta = await apriDialogo<Scelta>(
        (chiudi) => [
            testataDialogo(titolo, "ios_share"),
            crea(
                "div",
                { class: "scelte-luogo" },
                scelte().map((s, i) => {
                    const idNome = nuovoId("scelta");
                    const idSpiegazione = nuovoId("spiegazione");
                    return crea(
                        "button",
                        {
                            type: "button",
                            class: "scelta-luogo",
                            autofocus: i === 0,
                            "aria-labelledby": idNome,
                            "aria-describedby": idSpiegazione,
                            onclick: () => chiudi(s),
                        },
                        iconaSvg(s.icona),
                        crea(
                            "span",
                            null,
                            crea("strong", { id: idNome }, s.titolo),
                            crea("span", { id: idSpiegazione }, s.spiegazione),
                        ),
                    );
                }),
            ),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Annulla")),
            ),
        ],
        { etichetta: titolo },
    );
    if (scelta !== undefined) await scelta.fai(app, b);
}

async function fileDiTrasferimento(app: Applicazione, b: BunchNoto): Promise<void> {
    const si = await conferma(
        traduci("Creare un file di trasferimento?"),
        traduci(
            "È il Bunch intero, cifrato, in un solo file: si legge solo con la password. Puoi mandarlo per posta, in chat o su una chiavetta, ma la password MAI insieme al file: dilla a voce. Sull'altro dispositivo: «Aggiungi una replica esistente» → il file. Poi crea lì una replica ponte (Google Drive), altrimenti le due copie si allontanano.",
        ),
        traduci("Crea il file"),
        false,
        "ios_share",
    );
    if (!si) return;
    await app.conGesto(async () => {
        const nome = await comando<string>("nome_file_bunch", { etichetta: b.etichetta });
        const percorso = await comando<string | null>("salva_file", {
            titolo: traduci("Dove salvo il file di trasferimento?"),
            nome,
            filtro: "tovrin",
            estensioni: ["tovrin"],
        });
        if (percorso === null) return;
        const scritto = await conAttesa(traduci("Creo il file di trasferimento…"), () =>
            comando<{ nome: string; kb: number }>("file_trasferimento", { id: b.id, fileSalvato: percorso }),
        );
        app.avviso(
            traduci(
                "File di trasferimento salvato: {0} ({1} KB). Mandalo, ma la password mai insieme.",
                scritto.nome,
                scritto.kb,
            ),
            undefined,
            10000,
        );
    });
}
