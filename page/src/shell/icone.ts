// Icons drawn from a fixed table of outlines, and icon-only buttons.

import { crea, type Attributi } from "./crea";
import { ICONE } from "./icone-tabella";

const SVG = "http://www.w3.org/2000/svg";

// An unknown name draws "help", so a typo shows up as a question mark rather than a gap.
export function iconaSvg(nome: string, classe?: string): SVGSVGElement {
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 -960 960 960");
    svg.setAttribute("class", classe === undefined ? "icona" : `icona ${classe}`);
    svg.setAttribute("aria-hidden", "true");
    svg.setAttribute("focusable", "false");
    const tracciato = document.createElementNS(SVG, "path");
    tracciato.setAttribute("d", ICONE[nome] ?? ICONE["help"] ?? "");
    svg.appendChild(tracciato);
    return svg;
}

// The label is both the accessible name and the tooltip. A class among the extra attributes is
// added to bottone-icona, not put in its place.
export function bottoneIcona(
    icona: string,
    etichetta: string,
    fai: (evento: MouseEvent) => void,
    extra: Attributi = {},
): HTMLButtonElement {
    const classe = typeof extra["class"] === "string" ? ` ${extra["class"]}` : "";
    return crea(
        "button",
        {
            type: "button",
            title: etichetta,
            "aria-label": etichetta,
            onclick: fai,
            ...extra,
            class: `bottone-icona${classe}`,
        },
        iconaSvg(icona),
    );
}
