import { serveTopology } from "./topologyWorker";

serveTopology(self as unknown as import("./workerScope").WorkerScope);
