import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";
import { inflateSync } from "node:zlib";

// Run from the repository's root (scripts/test-estensione.sh). The build's script is loaded
// as it is, not bundled, so that it is the file the build runs.
const script = pathToFileURL(resolve("extension/manifesti.mjs")).href;
const { ID_FIREFOX, icona, idEstensione, lingue, manifesto, versione } = await import(script);
const modello = JSON.parse(readFileSync("extension/manifest.json", "utf8"));

test("the fixed id is the one the key in the manifest gives", () => {
    assert.equal(idEstensione(modello.key), readFileSync("extension/ID", "utf8").trim());
});

test("each browser's manifest", () => {
    const chromium = manifesto(modello, "chromium", "1.2.3");
    const firefox = manifesto(modello, "firefox", "1.2.3");
    for (const m of [chromium, firefox]) {
        assert.equal(m.manifest_version, 3);
        assert.equal(m.version, "1.2.3");
        assert.deepEqual(m.permissions, ["nativeMessaging", "storage", "activeTab", "scripting"]);
        assert.deepEqual(m.content_scripts[0].all_frames, false);
        assert.equal(m.action.default_popup, "popup.html");
    }
    assert.equal(chromium.key, modello.key);
    assert.deepEqual(chromium.background, { service_worker: "background.js" });
    assert.equal(firefox.key, undefined, "Firefox rejects Chromium's key");
    assert.equal(firefox.minimum_chrome_version, undefined);
    assert.deepEqual(firefox.background, { scripts: ["background.js"] });
    assert.deepEqual(firefox.browser_specific_settings, { gecko: { id: ID_FIREFOX, strict_min_version: "115.0" } });
    assert.equal(ID_FIREFOX, "estensione@tovrin.app");
    assert.throws(() => manifesto(modello, "safari", "1"));
});

test("the version comes from the project", () => {
    assert.equal(versione("project(tovrin VERSION 0.1.1 LANGUAGES C CXX)"), "0.1.1");
    assert.match(versione(readFileSync("CMakeLists.txt", "utf8")), /^\d+(\.\d+){0,3}$/);
    assert.throws(() => versione("project(tovrin LANGUAGES CXX)"));
});

test("the description in both languages, the build stopping when a row is missing", () => {
    const catalogo = JSON.parse(readFileSync("assets/catalogo.json", "utf8"));
    const l = lingue(catalogo);
    assert.notEqual(l.en.descrizione.message, l.it.descrizione.message);
    assert.throws(() => lingue({}));
});

test("the icon is a PNG of the size asked, opaque in the middle and clear in the corner", () => {
    for (const lato of [16, 128]) {
        const png: Buffer = icona(lato);
        assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
        assert.equal(png.readUInt32BE(16), lato);
        assert.equal(png.readUInt32BE(20), lato);
        const idat = png.indexOf("IDAT");
        const righe = inflateSync(png.subarray(idat + 4, idat + 4 + png.readUInt32BE(idat - 4)));
        const alfa = (x: number, y: number): number => righe[y * (lato * 4 + 1) + 1 + x * 4 + 3]!;
        assert.equal(righe.length, lato * (lato * 4 + 1));
        assert.equal(alfa(0, 0), 0);
        assert.equal(alfa(lato >> 1, lato - 3), 255);
    }
});
