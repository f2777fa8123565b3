// Storing a drawing: its scene as a JSON file and its PNG preview, both files of the database, uploaded
// the way a note's media are.
import { documentCanvas, type CanvasFactory } from "../import/render";
import { uploadHook, type UploadHook } from "../import/upload";
import { scenePng } from "./render";
import { sceneBytes, type Scene } from "./scene";

export const SAVE_FAILED = "Couldn't save the drawing. Check your connection and retry.";

export interface SavedDrawing {
  /** The scene file's key. */
  scene: string;
  /** The PNG preview's key. */
  preview: string;
  width: number;
}

export interface SaveOptions {
  upload?: UploadHook;
  createCanvas?: CanvasFactory;
}

/** Uploads the scene and its preview; throws when either could not be made or stored. */
export async function saveDrawing(database: string, scene: Scene, title: string, options: SaveOptions = {}): Promise<SavedDrawing> {
  const upload = options.upload ?? uploadHook();
  // The preview is drawn before anything is stored, so a failure leaves no half of a drawing behind.
  const png = await scenePng(scene, options.createCanvas ?? documentCanvas);
  const name = title.trim() || "Drawing";
  const stored = await upload(database, { name: `${name}.json`, type: "application/json", bytes: sceneBytes(scene) });
  const picture = await upload(database, { name: `${name}.png`, type: "image/png", bytes: png });
  return { scene: stored.key, preview: picture.key, width: scene.width };
}
