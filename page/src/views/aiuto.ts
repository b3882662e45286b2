// The help route. The manual's chapters join it; until then it carries the keyboard shortcuts.

import { traduci } from "../messaggi";
import { crea } from "../shell/crea";
import { tabellaScorciatoie } from "../shell/tasti";

export function vistaAiuto(): HTMLElement[] {
    return [
        crea("h1", { class: "titolo-vista" }, traduci("Aiuto")),
        crea(
            "section",
            { class: "aiuto" },
            crea("h2", { id: "m-scorciatoie" }, traduci("Scorciatoie da tastiera")),
            tabellaScorciatoie(),
        ),
    ];
}
