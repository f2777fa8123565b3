import type { WorkerScope } from "../../graph/workerScope";
import { serveSandbox } from "./guest";

serveSandbox(self as unknown as WorkerScope);
