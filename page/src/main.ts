// Start-up: ask the native side for the snapshot and the settings, build the shell, and route
// the host's events to it.

import { ascoltaEventi, comando } from "./host";
import { Applicazione, aspettoDi } from "./shell/applicazione";
import type { Fotografia, Impostazioni } from "./shell/stato";
import { traduci } from "./messaggi";
import { suPasso } from "./views/controllo_login";
import { abbinamentoScaduto, chiediAbbinamento, type RichiestaAbbinamento } from "./views/estensione";
import { proceduraRepliche } from "./views/famiglia";

declare global {
    interface Window {
        // For the end-to-end tests, which drive the page through the DevTools protocol.
        tovrin: { comando: typeof comando; app?: Applicazione };
    }
}

window.tovrin = { comando };
// The system's look until the settings arrive, so a dark desktop gets no white flash.
document.documentElement.dataset["aspetto"] = aspettoDi("auto");

async function avvia(radice: HTMLElement): Promise<void> {
    const [foto, imp] = await Promise.all([
        comando<Fotografia>("stato"),
        comando<Impostazioni>("impostazioni"),
    ]);
    const app = new Applicazione(foto, imp);
    window.tovrin.app = app;
    app.avvia(radice);
    ascoltaEventi((nome, dati) => {
        switch (nome) {
            case "cambio":
                app.suCambio(dati as Fotografia);
                break;
            case "blocco":
                app.suBlocco((dati as { avviso: string | null }).avviso);
                break;
            case "avviso": {
                const { testo, apri } = dati as { testo: string; apri?: string };
                // A login saved from the browser offers to open it.
                const azione =
                    apri === undefined
                        ? undefined
                        : { testo: traduci("Apri"), fai: () => app.vai(`#/login/${encodeURIComponent(apri)}`) };
                app.avviso(testo, azione, apri === undefined ? 8000 : 10000);
                break;
            }
            case "browser-abbina":
                void chiediAbbinamento(app, dati as RichiestaAbbinamento);
                break;
            case "browser-abbina-scaduto":
                abbinamentoScaduto(app, (dati as { id: number }).id);
                break;
            case "procedura": {
                // After an opening whose family shows an island: once per Bunch.
                const bunch = app.foto.cassaforti.find((b) => b.id === (dati as { id: string }).id);
                if (bunch !== undefined) void proceduraRepliche(app, bunch);
                break;
            }
            case "passo":
                suPasso((dati as { testo: string }).testo);
                break;
            case "richiesta-chiusura":
                void app.richiestaChiusura();
                break;
        }
    });
    // When the first screen stood, for whoever measures the start.
    radice.dataset["prontoAlle"] = String(Date.now());
}

const radice = document.getElementById("app");
if (radice !== null)
    avvia(radice).catch((errore: unknown) => {
        // Not translated: the catalogue may be what failed.
        radice.dataset["stato"] = "errore";
        radice.textContent = `tovrin non è riuscito a partire: ${
            errore instanceof Error ? errore.message : String(errore)
        }`;
    });
