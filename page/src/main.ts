// Until the application shell arrives, the page shows that the program is alive: its name,
// its version and the answer of one real host command.

import { ascoltaEventi, comando } from "./host";

declare const TOVRIN_VERSIONE: string;
const NOME_PRODOTTO = "tovrin";

declare global {
    interface Window {
        // For the end-to-end tests, which drive the page through the DevTools protocol.
        tovrin: { comando: typeof comando };
    }
}

function elemento<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    testo: string,
    id?: string,
): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    e.textContent = testo;
    if (id !== undefined) e.id = id;
    return e;
}

async function primaSchermata(radice: HTMLElement): Promise<void> {
    const stato = elemento("p", "Collegamento con il programma…", "stato-host");
    const eventi = elemento("ul", "", "eventi");
    radice.replaceChildren(
        elemento("h1", NOME_PRODOTTO, "prodotto"),
        elemento("p", `versione ${TOVRIN_VERSIONE}`, "versione"),
        stato,
        eventi,
    );
    ascoltaEventi((nome) => {
        eventi.append(elemento("li", nome));
    });
    try {
        const autofill = await comando<{ disponibile: boolean }>("autofill_stato");
        stato.textContent = `Programma collegato (compilazione automatica ${
            autofill.disponibile ? "disponibile" : "non disponibile"
        }).`;
        radice.dataset["stato"] = "pronto";
    } catch (errore) {
        stato.textContent = `Collegamento non riuscito: ${String(errore)}`;
        radice.dataset["stato"] = "errore";
    }
    // When the first screen stood, for whoever measures the start.
    radice.dataset["prontoAlle"] = String(Date.now());
}

window.tovrin = { comando };

const radice = document.getElementById("app");
if (radice !== null) void primaSchermata(radice);
