// The pop-up menu: one at a time, placed beside its anchor, driven by the keyboard as well.

import { crea } from "./crea";
import { iconaSvg } from "./icone";

export interface VoceMenu {
    icona: string;
    testo: string;
    fai: () => void | Promise<void>;
    // A rule before this item.
    separatore?: boolean;
    pericolo?: boolean;
}

export interface RiquadroAncora {
    top: number;
    bottom: number;
    right: number;
}

export interface Misure {
    larghezza: number;
    altezza: number;
}

// Below the anchor when it fits with 8 px to spare, else above it; 4 px from it either way. The
// right edges meet, kept 8 px inside the window on both sides.
export function posizioneMenu(
    ancora: RiquadroAncora,
    menu: Misure,
    finestra: Misure,
): { sinistra: number; alto: number } {
    const sotto = ancora.bottom + menu.altezza + 8 <= finestra.altezza;
    const alto = sotto ? ancora.bottom + 4 : ancora.top - 4 - menu.altezza;
    const sinistra = Math.min(ancora.right, finestra.larghezza - 8) - menu.larghezza;
    // Taller or wider than the room there is: keep its start on screen, it scrolls inside.
    return { sinistra: Math.max(8, sinistra), alto: Math.max(8, alto) };
}

interface Aperto {
    menu: HTMLElement;
    chiudi: (fuocoAllAncora: boolean) => void;
}

let aperto: Aperto | null = null;
// The press that closed a menu on its own anchor must not open it again with the click after.
let ancoraSoppressa: Element | null = null;

export function menuAperto(): boolean {
    return aperto !== null;
}

export function chiudiMenu(): void {
    aperto?.chiudi(false);
}

export function apriMenu(ancora: HTMLElement, voci: readonly VoceMenu[]): void {
    if (ancoraSoppressa === ancora) {
        ancoraSoppressa = null;
        return;
    }
    aperto?.chiudi(false);

    const elementi: HTMLButtonElement[] = [];
    const scegli = (voce: VoceMenu): void => {
        chiudi(true);
        void voce.fai();
    };
    const menu = crea(
        "div",
        {
            class: "menu",
            role: "menu",
            "aria-label": ancora.getAttribute("aria-label"),
            style: { visibility: "hidden" },
        },
        voci.map((voce) => {
            const elemento = crea(
                "button",
                {
                    type: "button",
                    role: "menuitem",
                    tabindex: "-1",
                    class: voce.pericolo === true ? "menu-voce pericolo" : "menu-voce",
                    onclick: () => scegli(voce),
                    onpointermove: () => {
                        if (document.activeElement !== elemento)
                            elemento.focus({ preventScroll: true });
                    },
                },
                iconaSvg(voce.icona),
                crea("span", { class: "menu-testo" }, voce.testo),
            );
            elementi.push(elemento);
            return [
                voce.separatore === true
                    ? crea("div", { role: "separator", class: "menu-separatore" })
                    : null,
                elemento,
            ];
        }),
    );

    // By one item, round the ends; or to the first or last.
    const sposta = (passo: number | "primo" | "ultimo"): void => {
        const n = elementi.length;
        const ora = elementi.indexOf(document.activeElement as HTMLButtonElement);
        let dove = passo === "primo" ? 0 : n - 1;
        if (typeof passo === "number") dove = ora < 0 && passo < 0 ? n - 1 : (ora + passo + n) % n;
        elementi[dove]?.focus();
    };
    menu.addEventListener("keydown", (e) => {
        const azioni: Record<string, () => void> = {
            ArrowDown: () => sposta(1),
            ArrowUp: () => sposta(-1),
            Home: () => sposta("primo"),
            End: () => sposta("ultimo"),
            Escape: () => chiudi(true),
        };
        const azione = azioni[e.key];
        if (azione !== undefined) {
            e.preventDefault();
            e.stopPropagation();
            azione();
        } else if (e.key === "Tab") {
            // Focus goes back to the anchor first, so Tab moves on from there.
            chiudi(true);
        }
    });

    const pressione = (e: PointerEvent): void => {
        const dove = e.target as Node;
        if (menu.contains(dove)) return;
        if (ancora.contains(dove)) {
            ancoraSoppressa = ancora;
            // Cleared once that click (or any later one, if it never comes) has been handled.
            window.addEventListener("click", () => setTimeout(() => (ancoraSoppressa = null)), {
                capture: true,
                once: true,
            });
        }
        chiudi(true);
    };
    const scorrimento = (e: Event): void => {
        if (!menu.contains(e.target as Node)) chiudi(false);
    };
    const ridimensionamento = (): void => chiudi(false);

    let chiuso = false;
    const chiudi = (fuocoAllAncora: boolean): void => {
        if (chiuso) return;
        chiuso = true;
        if (aperto?.menu === menu) aperto = null;
        document.removeEventListener("pointerdown", pressione, true);
        document.removeEventListener("scroll", scorrimento, true);
        window.removeEventListener("resize", ridimensionamento);
        ancora.setAttribute("aria-expanded", "false");
        menu.remove();
        if (fuocoAllAncora && ancora.isConnected) ancora.focus({ preventScroll: true });
    };

    // Inside an open modal dialog, or it would be inert behind it.
    (ancora.closest("dialog") ?? document.body).appendChild(menu);
    const r = menu.getBoundingClientRect();
    const finestra = document.documentElement;
    const { sinistra, alto } = posizioneMenu(
        ancora.getBoundingClientRect(),
        { larghezza: r.width, altezza: r.height },
        { larghezza: finestra.clientWidth, altezza: finestra.clientHeight },
    );
    menu.style.left = `${sinistra}px`;
    menu.style.top = `${alto}px`;
    menu.style.removeProperty("visibility");

    ancora.setAttribute("aria-haspopup", "menu");
    ancora.setAttribute("aria-expanded", "true");
    document.addEventListener("pointerdown", pressione, true);
    document.addEventListener("scroll", scorrimento, true);
    window.addEventListener("resize", ridimensionamento);
    aperto = { menu, chiudi };
    elementi[0]?.focus();
}
