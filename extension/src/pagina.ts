// The page's inputs as the choices in campi.ts see them. Runs in the page, top frame only.

import type { Campo } from "./campi";

function visibile(el: HTMLElement): boolean {
    const riquadro = el.getBoundingClientRect();
    if (el.getClientRects().length === 0 || riquadro.width < 2 || riquadro.height < 2) return false;
    // Pushed out of the page: a trap for robots, not a field for people.
    if (riquadro.right < 0 || riquadro.bottom < 0) return false;
    const stile = getComputedStyle(el);
    return stile.visibility !== "hidden" && stile.visibility !== "collapse";
}

// Every input of `radice` in document order, with its description; values only when asked.
export function campiDi(radice: ParentNode, conValori: boolean): { elementi: HTMLInputElement[]; campi: Campo[] } {
    const elementi = Array.from(radice.querySelectorAll("input"));
    const moduli = new Map<HTMLFormElement, number>();
    const campi = elementi.map((el): Campo => {
        let modulo = -1;
        if (el.form !== null) {
            modulo = moduli.get(el.form) ?? moduli.size;
            moduli.set(el.form, modulo);
        }
        return {
            tipo: el.type,
            visibile: el.type !== "hidden" && visibile(el),
            modificabile: !el.disabled && !el.readOnly,
            modulo,
            autocompletamento: (el.getAttribute("autocomplete") ?? "").trim().toLowerCase(),
            valore: conValori ? el.value : "",
        };
    });
    return { elementi, campi };
}
