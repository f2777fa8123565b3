export function App() {
  return (
    <main style={{ color: "#e6e6e6", fontFamily: "sans-serif", padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Zentrova</h1>
    </main>
  );
}
