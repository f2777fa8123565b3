// The fixed texts the conversation panel shows while attaching and sending.

/** "a", "a and b", "a, b and 3 more". */
export function nameList(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names[0]}, ${names[1]} and ${names.length - 2} more`;
}

const be = (names: readonly string[]) => (names.length === 1 ? "is" : "are");
const files = (n: number) => (n === 1 ? "1 file was" : `${n} files were`);

export const ATTACH = {
  unreadable: (names: readonly string[]) => `${nameList(names)} cannot be read by the selected model.`,
  tooLarge: (names: readonly string[], mb: number) => `${nameList(names)} ${be(names)} over the ${mb} MB limit.`,
  tooMany: (left: number, limit: number) => `${files(left)} not added. You can attach up to ${limit} files.`,
  perMessage: (left: number) => `${files(left)} not added. Attachments are limited to 1 GB per message.`,
  unpacked: (left: number) => `${files(left)} not added. Archives are limited to 100 MB unpacked.`,
  opening: (name: string) => `Opening ${name}…`,
  unopenable: (names: readonly string[]) => `${nameList(names)} could not be opened.`,
  empty: (names: readonly string[]) => `${nameList(names)} ${names.length === 1 ? "contains" : "contain"} no files.`,
} as const;

export const SEND = {
  loadingModels: "Still loading model settings. Try again in a moment.",
  cloudStored: "This chat or its database is stored in the cloud. Set the default storage location to Cloud to chat in it.",
  notSent: "Could not send the message.",
  noDatabase: "Could not create a database for this chat.",
  notUploaded: (n: number) =>
    n === 1 ? "1 file could not be uploaded. Retry or remove it, then send again." : `${n} files could not be uploaded. Retry or remove them, then send again.`,
  notConverted: (name: string) => `Could not convert ${name}.`,
  tooLong: "These documents are too long to send together. Remove some and try again.",
  uploadFailed: "Could not upload the attachments.",
  deviceLocal: "This database is stored here, so this chat cannot run on another computer. Pick a model that runs here.",
  queuedFailed: "Could not send the queued messages.",
  truncated: "[Truncated: the document continues beyond this point.]",
} as const;

export const SKETCH_NAME = "sketch.png";
