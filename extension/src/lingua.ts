// The extension's texts come from the program's catalogue, through the page's own lookup.

import { impostaLingua, type Lingua } from "../../page/src/messaggi";
import { api } from "./api";

export { traduci } from "../../page/src/messaggi";

// Italian for any Italian locale ("it", "it-CH"), English for everything else.
export function linguaDa(etichetta: string | undefined): Lingua {
    return /^it(?:[-_]|$)/i.test(etichetta ?? "") ? "it" : "en";
}

// The browser's interface language, or the navigator's where the API is missing.
export function scegliLingua(): void {
    let etichetta: string | undefined;
    try {
        etichetta = api().i18n.getUILanguage();
    } catch {
        etichetta = globalThis.navigator?.language;
    }
    impostaLingua(linguaDa(etichetta || globalThis.navigator?.language));
}
