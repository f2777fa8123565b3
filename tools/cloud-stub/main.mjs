// Runs the stub with its made-up patent corpus until it is told to stop; prints "listening <port>" once ready.
import { startCloudStub } from "./stub.mjs";

const port = Number(process.argv.find((a) => a.startsWith("--port="))?.slice(7) ?? 0);
const stub = await startCloudStub({ port, corpus: true });
console.log(`listening ${stub.port}`);
const stop = () => stub.close().then(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
