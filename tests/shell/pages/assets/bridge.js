// Exercises the injected bridge from a page of the application's own origin.
window.bridgeScenario = async () => {
  const ipc = window.__ZENTROVA_IPC__;
  const out = {};
  const reject = (p) => p.then(() => "resolved", (e) => e);

  out.json = await ipc.invoke("test_echo", { value: { a: [1, 2], s: "é" } });
  const raw = await ipc.invoke("test_raw_echo", new Uint8Array([1, 2, 3]), { headers: { "x-tag": "!" } });
  out.raw = Array.from(new Uint8Array(raw));
  // A raw body arrives whole whatever length the page announces with it:
  // the right one, none, too short, too long, or not a number.
  const big = new Uint8Array(300000).map((_, i) => (i * 7) & 255);
  const echo = async (body, length) => {
    const realFetch = window.fetch;
    window.fetch = (url, init) => {
      if (length === null) delete init.headers["Zentrova-Body-Length"];
      else if (length !== undefined) init.headers["Zentrova-Body-Length"] = length;
      return realFetch(url, init);
    };
    try {
      const back = new Uint8Array(await ipc.invoke("test_raw_echo", body, { headers: { "x-tag": "!" } }));
      const same = back.length === body.length + 1 && back[body.length] === 33 && body.every((b, i) => back[i] === b);
      return [back.length, same];
    } finally {
      window.fetch = realFetch;
    }
  };
  // Larger than a piece: it goes in pieces and comes back whole.
  const huge = new Uint8Array((9 << 20) + 3).map((_, i) => (i * 13) & 255);
  out.rawLengths = [];
  for (const [body, length] of [[new Uint8Array(0), undefined], [big, undefined], [big, null], [big, "1000"],
                                [big, "99999999"], [big, "12x"], [huge, undefined]]) {
    out.rawLengths.push(await echo(body, length));
  }
  out.rawAsJson = await reject(ipc.invoke("test_raw_echo", {}, { headers: { "x-tag": "!" } }));
  out.unknown = await reject(ipc.invoke("no_such_command"));
  out.argError = await reject(ipc.invoke("test_echo", {}));
  out.appError = await reject(ipc.invoke("test_app_error"));
  // A name that decodes to bytes that are not UTF-8 is answered like any unknown name.
  const realFetch = window.fetch;
  window.fetch = (url, init) => realFetch(url.replace("/not_utf8", "/%FF"), init);
  try {
    out.notUtf8 = await reject(ipc.invoke("not_utf8"));
  } finally {
    window.fetch = realFetch;
  }

  // 10,000 records through one channel, checked for completeness and order.
  const count = 10000;
  let next = 0;
  let inOrder = true;
  let ended = null;
  const done = new Promise((resolve) => {
    const id = ipc.transformCallback((m) => {
      if ("end" in m) {
        ended = m.index;
      } else {
        if (m.index !== next || m.message.n !== next) inOrder = false;
        next += 1;
      }
      if (ended !== null && next >= ended) resolve();
    });
    out.channelAnswer = ipc.invoke("test_channel", { count, onEvent: `__CHANNEL__:${id}` });
  });
  out.channelAnswer = await out.channelAnswer;
  await done;
  out.channel = { received: next, end: ended, inOrder };

  // Events: every listener hears "store://changed".
  const heard = [];
  const got = new Promise((resolve) => {
    const handler = (e) => {
      heard.push(e);
      if (heard.length === 2) resolve();
    };
    out.listenIds = Promise.all([
      ipc.invoke("plugin:event|listen", { event: "store://changed", target: { kind: "Any" }, handler: ipc.transformCallback(handler) }),
      ipc.invoke("plugin:event|listen", { event: "store://changed", target: { kind: "Any" }, handler: ipc.transformCallback(handler) }),
    ]);
  });
  out.listenIds = await out.listenIds;
  await ipc.invoke("test_emit", { db: "abc", registry: false });
  await got;
  out.events = heard.map((e) => e.payload);

  // Plugin commands.
  out.hostname = typeof (await ipc.invoke("plugin:os|hostname", {}));
  out.log = await ipc.invoke("plugin:log|log", { level: 3, message: "[webview] hello from the page" });
  out.openMail = await ipc.invoke("plugin:opener|open_url", { url: "mailto:a@example.com" });
  out.openFile = await reject(ipc.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  out.deepLink = await ipc.invoke("plugin:deep-link|get_current", {});
  out.notGranted = await reject(ipc.invoke("plugin:fs|read_file", {}));
  out.visible = await ipc.invoke("plugin:window|is_visible", {});

  // Without the page's key a call is refused, even from our own origin.
  out.keyless = await Promise.race([
    fetch("ipc://localhost/test_echo", { method: "POST", body: "{}", headers: { "Content-Type": "application/json" } }).then(
      (r) => r.status,
      (e) => "blocked: " + e,
    ),
    new Promise((resolve) => setTimeout(() => resolve("hung"), 3000)),
  ]);
  // A frame gets no bridge of its own.
  const frame = document.createElement("iframe");
  frame.src = "about:blank";
  await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
  out.frameBridge = typeof frame.contentWindow.__ZENTROVA_IPC__;
  return out;
};

// Large bodies and the order of calls, with `test_record_call`: each answer
// says where its call came in the order of dispatch.
const recordCall = (tag, body) =>
  window.__ZENTROVA_IPC__.invoke("test_record_call", body, { headers: { "x-tag": tag } });
const largeBody = (kind, mib) =>
  kind === "raw" ? new Uint8Array(mib << 20).map((_, i) => i & 255) : { text: "x".repeat(mib << 20) };

window.sendLarge = async (kind, mib) => recordCall("large", largeBody(kind, mib));
window.makeLarge = (kind, mib) => {
  window.made = largeBody(kind, mib);
  return true;
};
window.sendMade = async () => {
  const body = window.made;
  window.made = null;
  return recordCall("large", body);
};

// A large call sent before three small ones, none awaited before the next is sent.
window.largeThenSmall = async (kind, mib) => {
  const large = largeBody(kind, mib);
  const calls = [recordCall("large", large), recordCall("a", { text: "a" }), recordCall("b", new Uint8Array([1])),
                 recordCall("c", { text: "c" })];
  return (await Promise.all(calls)).map((r) => [r.tag, r.position, r.length]);
};

// Sent and left: the page goes away before it is answered.
window.sendAndLeave = (mib) => {
  window.leftCall = recordCall("stale", largeBody("json", mib)).then(() => "answered", () => "rejected");
  return true;
};

// A large body goes as pieces; one that goes missing or does not add up
// fails its call alone, and the calls after it still run.
window.brokenPieces = async () => {
  const ipc = window.__ZENTROVA_IPC__;
  const reject = (p) => p.then((r) => r.length, (e) => e);
  const realFetch = window.fetch;
  const withPieces = async (alter) => {
    window.fetch = (url, init) => {
      const part = init.headers["Zentrova-Body-Part"];
      if (part !== undefined) {
        const [, index, count] = part.split(" ").map(Number);
        const altered = alter(index, count, init);
        if (altered === null) return Promise.resolve(new Response(null, { status: 204 }));
      }
      return realFetch(url, init);
    };
    try {
      return await reject(ipc.invoke("test_record_call", new Uint8Array(9 << 20), { headers: { "x-tag": "pieces" } }));
    } finally {
      window.fetch = realFetch;
    }
  };
  const out = {};
  out.whole = await withPieces(() => undefined);
  out.missing = await withPieces((index) => (index === 1 ? null : undefined));
  out.shortTotal = await withPieces((index, count, init) => {
    init.headers["Zentrova-Body-Length"] = String(4 << 20);
    return undefined;
  });
  out.afterwards = (await ipc.invoke("test_record_call", { text: "ok" }, { headers: { "x-tag": "after" } })).length;
  return out;
};

// Large raw answers: a patterned body goes out and comes back from
// `test_raw_echo` with its tag; each answer's content type is noted, so that
// a test sees which way the answer crossed.
const answerTypes = [];
const realFetchForAnswers = window.fetch;
let alterAnswer = null;  // (response) => response the bridge script gets instead
window.fetch = async (url, init) => {
  const res = await realFetchForAnswers(url, init);
  answerTypes.push(res.headers.get("Content-Type"));
  return alterAnswer ? alterAnswer(res) : res;
};
const pattern = (mib) => new Uint8Array(mib << 20).map((_, i) => (i * 7 + (i >> 12)) & 255);
const echoLarge = (body) => window.__ZENTROVA_IPC__.invoke("test_raw_echo", body, { headers: { "x-tag": "!" } });
window.largeAnswer = async (mib) => {
  const body = pattern(mib);
  answerTypes.length = 0;
  const answer = new Uint8Array(await echoLarge(body));
  let same = answer.length === body.length + 1 && answer[body.length] === 33;
  for (let i = 0; same && i < body.length; i++) same = answer[i] === body[i];
  return { same, length: answer.length, buffer: answer.buffer.constructor.name, types: answerTypes.filter((t) => t) };
};
const refusal = (p) => p.then(() => "collected", (e) => e);
// The ticket of one answer kept back from the bridge script, which then gets
// `instead` (a JSON answer), so that the answer waits uncollected.
window.keepTicket = async () => {
  let ticket = null;
  alterAnswer = async (res) => {
    ticket = await res.text();
    return new Response(JSON.stringify("kept"), { headers: { "Content-Type": "application/json" } });
  };
  try {
    await echoLarge(new Uint8Array(5 << 20));
  } finally {
    alterAnswer = null;
  }
  return ticket;
};
// Hands the bridge script `ticket` as the answer to a call.
window.collectTicket = (ticket) => {
  alterAnswer = () => new Response(ticket, { headers: { "Content-Type": "application/x-zentrova-shared-answer" } });
  return refusal(echoLarge(new Uint8Array(1))).finally(() => { alterAnswer = null; });
};
// One answer collected by the bridge script, then its ticket handed over again.
window.collectTwice = async () => {
  let ticket = null;
  alterAnswer = async (res) => {
    ticket = await res.text();
    return new Response(ticket, { headers: { "Content-Type": res.headers.get("Content-Type") } });
  };
  let first;
  try {
    first = await refusal(echoLarge(new Uint8Array(5 << 20)));
  } finally {
    alterAnswer = null;
  }
  return { first, second: await window.collectTicket(ticket) };
};

// A call whose body never arrives whole: its pieces go, but not the last,
// which carries the call.
window.sendPartial = () => {
  // The last piece of this call's body, which carries the call, never leaves;
  // the pieces of other calls do.
  const realFetch = window.fetch;
  let body = null;
  window.fetch = (url, init) => {
    const part = init.headers["Zentrova-Body-Part"];
    if (part !== undefined) {
      const [id, index, count] = part.split(" ").map(Number);
      if (body === null) body = id;
      if (id === body && index + 1 === count) {
        window.fetch = realFetch;
        return new Promise(() => {});
      }
    }
    return realFetch(url, init);
  };
  recordCall("partial", new Uint8Array(9 << 20));
  return true;
};
