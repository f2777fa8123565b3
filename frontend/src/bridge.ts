// The front end's only road to the back end. The shell injects its transport
// as window.__ZENTROVA_IPC__ into the application's own top frame.
export interface IpcTransport {
  invoke(command: string, args?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __ZENTROVA_IPC__?: IpcTransport;
  }
}

export async function invoke<T = unknown>(command: string, args?: unknown): Promise<T> {
  const transport = window.__ZENTROVA_IPC__;
  if (!transport) throw new Error("the desktop bridge is not available");
  return (await transport.invoke(command, args)) as T;
}
