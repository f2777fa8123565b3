// A local database's whole life driven from the page through the bridge, with
// every "store://changed" event the page hears along the way.
window.storeScenario = async () => {
  const ipc = window.__ZENTROVA_IPC__;
  const out = {};
  const reject = (p) => p.then(() => "resolved", (e) => e);

  const events = [];
  const waiters = [];
  const heard = (n) => new Promise((resolve) => {
    waiters.push({ n, resolve });
    settle();
  });
  const settle = () => {
    for (const w of waiters.splice(0)) {
      if (events.length >= w.n) w.resolve();
      else waiters.push(w);
    }
  };
  await ipc.invoke("plugin:event|listen", {
    event: "store://changed",
    target: { kind: "Any" },
    handler: ipc.transformCallback((e) => {
      events.push(e.payload);
      settle();
    }),
  });

  const entry = await ipc.invoke("local_db_create", { name: "Prior art", org: "o" });
  out.entry = entry;
  await heard(1);
  out.createdEvents = events.slice();
  const db = entry.id;

  out.database = await ipc.invoke("local_query", { db, name: "database_get", params: {} });
  out.pages = await ipc.invoke("local_query", { db, name: "pages_by_db", params: null });
  out.unknownQuery = await reject(ipc.invoke("local_query", { db, name: "no_such_query", params: {} }));
  out.renamed = await ipc.invoke("local_mutate", { db, fnName: "databases:rename", args: { name: "Renamed" } });
  out.afterRename = await ipc.invoke("local_query", { db, name: "database_get", params: {} });
  out.unknownMutation = await reject(ipc.invoke("local_mutate", { db, fnName: "no:such", args: {} }));

  out.trashed = await ipc.invoke("local_db_trash", { id: db });
  out.trashedAgain = await ipc.invoke("local_db_trash", { id: db });
  out.restored = await ipc.invoke("local_db_restore", { id: db });
  out.listAfterRestore = await ipc.invoke("local_db_list", {});
  const retrashed = await ipc.invoke("local_db_trash", { id: db });
  out.wrongFence = await ipc.invoke("local_db_purge", { id: db, fence: retrashed.deletedAt + 1 });
  out.listAfterWrongFence = (await ipc.invoke("local_db_list", {})).map((e) => e.id);
  window.storeRest = () => purgeAndAfter(ipc, db, retrashed.deletedAt, events, reject);
  return out;
};

// The rest, once the test has looked at the files the database still owns.
const purgeAndAfter = async (ipc, db, fence, events, reject) => {
  const out = {};
  out.purged = await ipc.invoke("local_db_purge", { id: db, fence });
  out.listAfterPurge = await ipc.invoke("local_db_list", {});
  out.queryAfterPurge = await reject(ipc.invoke("local_query", { db, name: "database_get", params: {} }));
  out.registryId = await reject(ipc.invoke("local_db_trash", { id: "registry" }));
  out.events = events;
  return out;
};
