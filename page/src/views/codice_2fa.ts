// The live 2FA code of an item holding a seed. The seed stays native: the page asks for the
// current code each second while the widget is on the page, and stops once it is gone.

import { comando } from "../host";
import { traduci } from "../messaggi";
import type { Applicazione } from "../shell/applicazione";
import { crea } from "../shell/crea";
import { bottoneIcona } from "../shell/icone";

const SCADE = 5;
const RAGGIO = 9;
const CIRCONFERENZA = 2 * Math.PI * RAGGIO;

// 3+3, 3+4 or 4+4 digits.
export function raggruppa(codice: string): string {
    const meta = codice.length === 7 ? 3 : Math.floor(codice.length / 2);
    return `${codice.slice(0, meta)} ${codice.slice(meta)}`;
}

function anello(): { svg: SVGSVGElement; arco: SVGCircleElement } {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.createElementNS(ns, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("class", "anello-2fa");
    svg.setAttribute("aria-hidden", "true");
    const fondo = document.createElementNS(ns, "circle");
    const arco = document.createElementNS(ns, "circle");
    for (const c of [fondo, arco]) {
        c.setAttribute("cx", "12");
        c.setAttribute("cy", "12");
        c.setAttribute("r", String(RAGGIO));
    }
    fondo.setAttribute("class", "anello-fondo");
    arco.setAttribute("class", "anello-arco");
    arco.setAttribute("stroke-dasharray", String(CIRCONFERENZA));
    svg.append(fondo, arco);
    return { svg, arco };
}

export interface CodiceAdesso {
    codice: string;
    secondi: number;
    periodo: number;
}

// Where the widget's code comes from: a saved item (which can also be copied natively), or a
// seed being typed in the form.
export interface FonteCodice {
    chiedi: () => Promise<CodiceAdesso | null>;
    copia?: () => void;
}

export function fonteElemento(app: Applicazione, rec: string, elemento: string): FonteCodice {
    return {
        chiedi: () => comando<CodiceAdesso>("codice_totp", { rec, elemento }),
        copia: () => void app.copiaNativa("copia_codice_totp", { rec, elemento }),
    };
}

export function codice2fa(app: Applicazione, fonte: FonteCodice, totp: { cifre: number; chi: string }): HTMLElement {
    const segnaposto = totp.cifre === 8 ? "···· ····" : totp.cifre === 7 ? "··· ····" : "··· ···";
    const testo = crea("span", { class: "codice-2fa-cifre" }, segnaposto);
    const secondi = crea("span", { class: "codice-2fa-secondi" });
    const { svg, arco } = anello();
    // In reserved mode the code too waits for the user's word.
    let visibile = !app.imp.riservata;
    let giri = 0;
    const mostra = visibile
        ? null
        : crea(
              "button",
              {
                  type: "button",
                  class: "bottone",
                  onclick: () => {
                      visibile = true;
                      mostra?.remove();
                      void aggiorna();
                  },
              },
              traduci("Mostra il codice"),
          );
    if (!visibile) testo.textContent = "••• •••";
    const radice = crea(
        "div",
        { class: "codice-2fa", title: totp.chi === "" ? undefined : totp.chi },
        crea("span", { class: "codice-2fa-etichetta" }, traduci("codice 2FA")),
        crea("span", { class: "codice-2fa-riga" }, svg, testo, secondi, mostra),
        fonte.copia === undefined ? null : bottoneIcona("content_copy", traduci("Copia il codice 2FA"), fonte.copia),
    );
    const aggiorna = async (): Promise<void> => {
        try {
            const c = await fonte.chiedi();
            if (c === null) return;
            if (visibile) testo.textContent = raggruppa(c.codice);
            secondi.textContent = traduci("{0} s", c.secondi);
            arco.setAttribute("stroke-dashoffset", String(CIRCONFERENZA * (1 - c.secondi / c.periodo)));
            radice.classList.toggle("scade", c.secondi <= SCADE);
        } catch {
            // The login changed or the Bunch locked: the card is drawn again.
        }
    };
    void aggiorna();
    const timer = window.setInterval(() => {
        giri++;
        if (!radice.isConnected && giri >= 2) {
            window.clearInterval(timer);
            return;
        }
        if (radice.isConnected) void aggiorna();
    }, 1000);
    return radice;
}
