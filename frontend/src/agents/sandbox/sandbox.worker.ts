import type { WorkerScope } from "../../graph/workerScope";
import { runRound } from "../workflows/round";
import { serveSandbox } from "./guest";

serveSandbox(self as unknown as WorkerScope, { round: runRound });
