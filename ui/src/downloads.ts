// Saving a file the page made (a chart's picture, a video) into the user's Downloads folder under a
// free name: as Base64 in the JSON arguments (`save_download`), or, past 1,000,000 bytes, as the raw
// request body with its name percent-encoded in header "x-name" (`save_download_raw`).
import { invoke } from "../api.js";

// Standard Base64 of bytes, with its closing "=" characters.
export function base64(bytes: Uint8Array): string {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

// Up to this size a file travels as Base64 in the JSON arguments; a larger one as the raw body.
export const RAW_FROM = 1_000_000;

// Writes the file into the user's Downloads folder under a free name; resolves with its path.
export function saveToDownloads(name: string, bytes: Uint8Array): Promise<string> {
  if (bytes.length > RAW_FROM) {
    return invoke<string>("save_download_raw", bytes, { headers: { "x-name": encodeURIComponent(name) } });
  }
  return invoke<string>("save_download", { name, dataB64: base64(bytes) });
}

// The bytes of a data: URL (a chart's picture).
export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const binary = atob(url.slice(comma + 1));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
  return out;
}
