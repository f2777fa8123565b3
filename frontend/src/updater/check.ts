import { invoke } from "../bridge";

/**
 * Asks the back end for an update. Its answer is the version text of a
 * release that is downloaded and verified (or already installed), or null
 * when there is none: any answer other than null means an update is ready.
 */
export async function checkForUpdate(): Promise<boolean> {
  const answer = await invoke("check_for_update");
  return answer !== null;
}
