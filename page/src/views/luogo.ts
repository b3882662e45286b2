// Where a Bunch or a replica goes, or where an existing one is: the place chooser, and the
// flows that start from it (adding an existing replica, a sister replica). On the desktop the
// place is the disk; the native side checks every path against what its dialogs handed out.

import { comando } from "../host";
import { traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea, nuovoId } from "../shell/crea";
import { apriDialogo, conAttesa, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";
import type { BunchNoto } from "../shell/stato";

export type ModoLuogo = "crea" | "sorella" | "aggiungi";

// The path the user picked, or null when cancelled at any step.
export async function scegliLuogo(modo: ModoLuogo, etichetta: string): Promise<string | null> {
    const titolo =
        modo === "crea"
            ? traduci("Dove metto il Bunch?")
            : modo === "sorella"
              ? traduci("Dove metto la replica?")
              : traduci("Dove si trova la replica?");
    const testo =
        modo === "aggiungi"
            ? traduci(
                  "Scegli il file del Bunch (.tovrin). Le repliche-cartella di prima si aggiungono ancora con «Replica-cartella (formato vecchio)».",
              )
            : traduci(
                  "L'app crea il file «{0}»: tutto il Bunch, cifrato, in un solo file.",
                  await comando<string>("nome_file_bunch", { etichetta }),
              );
    const idNome = nuovoId("luogo");
    const idSpiegazione = nuovoId("luogo");
    const disco = await apriDialogo<boolean>(
        (chiudi) => [
            testataDialogo(titolo, modo === "aggiungi" ? "folder_open" : "folder"),
            crea("p", { class: "dialogo-corpo" }, testo),
            crea(
                "div",
                { class: "scelte-luogo" },
                crea(
                    "button",
                    {
                        type: "button",
                        class: "scelta-luogo",
                        autofocus: true,
                        "aria-labelledby": idNome,
                        "aria-describedby": idSpiegazione,
                        onclick: () => chiudi(true),
                    },
                    iconaSvg(modo === "aggiungi" ? "description" : "folder"),
                    crea(
                        "span",
                        null,
                        crea(
                            "strong",
                            { id: idNome },
                            modo === "aggiungi" ? traduci("File sul disco…") : traduci("Cartella sul disco…"),
                        ),
                        crea(
                            "span",
                            { id: idSpiegazione },
                            modo === "aggiungi"
                                ? traduci("Il file .tovrin, su questo computer, su una chiavetta o in rete.")
                                : traduci(
                                      "Una cartella qualsiasi di questo computer, di una chiavetta o della rete: lì nasce il file.",
                                  ),
                        ),
                    ),
                ),
            ),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone", onclick: () => chiudi(false) }, traduci("Annulla")),
            ),
        ],
        { etichetta: titolo },
    );
    if (disco !== true) return null;
    if (modo === "aggiungi")
        return comando<string | null>("scegli_file", {
            titolo: traduci("File del Bunch"),
            filtro: traduci("Bunch tovrin"),
            estensioni: ["tovrin"],
        });
    return comando<string | null>("scegli_cartella", { titolo: traduci("Dove creare il Bunch") });
}

export async function aggiungiReplicaEsistente(app: Applicazione): Promise<void> {
    await app.conGesto(async () => {
        const file = await scegliLuogo("aggiungi", "");
        if (file === null) return;
        const aggiunta = await conAttesa(traduci("Aggiungi una replica esistente"), () =>
            comando<{ etichetta: string; impronta: string; sorella: boolean }>("aggiungi_replica", {
                fileScelto: file,
            }),
        );
        app.vai("#/cassaforti");
        if (aggiunta.sorella) app.avviso(traduci("Aggiunta come replica di «{0}» e allineata.", aggiunta.etichetta));
        else
            app.avviso(
                traduci(
                    "Bunch «{0}» aggiunto (impronta {1}): aprilo con la sua password.",
                    aggiunta.etichetta,
                    aggiunta.impronta,
                ),
                undefined,
                10000,
            );
    });
}

export async function creaReplicaSorella(app: Applicazione, bunch: Pick<BunchNoto, "id" | "etichetta">): Promise<void> {
    await app.conGesto(async () => {
        const cartella = await scegliLuogo("sorella", bunch.etichetta);
        if (cartella === null) return;
        const esito = await conAttesa(traduci("Crea una replica"), () =>
            comando<{ completo: boolean }>("crea_sorella", { id: bunch.id, cartellaScelta: cartella }),
        );
        app.avviso(
            esito.completo
                ? traduci("Replica creata e allineata.")
                : traduci("Replica creata; alcune repliche non sono raggiungibili."),
        );
    });
}
