import assert from "node:assert/strict";
import { test } from "node:test";

import { posizioneMenu, type RiquadroAncora } from "../src/shell/menu";

test("posizioneMenu", () => {
    const finestra = { larghezza: 800, altezza: 600 };
    const menu = { larghezza: 200, altezza: 150 };
    const casi: Array<[string, RiquadroAncora, [number, number]]> = [
        ["sotto, bordi destri allineati", { top: 100, bottom: 140, right: 500 }, [300, 144]],
        // 442 + 150 + 8 = 600: just fits below.
        ["sotto, al limite", { top: 402, bottom: 442, right: 500 }, [300, 446]],
        ["sopra, un pixel oltre", { top: 403, bottom: 443, right: 500 }, [300, 249]],
        ["8 px dentro a destra", { top: 100, bottom: 140, right: 795 }, [592, 144]],
        ["8 px dentro a sinistra", { top: 100, bottom: 140, right: 100 }, [8, 144]],
        ["né sotto né sopra: resta visibile", { top: 60, bottom: 500, right: 500 }, [300, 8]],
    ];
    for (const [nome, ancora, [sinistra, alto]] of casi)
        assert.deepEqual(posizioneMenu(ancora, menu, finestra), { sinistra, alto }, nome);
});
