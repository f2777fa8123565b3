import { MAX_ASSETS, MIN_ASSET_BYTES, type Asset, type AssetType } from "./types";

/** The image type the bytes show; a producer's declared type is not trusted. */
export function imageType(b: Uint8Array): AssetType | null {
  if (b.length >= 8 && b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return "image/png";
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return "image/jpeg";
  if (b.length >= 6 && b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x38) return "image/gif";
  if (b.length >= 12 && b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 && b[8] === 0x57 && b[9] === 0x45 && b[10] === 0x42 && b[11] === 0x50) return "image/webp";
  return null;
}

/** Collects the document's images worth keeping: the four web types, not tiny, at most MAX_ASSETS. */
export class AssetSink {
  readonly assets: Asset[] = [];
  constructor(readonly enabled: boolean) {}

  get full(): boolean {
    return !this.enabled || this.assets.length >= MAX_ASSETS;
  }

  add(data: Uint8Array): void {
    if (this.full || data.length < MIN_ASSET_BYTES) return;
    const mediaType = imageType(data);
    if (mediaType) this.assets.push({ mediaType, data });
  }
}
