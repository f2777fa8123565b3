import type { WorkerScope } from "../graph/workerScope";
import { serveOffice } from "./officeWorker";

serveOffice(self as unknown as WorkerScope);
