// Bytes cross the channel as unpadded base64url text, both ways.

export function aBase64Url(byte: Uint8Array): string {
    let binario = "";
    for (const b of byte) binario += String.fromCharCode(b);
    return btoa(binario).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function daBase64Url(testo: string): ArrayBuffer {
    const base64 = testo.replace(/-/g, "+").replace(/_/g, "/");
    const binario = atob(base64 + "=".repeat((4 - (base64.length % 4)) % 4));
    const byte = new Uint8Array(binario.length);
    for (let i = 0; i < binario.length; i++) byte[i] = binario.charCodeAt(i);
    return byte.buffer;
}
