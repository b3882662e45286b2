// The settings view: one row per setting, each a segmented control whose pressed button is the
// current value. Every change goes to the native side, which checks, keeps and applies it.

import { traduci } from "../messaggi";
import { testoErrore, type Applicazione } from "../shell/applicazione";
import { comando } from "../host";
import { crea, nuovoId } from "../shell/crea";
import { iconaSvg } from "../shell/icone";
import { rigaEstensione } from "./estensione";

declare const TOVRIN_VERSIONE: string;

interface Scelta {
    valore: unknown;
    testo: string;
    icona?: string;
}

function riga(
    app: Applicazione,
    chiave: string,
    nome: string,
    spiegazione: string,
    scelte: Scelta[],
    attuale: unknown,
    dopo?: (valore: unknown) => Promise<void>,
): HTMLElement {
    const idNome = nuovoId("impostazione");
    const idSpiegazione = nuovoId("spiegazione");
    return crea(
        "section",
        { class: "riga-impostazione", dataset: { chiave } },
        crea(
            "div",
            { class: "riga-impostazione-testo" },
            crea("h2", { id: idNome }, nome),
            crea("p", { id: idSpiegazione }, spiegazione),
        ),
        crea(
            "div",
            {
                class: "segmenti",
                role: "group",
                "aria-labelledby": idNome,
                "aria-describedby": idSpiegazione,
            },
            scelte.map((s) =>
                crea(
                    "button",
                    {
                        type: "button",
                        class: "segmento",
                        "aria-pressed": s.valore === attuale ? "true" : "false",
                        onclick: async () => {
                            if (s.valore === attuale) return;
                            await app.imposta(chiave, s.valore);
                            await dopo?.(s.valore);
                        },
                    },
                    s.icona === undefined ? null : iconaSvg(s.icona),
                    s.testo,
                ),
            ),
        ),
    );
}

const minuti = (n: number): Scelta => ({ valore: n, testo: `${n} min` });
const secondi = (n: number): Scelta => ({ valore: n, testo: `${n} s` });
const mai = (): Scelta => ({ valore: 0, testo: traduci("Mai") });

// "Sblocco con l'impronta", only where the system can check the user. Switching it off forgets
// every kept password.
function rigaImpronta(app: Applicazione): HTMLElement {
    const posto = crea("div", { hidden: true });
    void comando<{ disponibile: boolean }>("biometria_stato").then(({ disponibile }) => {
        if (!disponibile) return;
        const sensore = traduci("l'impronta");
        posto.replaceWith(
            riga(
                app,
                "biometria",
                traduci("Sblocco con l'impronta"),
                [
                    traduci(
                        "Apre i Bunch con {0} invece di scrivere la password. La password si conserva nel deposito sicuro del sistema dopo la prima apertura con la password; spegnendo, si cancella. La password del Bunch resta necessaria: tienila a mente.",
                        sensore,
                    ),
                    traduci(
                        "Il deposito sicuro del sistema (Secret Service) lascia leggere le password conservate a ogni programma avviato con il tuo utente: accendi solo se ti fidi dei programmi che usi.",
                    ),
                ].join(" "),
                [
                    { valore: false, testo: traduci("Spento") },
                    { valore: true, testo: traduci("Acceso"), icona: "fingerprint" },
                ],
                app.imp.biometria,
                async (acceso) => {
                    if (acceso === true) {
                        app.avviso(
                            traduci(
                                "Acceso: alla prossima apertura di un Bunch con la password, la conservo e le volte dopo basta {0}.",
                                sensore,
                            ),
                        );
                        return;
                    }
                    try {
                        await comando("biometria_dimentica");
                        app.avviso(traduci("Sblocco con l'impronta spento: le password conservate sono state cancellate."));
                    } catch (errore) {
                        app.avviso(traduci("Errore: {0}", testoErrore(errore)), undefined, 10000);
                    }
                },
            ),
        );
    });
    return posto;
}

export function vistaImpostazioni(app: Applicazione): HTMLElement[] {
    const imp = app.imp;
    return [
        crea("h1", { class: "titolo-vista" }, traduci("Impostazioni")),
        crea(
            "div",
            { class: "impostazioni" },
            riga(
                app,
                "tema",
                traduci("Tema"),
                traduci("Chiaro, scuro o come il sistema."),
                [
                    { valore: "auto", testo: traduci("Automatico") },
                    { valore: "chiaro", testo: traduci("Chiaro") },
                    { valore: "scuro", testo: traduci("Scuro") },
                ],
                imp.tema,
            ),
            // The language names are written in their own language, in either interface.
            riga(
                app,
                "lingua",
                traduci("Lingua"),
                traduci("Lingua dell'interfaccia e del manuale."),
                [
                    { valore: "it", testo: "Italiano" },
                    { valore: "en", testo: "English" },
                ],
                imp.lingua,
            ),
            riga(
                app,
                "bloccoMinuti",
                traduci("Blocco automatico"),
                traduci("Chiude il Bunch dopo un periodo senza attività."),
                [minuti(1), minuti(5), minuti(10), minuti(30), mai()],
                imp.bloccoMinuti,
            ),
            riga(
                app,
                "sincroniaMinuti",
                traduci("Sincronizza ogni"),
                traduci(
                    "Ogni quanto l'app allinea da sé tutte le repliche dei tuoi Bunch, anche quelli chiusi (non serve la password): così le modifiche fatte altrove arrivano anche se non apri il Bunch. Più spesso = repliche più fresche, un po' più di traffico.",
                ),
                [minuti(1), minuti(5), minuti(15), minuti(30), { valore: 60, testo: "1 h" }, mai()],
                imp.sincroniaMinuti,
            ),
            riga(
                app,
                "riservata",
                traduci("Modalità riservata"),
                traduci(
                    "Nasconde il valore di tutti gli elementi, anche non segreti, finché non tocchi l'occhio. Utile se qualcuno guarda lo schermo. C'è anche il pulsante con l'occhio in alto.",
                ),
                [
                    { valore: false, testo: traduci("Spenta") },
                    { valore: true, testo: traduci("Attiva") },
                ],
                imp.riservata,
            ),
            riga(
                app,
                "appuntiSecondi",
                traduci("Svuota gli appunti"),
                traduci("Dopo aver copiato un valore segreto."),
                [secondi(15), secondi(30), secondi(60), mai()],
                imp.appuntiSecondi,
            ),
            rigaImpronta(app),
            rigaEstensione(app),
        ),
        crea("h2", { class: "titolo-sezione" }, traduci("Informazioni")),
        crea(
            "dl",
            { class: "informazioni" },
            crea("dt", null, traduci("Versione")),
            crea("dd", null, `tovrin ${TOVRIN_VERSIONE} · ${traduci("app desktop")}`),
            crea("dt", null, traduci("Questo dispositivo")),
            crea(
                "dd",
                null,
                traduci(
                    "Codice usato nelle repliche per riconoscere le modifiche fatte qui: {0}",
                    app.foto.dispositivo.id,
                ),
            ),
        ),
    ];
}
