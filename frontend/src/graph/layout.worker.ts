import { serveLayout } from "./layoutWorker";

serveLayout(self as unknown as import("./workerScope").WorkerScope);
