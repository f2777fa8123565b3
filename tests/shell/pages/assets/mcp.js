// Serves two tools over the MCP endpoint as the front end does: "search"
// answers with a text built from its arguments, "lookup" with structured
// content, and "fail" with an error. Every record the channel brought is kept.
window.mcpRecords = [];
window.mcpStart = async () => {
  const ipc = window.__ZENTROVA_IPC__;
  const onCall = ipc.transformCallback((m) => {
    if ("end" in m) return;
    const record = m.message;
    window.mcpRecords.push(record);
    if (record.kind !== "call") return;
    if (record.name === "search") {
      ipc.invoke("mcp_resolve", { id: record.id, value: `found ${record.arguments.q}` });
    } else if (record.name === "lookup") {
      ipc.invoke("mcp_resolve", {
        id: record.id,
        content: [{ type: "text", text: "one hit" }],
        structured: { hits: [record.arguments.q] },
      });
    } else {
      ipc.invoke("mcp_resolve", { id: record.id, error: "that failed" });
    }
  });
  return ipc.invoke("mcp_start", {
    tools: [
      { name: "search", description: "Searches", inputSchema: { type: "object" } },
      { name: "lookup" },
      { name: "fail" },
    ],
    instructions: "Be brief.",
    onCall: `__CHANNEL__:${onCall}`,
  });
};
