import type { WorkerScope } from "../graph/workerScope";
import { serveTiffDecoder } from "./tiffDecoderWorker";

serveTiffDecoder(self as unknown as WorkerScope);
