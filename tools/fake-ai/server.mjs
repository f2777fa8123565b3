// A stand-in for the AI providers' HTTP APIs, for the unit and end-to-end
// tests: Anthropic Messages, OpenAI Responses and Chat Completions, and
// Gemini, each streamed (SSE) or whole, plus the model lists; the same under
// the cloud backend's "/gateway/..." paths. Tests queue the replies and read
// back every request. Only Node's own modules: nothing to install.
import { createServer } from "node:http";

const SSE_HEADERS = { "content-type": "text/event-stream", "cache-control": "no-cache", connection: "keep-alive" };

/** Which API a request speaks, from its path and query. */
export function apiOf(method, path, query) {
  if (method === "GET" && /\/models\/?$/.test(path)) return path.includes("v1beta") ? "gemini-models" : "models";
  if (path.endsWith("/messages")) return "anthropic";
  if (path.endsWith("/responses")) return "openai-responses";
  if (path.endsWith("/chat/completions")) return "openai-chat";
  if (/:(stream)?[gG]enerateContent$/.test(path) || (path.endsWith("/gateway/gemini") && query.get("op"))) return "gemini";
  return null;
}

const finishWord = {
  anthropic: { stop: "end_turn", tools: "tool_use", length: "max_tokens" },
  chat: { stop: "stop", tools: "tool_calls", length: "length" },
  gemini: { stop: "STOP", tools: "STOP", length: "MAX_TOKENS" },
};

function finishOf(reply) {
  if (reply.finish === "length") return "length";
  return reply.toolCalls?.length ? "tools" : "stop";
}

const usage = { input: 12, output: 7 };

function errorBody(api, status, message) {
  if (api === "anthropic")
    return { type: "error", error: { type: status === 429 ? "rate_limit_error" : "invalid_request_error", message } };
  if (api === "gemini") return { error: { code: status, message, status: status === 429 ? "RESOURCE_EXHAUSTED" : "INVALID_ARGUMENT" } };
  return { error: { message, type: status === 429 ? "rate_limit_exceeded" : "invalid_request_error", param: null, code: null } };
}

const sse = (event, data) => (event ? `event: ${event}\n` : "") + `data: ${JSON.stringify(data)}\n\n`;

function anthropicEvents(reply, model) {
  const out = [
    sse("message_start", {
      type: "message_start",
      message: { id: "msg_fake_1", type: "message", role: "assistant", model, content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: usage.input, output_tokens: 1 } },
    }),
  ];
  let index = 0;
  const block = (start, deltas) => {
    out.push(sse("content_block_start", { type: "content_block_start", index, content_block: start }));
    for (const delta of deltas) out.push(sse("content_block_delta", { type: "content_block_delta", index, delta }));
    out.push(sse("content_block_stop", { type: "content_block_stop", index }));
    index += 1;
  };
  if (reply.reasoning)
    block({ type: "thinking", thinking: "", signature: "" }, [
      { type: "thinking_delta", thinking: reply.reasoning.text },
      { type: "signature_delta", signature: reply.reasoning.signature ?? "sig-fake" },
    ]);
  if (reply.text) block({ type: "text", text: "" }, [{ type: "text_delta", text: reply.text }]);
  for (const call of reply.toolCalls ?? [])
    block({ type: "tool_use", id: call.id, name: call.name, input: {} }, [{ type: "input_json_delta", partial_json: JSON.stringify(call.input ?? {}) }]);
  out.push(
    sse("message_delta", { type: "message_delta", delta: { stop_reason: finishWord.anthropic[finishOf(reply)], stop_sequence: null }, usage: { output_tokens: usage.output } }),
    sse("message_stop", { type: "message_stop" }),
  );
  return out;
}

function anthropicWhole(reply, model) {
  const content = [];
  if (reply.reasoning) content.push({ type: "thinking", thinking: reply.reasoning.text, signature: reply.reasoning.signature ?? "sig-fake" });
  if (reply.text) content.push({ type: "text", text: reply.text });
  for (const call of reply.toolCalls ?? []) content.push({ type: "tool_use", id: call.id, name: call.name, input: call.input ?? {} });
  return {
    id: "msg_fake_1",
    type: "message",
    role: "assistant",
    model,
    content,
    stop_reason: finishWord.anthropic[finishOf(reply)],
    stop_sequence: null,
    usage: { input_tokens: usage.input, output_tokens: usage.output },
  };
}

function responsesOutput(reply) {
  const items = [];
  if (reply.reasoning)
    items.push({ type: "reasoning", id: "rs_fake_1", summary: [{ type: "summary_text", text: reply.reasoning.text }], encrypted_content: reply.reasoning.signature ?? null });
  if (reply.text)
    items.push({ type: "message", id: "msg_fake_1", role: "assistant", status: "completed", content: [{ type: "output_text", text: reply.text, annotations: [] }] });
  (reply.toolCalls ?? []).forEach((call, i) =>
    items.push({ type: "function_call", id: `fc_fake_${i + 1}`, call_id: call.id, name: call.name, arguments: JSON.stringify(call.input ?? {}), status: "completed" }),
  );
  return items;
}

function responsesWhole(reply, model) {
  return {
    id: "resp_fake_1",
    object: "response",
    created_at: 1_700_000_000,
    model,
    status: reply.finish === "length" ? "incomplete" : "completed",
    incomplete_details: reply.finish === "length" ? { reason: "max_output_tokens" } : null,
    output: responsesOutput(reply),
    usage: { input_tokens: usage.input, output_tokens: usage.output, input_tokens_details: { cached_tokens: 0 }, output_tokens_details: { reasoning_tokens: 0 } },
  };
}

function responsesEvents(reply, model) {
  const whole = responsesWhole(reply, model);
  const out = [sse(null, { type: "response.created", response: { ...whole, status: "in_progress", output: [], usage: null, incomplete_details: null } })];
  whole.output.forEach((item, outputIndex) => {
    if (item.type === "reasoning") {
      out.push(sse(null, { type: "response.output_item.added", output_index: outputIndex, item: { ...item, summary: [] } }));
      out.push(sse(null, { type: "response.reasoning_summary_part.added", item_id: item.id, summary_index: 0, part: { type: "summary_text", text: "" } }));
      out.push(sse(null, { type: "response.reasoning_summary_text.delta", item_id: item.id, summary_index: 0, delta: item.summary[0].text }));
    } else if (item.type === "message") {
      out.push(sse(null, { type: "response.output_item.added", output_index: outputIndex, item: { ...item, status: "in_progress", content: [] } }));
      out.push(sse(null, { type: "response.output_text.delta", item_id: item.id, output_index: outputIndex, content_index: 0, delta: item.content[0].text, logprobs: [] }));
    } else {
      out.push(sse(null, { type: "response.output_item.added", output_index: outputIndex, item: { ...item, arguments: "", status: "in_progress" } }));
      out.push(sse(null, { type: "response.function_call_arguments.delta", item_id: item.id, output_index: outputIndex, delta: item.arguments }));
    }
    out.push(sse(null, { type: "response.output_item.done", output_index: outputIndex, item }));
  });
  out.push(sse(null, { type: reply.finish === "length" ? "response.incomplete" : "response.completed", response: whole }));
  return out;
}

function chatWhole(reply, model) {
  const message = { role: "assistant", content: reply.text ?? null };
  if (reply.reasoning) message.reasoning_content = reply.reasoning.text;
  if (reply.toolCalls?.length)
    message.tool_calls = reply.toolCalls.map((call) => ({ id: call.id, type: "function", function: { name: call.name, arguments: JSON.stringify(call.input ?? {}) } }));
  return {
    id: "chatcmpl_fake_1",
    object: "chat.completion",
    created: 1_700_000_000,
    model,
    choices: [{ index: 0, message, finish_reason: finishWord.chat[finishOf(reply)] }],
    usage: { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output },
  };
}

function chatEvents(reply, model) {
  const chunk = (delta, finish = null) => ({ id: "chatcmpl_fake_1", object: "chat.completion.chunk", created: 1_700_000_000, model, choices: [{ index: 0, delta, finish_reason: finish }] });
  const out = [sse(null, chunk({ role: "assistant", content: "" }))];
  if (reply.reasoning) out.push(sse(null, chunk({ reasoning_content: reply.reasoning.text })));
  if (reply.text) out.push(sse(null, chunk({ content: reply.text })));
  (reply.toolCalls ?? []).forEach((call, index) =>
    out.push(sse(null, chunk({ tool_calls: [{ index, id: call.id, type: "function", function: { name: call.name, arguments: JSON.stringify(call.input ?? {}) } }] }))),
  );
  out.push(sse(null, chunk({}, finishWord.chat[finishOf(reply)])));
  out.push(sse(null, { id: "chatcmpl_fake_1", object: "chat.completion.chunk", created: 1_700_000_000, model, choices: [], usage: chatWhole(reply, model).usage }));
  out.push("data: [DONE]\n\n");
  return out;
}

function geminiParts(reply) {
  const parts = [];
  if (reply.reasoning) parts.push({ text: reply.reasoning.text, thought: true, thoughtSignature: reply.reasoning.signature ?? "sig-fake" });
  if (reply.text) parts.push({ text: reply.text });
  for (const call of reply.toolCalls ?? []) parts.push({ functionCall: { name: call.name, args: call.input ?? {} } });
  return parts;
}

function geminiWhole(reply) {
  return {
    candidates: [{ content: { role: "model", parts: geminiParts(reply) }, finishReason: finishWord.gemini[finishOf(reply)], index: 0 }],
    usageMetadata: { promptTokenCount: usage.input, candidatesTokenCount: usage.output, totalTokenCount: usage.input + usage.output },
  };
}

const replyText = (body) => {
  try {
    return JSON.parse(body);
  } catch {
    return body;
  }
};

/**
 * The chat box's follow-up suggestion: its one user message is the last turns
 * written as lines that begin "Analyst: " or "Assistant: ". It is asked after a
 * reply, at a time of the window's choosing, so it must not take a reply a test
 * queued for the conversation.
 */
export function isFollowUpRequest(body) {
  const messages = Array.isArray(body?.messages) ? body.messages : Array.isArray(body?.input) ? body.input : Array.isArray(body?.contents) ? body.contents : [];
  const tools = Array.isArray(body?.tools) && body.tools.length > 0;
  return !tools && /"(text|content)":"Analyst: /.test(JSON.stringify(messages));
}

/**
 * Starts the stand-in on 127.0.0.1 at a free port. `queue` adds replies
 * taken in order (an empty queue answers "ok"); `models` sets the lists.
 * A request `aside(body)` picks (the window's tests pass `isFollowUpRequest`)
 * is answered with an empty text without taking a queued reply, and is
 * recorded with `aside: true`.
 */
export async function startFakeAi(options = {}) {
  const aside = options.aside ?? (() => false);
  const replies = [];
  const requests = [];
  let modelIds = options.models ?? ["fake-model-1", "fake-model-2"];
  let waiters = [];
  let held = [];

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const raw = Buffer.concat(chunks).toString("utf8");
      const body = replyText(raw);
      const api = apiOf(req.method ?? "GET", url.pathname, url.searchParams);
      const record = { method: req.method ?? "GET", path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body, api };
      if (api && api !== "models" && api !== "gemini-models" && aside(body)) record.aside = true;
      requests.push(record);
      const ready = waiters.filter((w) => requests.length >= w.count);
      waiters = waiters.filter((w) => requests.length < w.count);
      ready.forEach((w) => w.resolve());

      // A queued error answers a model list too: that is how a key is refused.
      if ((api === "models" || api === "gemini-models") && replies[0]?.status >= 400) {
        const refusal = replies.shift();
        return json(res, refusal.status, errorBody(api === "models" ? "openai" : "gemini", refusal.status, refusal.error ?? "invalid x-api-key"));
      }
      if (api === "models") return json(res, 200, { data: modelIds.map((id) => ({ id, object: "model", type: "model", display_name: id })) });
      if (api === "gemini-models") return json(res, 200, { models: modelIds.map((id) => ({ name: `models/${id}` })) });
      if (!api) return json(res, 404, { error: { message: `no fake for ${req.method} ${url.pathname}` } });
      const reply = record.aside ? { text: "" } : (replies.shift() ?? { text: "ok" });
      if (reply.status && reply.status >= 400) return json(res, reply.status, errorBody(api, reply.status, reply.error ?? (reply.status === 429 ? "Rate limit exceeded" : "Bad request")));
      const model = (typeof body === "object" && body?.model) || url.searchParams.get("model") || url.pathname.match(/models\/([^:/]+):/)?.[1] || "fake";
      const streaming = api === "gemini" ? url.pathname.includes("streamGenerateContent") || url.searchParams.get("op") === "streamGenerateContent" : body?.stream === true;
      if (!streaming) {
        const whole = { anthropic: anthropicWhole, "openai-responses": responsesWhole, "openai-chat": chatWhole, gemini: geminiWhole }[api];
        return json(res, 200, whole(reply, model));
      }
      res.writeHead(200, SSE_HEADERS);
      const events =
        api === "anthropic" ? anthropicEvents(reply, model)
        : api === "openai-responses" ? responsesEvents(reply, model)
        : api === "openai-chat" ? chatEvents(reply, model)
        : [sse(null, geminiWhole(reply))];
      // A held reply streams its first half and waits for `release()`, so a test can act while a turn streams.
      const cut = reply.hold ? Math.ceil(events.length / 2) : events.length;
      for (const event of events.slice(0, cut)) res.write(event);
      if (cut === events.length) return void res.end();
      held.push(() => {
        if (res.destroyed) return;
        for (const event of events.slice(cut)) res.write(event);
        res.end();
      });
    });
  });

  function json(res, status, value) {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(value));
  }

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    queue(...more) {
      replies.push(...more);
    },
    /** Finishes the replies queued with `hold: true` that are streaming now. */
    release() {
      const now = held;
      held = [];
      now.forEach((finish) => finish());
    },
    models(ids) {
      modelIds = ids;
    },
    /** Resolves once `count` requests have arrived in all. */
    waitForRequests(count) {
      if (requests.length >= count) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ count, resolve }));
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
