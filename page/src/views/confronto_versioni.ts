// A login's current version beside the ones written at the same time on other replicas, what
// does not agree marked. The native side compares; a secret's value never comes here.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { formattaDataOra } from "../shell/formati";
import { ATTRIBUTI } from "./attributi";

const MASCHERA = "••••••••";

interface ElementoConfronto {
    etichetta: string;
    valore?: string;
    nota: string;
    segreto: boolean;
    diverso: boolean;
}

interface VersioneConfronto {
    op: string;
    quando: string;
    corrente: boolean;
    codice: string;
    attr: string[];
    elementi: ElementoConfronto[];
}

export type SceltaConfronto = { tieni: true } | { versione: string } | { cronologia: true };

function marca(diverso: boolean): Record<string, string | undefined> {
    return { class: diverso ? "diverso" : undefined, title: diverso ? traduci("Non coincide") : undefined };
}

export async function confrontaVersioni(app: Applicazione, rec: string): Promise<SceltaConfronto | undefined> {
    let dati: { versioni: VersioneConfronto[]; diversi: string[] };
    try {
        dati = await comando("confronta_versioni", { rec });
    } catch (errore) {
        app.avviso(traduci("Non riuscito: {0}", testoErrore(errore)));
        return undefined;
    }
    const { versioni, diversi } = dati;
    const diverso = new Set(diversi);
    // The code, then every attribute some version fills.
    type Campo = [string, string, (v: VersioneConfronto) => string];
    const tutti: Campo[] = [
        ["codice", traduci("codice"), (v) => v.codice],
        ...ATTRIBUTI.map(([k, nome], i): Campo => [k, traduci(nome), (v) => v.attr[i] ?? ""]),
    ];
    const campi = tutti.filter(([, , valore]) => versioni.some((v) => valore(v).trim() !== ""));

    const titolo = traduci("Confronta le versioni");
    return apriDialogo<SceltaConfronto>(
        (chiudi) => [
            testataDialogo(titolo, "compare"),
            crea(
                "p",
                { class: "dialogo-corpo" },
                traduci(
                    "Le versioni scritte in contemporanea, una accanto all'altra: in evidenza ciò che non coincide. «Tieni questa» tiene la corrente e vi aggiunge gli elementi che solo le altre hanno.",
                ),
            ),
            crea(
                "div",
                { class: "confronto-scorrimento" },
                crea(
                    "table",
                    { class: "confronto" },
                    crea(
                        "thead",
                        null,
                        crea(
                            "tr",
                            null,
                            crea("td"),
                            versioni.map((v) =>
                                crea(
                                    "th",
                                    { scope: "col" },
                                    crea("span", { class: "confronto-stato" }, v.corrente ? traduci("versione corrente") : traduci("in conflitto")),
                                    crea("span", { class: "confronto-quando" }, formattaDataOra(v.quando)),
                                    v.corrente
                                        ? null
                                        : crea(
                                              "button",
                                              { type: "button", class: "bottone piccolo", onclick: () => chiudi({ versione: v.op }) },
                                              traduci("Apri questa versione"),
                                          ),
                                ),
                            ),
                        ),
                    ),
                    crea(
                        "tbody",
                        null,
                        campi.map(([k, nome, valore]) =>
                            crea(
                                "tr",
                                null,
                                crea("th", { scope: "row" }, nome),
                                versioni.map((v) => crea("td", marca(diverso.has(k)), valore(v))),
                            ),
                        ),
                        crea(
                            "tr",
                            null,
                            crea("th", { scope: "row" }, traduci("Elementi")),
                            versioni.map((v) =>
                                crea(
                                    "td",
                                    null,
                                    crea(
                                        "ul",
                                        { class: "confronto-elementi" },
                                        v.elementi.map((e) =>
                                            crea(
                                                "li",
                                                marca(e.diverso),
                                                crea("span", { class: "elemento-etichetta" }, e.etichetta),
                                                crea("span", { class: "elemento-valore" }, e.valore ?? MASCHERA),
                                                e.nota === "" ? null : crea("span", { class: "elemento-nota" }, e.nota),
                                            ),
                                        ),
                                    ),
                                ),
                            ),
                        ),
                    ),
                ),
            ),
            piedeDialogo(
                crea("button", { type: "button", class: "bottone", onclick: () => chiudi({ cronologia: true }) }, traduci("Cronologia")),
                crea("button", { type: "button", class: "bottone", onclick: () => chiudi() }, traduci("Chiudi")),
                crea("button", { type: "button", class: "bottone primario", onclick: () => chiudi({ tieni: true }) }, traduci("Tieni questa")),
            ),
        ],
        { etichetta: titolo, pieno: true },
    );
}
