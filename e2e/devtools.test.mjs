// The DevTools port hands the page, and all it may do, to every local account: only test mode
// opens it, and only on 127.0.0.1.

import assert from "node:assert/strict";
import { connect } from "node:net";
import { describe, test } from "node:test";
import { Programma, portaLibera } from "./programma.mjs";

const pausa = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether anything accepts a connection on 127.0.0.1:porta.
function accetta(porta) {
    return new Promise((risolvi) => {
        const s = connect({ host: "127.0.0.1", port: porta });
        s.on("connect", () => {
            s.destroy();
            risolvi(true);
        });
        s.on("error", () => risolvi(false));
    });
}

// Every spelling Chromium or Qt reads: one dash or two, "=" or a separate word, and Qt's own
// variable with and without an address.
const spellings = (porta) => [
    { QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-port=${porta}` },
    { QTWEBENGINE_CHROMIUM_FLAGS: `-remote-debugging-port=${porta}` },
    { QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-port ${porta}` },
    { QTWEBENGINE_CHROMIUM_FLAGS: `-remote-debugging-port ${porta}` },
    {
        QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-address=0.0.0.0 -remote-debugging-port=${porta}`,
    },
    { QTWEBENGINE_REMOTE_DEBUGGING: String(porta) },
    { QTWEBENGINE_REMOTE_DEBUGGING: `0.0.0.0:${porta}` },
    // Not test mode: not a port number.
    { TOVRIN_TEST_DEVTOOLS: "", QTWEBENGINE_CHROMIUM_FLAGS: `-remote-debugging-port=${porta}` },
];

describe("DevTools port", () => {
    for (const ambiente of spellings("PORTA")) {
        const nome = Object.entries(ambiente)
            .map(([k, v]) => `${k}=${JSON.stringify(v)}`)
            .join(" ");
        test(`outside test mode, ${nome}: no port at all`, async () => {
            const porta = await portaLibera();
            const proprio = Object.fromEntries(
                Object.entries(ambiente).map(([k, v]) => [k, v.replace("PORTA", String(porta))]),
            );
            const p = await Programma.avvia([], { ambiente: proprio, prova: false });
            try {
                await p.attendiRenderer();
                // Chromium opens the port as the browser starts, before the renderer; a little
                // more for a slow machine.
                await pausa(1500);
                assert.equal(p.finito, false, `il programma è uscito: ${p.stderr}`);
                assert.deepEqual(p.porteInAscolto(), []);
                assert.equal(await accetta(porta), false);
                assert.doesNotMatch(p.stderr, /DevTools listening|modalità di prova/);
            } finally {
                await p.chiudi();
            }
        });
    }

    test("test mode: only its own port, on 127.0.0.1, and it says so", async () => {
        const altra = await portaLibera();
        const p = await Programma.avvia([], {
            ambiente: {
                QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-address=0.0.0.0 -remote-debugging-port=${altra}`,
            },
        });
        try {
            await p.collega();
            assert.deepEqual(p.porteInAscolto(), [`127.0.0.1:${p.porta}`]);
            assert.equal(await accetta(altra), false);
            assert.match(p.stderr, new RegExp(`modalità di prova.*127\\.0\\.0\\.1:${p.porta}`));
        } finally {
            await p.chiudi();
        }
    });
});
