// A banner inside a card or a pane: its icon, a text and the buttons that act on it.

import { crea } from "./crea";
import { iconaSvg } from "./icone";

export type TonoStriscia = "avviso" | "info" | "pericolo";

export function striscia(testo: string, tono: TonoStriscia, ...azioni: HTMLElement[]): HTMLElement {
    return crea(
        "div",
        { class: `striscia ${tono}`, role: "note" },
        iconaSvg(tono === "info" ? "info" : "warning", "striscia-icona"),
        crea(
            "div",
            { class: "striscia-corpo" },
            crea("p", null, testo),
            azioni.length > 0 ? crea("div", { class: "striscia-azioni" }, azioni) : null,
        ),
    );
}
