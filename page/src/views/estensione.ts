// The browser extension: the dialog that pairs it, asked for by the native side when the
// extension sends its code, and the settings row that installs the browsers' link and lists
// the paired extensions. Which logins a page sees is decided natively.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { crea, rimpiazza } from "../shell/crea";
import { apriDialogo, piedeDialogo, testataDialogo } from "../shell/dialoghi";
import { iconaSvg } from "../shell/icone";

export interface RichiestaAbbinamento {
    id: number;
    browser: string;
    codice: string;
}

// The pairing dialog open now, to close when the native side stops waiting for it.
let aperto: { id: number; chiudi: (collega?: boolean) => void } | null = null;

export async function chiediAbbinamento(app: Applicazione, r: RichiestaAbbinamento): Promise<void> {
    const titolo = traduci("Collegare l'estensione di {0}?", r.browser);
    const collega = await apriDialogo<boolean>(
        (chiudi) => {
            aperto = { id: r.id, chiudi };
            return [
                testataDialogo(titolo, "extension"),
                crea(
                    "div",
                    { class: "dialogo-corpo paragrafi" },
                    crea(
                        "p",
                        null,
                        traduci(
                            "L'estensione di tovrin nel browser chiede di collegarsi a questa app. Collega solo se l'hai chiesto tu e se il codice è lo stesso che vedi nell'estensione:",
                        ),
                    ),
                    crea("p", { class: "codice-abbinamento mono", "aria-label": r.codice.split("").join(" ") }, r.codice),
                    crea(
                        "p",
                        { class: "aiuto" },
                        traduci(
                            "Collegata, l'estensione potrà proporre i login dei siti che visiti e riempirli quando li scegli, finché il Bunch è aperto. Si scollega dalle Impostazioni.",
                        ),
                    ),
                ),
                piedeDialogo(
                    crea(
                        "button",
                        { type: "button", class: "bottone", autofocus: true, onclick: () => chiudi(false) },
                        traduci("Non collegare"),
                    ),
                    crea(
                        "button",
                        { type: "button", class: "bottone primario", onclick: () => chiudi(true) },
                        traduci("Collega"),
                    ),
                ),
            ];
        },
        { etichetta: titolo },
    );
    const scaduto = aperto === null;
    aperto = null;
    if (scaduto) return;
    try {
        const esito = await comando<{ scaduta: boolean }>("browser_risposta", {
            id: r.id,
            collega: collega === true,
        });
        if (esito.scaduta && collega === true) avvisaScaduta(app);
    } catch (errore) {
        app.avviso(traduci("Errore: {0}", testoErrore(errore)), undefined, 10000);
    }
}

// The extension stopped waiting: the dialog goes, and says why.
export function abbinamentoScaduto(app: Applicazione, id: number): void {
    if (aperto === null || aperto.id !== id) return;
    const { chiudi } = aperto;
    aperto = null;
    chiudi();
    avvisaScaduta(app);
}

function avvisaScaduta(app: Applicazione): void {
    app.avviso(
        traduci("La richiesta di collegamento è scaduta: l'estensione non è stata collegata. Ricomincia dall'estensione."),
        undefined,
        10000,
    );
}

interface Abbinato {
    id: string;
    browser: string;
    creato: string;
}

// "Estensione del browser": the link's state, the paired extensions, and the two buttons.
export function rigaEstensione(app: Applicazione): HTMLElement {
    const stato = crea("p", { class: "stato-collegamento", role: "status" });
    const elenco = crea("ul", { class: "elenco-abbinati" });
    const aggiorna = async (): Promise<void> => {
        try {
            const collegati = await comando<string[]>("browser_collegati");
            stato.textContent =
                collegati.length > 0
                    ? traduci("Collegamento installato in: {0}.", collegati.join(", "))
                    : traduci("Collegamento non ancora installato.");
        } catch {
            stato.textContent = traduci("Collegamento non ancora installato.");
        }
        const abbinati = await comando<Abbinato[]>("browser_abbinati").catch(() => [] as Abbinato[]);
        rimpiazza(
            elenco,
            abbinati.map((a) =>
                crea(
                    "li",
                    { class: "abbinato" },
                    iconaSvg("extension"),
                    crea("span", { class: "abbinato-nome" }, a.browser),
                    crea(
                        "button",
                        {
                            type: "button",
                            class: "bottone piccolo",
                            "aria-label": `${traduci("Scollega")} ${a.browser}`,
                            onclick: async () => {
                                await comando("browser_dimentica_abbinamento", { id: a.id });
                                await aggiorna();
                            },
                        },
                        traduci("Scollega"),
                    ),
                ),
            ),
        );
        elenco.hidden = abbinati.length === 0;
    };
    void aggiorna();
    return crea(
        "section",
        { class: "riga-impostazione riga-estensione", dataset: { chiave: "estensione" } },
        crea(
            "div",
            { class: "riga-impostazione-testo" },
            crea("h2", null, traduci("Estensione del browser")),
            crea(
                "p",
                null,
                traduci(
                    "Con l'estensione di tovrin per Chrome, Edge o Brave, i siti propongono i tuoi login e offrono di salvarne di nuovi (vedi il manuale). «Collega i browser» installa il collegamento tra browser e app.",
                ),
            ),
            stato,
            elenco,
        ),
        crea(
            "div",
            { class: "azioni-estensione" },
            crea(
                "button",
                {
                    type: "button",
                    class: "bottone",
                    onclick: async () => {
                        try {
                            const scritti = await comando<string[]>("browser_collega");
                            app.avviso(
                                scritti.length > 0
                                    ? traduci(
                                          "Collegamento installato in: {0}. Ora installa l'estensione (vedi il manuale).",
                                          scritti.join(", "),
                                      )
                                    : traduci("Nessun browser compatibile trovato (Chrome, Chromium, Edge, Brave, Firefox)."),
                                undefined,
                                10000,
                            );
                        } catch (errore) {
                            app.avviso(traduci("Errore: {0}", testoErrore(errore)), undefined, 10000);
                        }
                        await aggiorna();
                    },
                },
                traduci("Collega i browser"),
            ),
            crea(
                "button",
                {
                    type: "button",
                    class: "bottone",
                    onclick: async () => {
                        await comando("browser_scollega").catch(() => null);
                        await comando("browser_dimentica_abbinamenti").catch(() => null);
                        app.avviso(traduci("Browser scollegati."));
                        await aggiorna();
                    },
                },
                traduci("Scollega tutto"),
            ),
        ),
    );
}
