import { invoke } from "./bridge";

// The window stays hidden until the page is ready to be seen; the shell shows
// it on its own after a few seconds if this never runs.
export async function bootstrap(): Promise<void> {
  try {
    await invoke("show_main_window");
  } catch (error) {
    console.warn("[bootstrap] show_main_window failed", error);
  }
}
