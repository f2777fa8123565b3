import { TitleBar } from "../titlebar/TitleBar";

export function StartupFailureScreen({ error }: { error: unknown }) {
  const text = error instanceof Error ? error.message : String(error);
  return (
    <div data-backdrop style={{ height: "100vh", display: "flex", flexDirection: "column" }}>
      <TitleBar hasRouter={false} />
      <main role="alert" style={{ padding: 24 }}>
        <h1 style={{ fontWeight: 500 }}>Zentrova failed to start</h1>
        <p>{text}</p>
      </main>
    </div>
  );
}
