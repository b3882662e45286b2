// The strength of a new password as it is typed: the native rule's verdict, in five steps on a
// bar and in one line of text. Only the answer to the last keystroke counts.

import { comando } from "../host";
import { traduci } from "../messaggi";
import { crea } from "../shell/crea";

interface Robustezza {
    bit: number;
    forte: boolean;
    livello: number;
    consigli: string[];
}

export function barraRobustezza(): HTMLElement {
    return crea(
        "div",
        { class: "barra-robustezza", "aria-hidden": "true" },
        [0, 1, 2, 3, 4].map(() => crea("span")),
    );
}

// Measures the field now and after every change; `esito` hears whether it is strong enough,
// the line to show and the estimated bits (0 for an empty field).
export function seguiRobustezza(
    campo: HTMLInputElement,
    barra: HTMLElement,
    esito: (forte: boolean, riga: string, bit: number) => void,
): void {
    let domanda = 0;
    const misura = async (): Promise<void> => {
        const questa = ++domanda;
        const testo = campo.value;
        if (testo === "") {
            barra.dataset["livello"] = "";
            esito(
                false,
                traduci("Almeno 12 caratteri. Una frase lunga e insolita è facile da ricordare e difficile da indovinare."),
                0,
            );
            return;
        }
        const r = await comando<Robustezza>("robustezza_password", { password: testo });
        if (questa !== domanda) return;
        barra.dataset["livello"] = String(r.livello);
        esito(
            r.forte,
            r.forte
                ? traduci("Robusta ({0} bit stimati).", r.bit)
                : traduci("Ancora debole ({0} bit): {1}", r.bit, r.consigli.join(" ")),
            r.bit,
        );
    };
    void misura();
    campo.addEventListener("input", () => void misura());
}
