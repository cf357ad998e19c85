// The agent-protocol SDK's own client, driven by a test over stdin/stdout.
//
// Usage: node agent_client.mjs <server program> <data folder> [server args...]
// It starts the server as an agent client does (the SDK's stdio transport,
// KIVO_TOOLS_DATA_DIR set to the data folder), then reads one JSON command a
// line and answers each with one JSON line carrying the command's id:
//   {"id": 1, "op": "list"}                            -> {"id": 1, "result": {...}}
//   {"id": 2, "op": "call", "name": "...", "arguments": {...}, "timeoutMs": 60000}
//   {"id": 3, "op": "close"}                           -> {"id": 3, "result": {}}
// Failures answer {"id": n, "error": "<message>"}. Commands run at once, so
// several calls may be under way together. The first line is
// {"id": 0, "result": {"pid", "server", "instructions"}} once connected.
// The end of stdin closes the client (which ends the server) and exits.
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, dataFolder, ...serverArgs] = process.argv.slice(2);

function send(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

const transport = new StdioClientTransport({
  command: program,
  args: serverArgs,
  env: { KIVO_TOOLS_DATA_DIR: dataFolder },
  stderr: "inherit",
});
const client = new Client({ name: "kivo-tests", version: "1.0.0" });

let closed = false;
async function close() {
  if (closed) return;
  closed = true;
  await client.close();
}

try {
  await client.connect(transport);
} catch (error) {
  send({ id: 0, error: String(error?.message ?? error) });
  process.exit(1);
}
send({
  id: 0,
  result: { pid: transport.pid, server: client.getServerVersion(), instructions: client.getInstructions() },
});

async function run(command) {
  switch (command.op) {
    case "list":
      return await client.listTools();
    case "call": {
      const options = command.timeoutMs ? { timeout: command.timeoutMs } : undefined;
      return await client.callTool({ name: command.name, arguments: command.arguments ?? {} }, undefined, options);
    }
    case "close":
      await close();
      return {};
    default:
      throw new Error(`unknown op ${command.op}`);
  }
}

const pending = [];
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (line.trim() === "") return;
  let command;
  try {
    command = JSON.parse(line);
  } catch (error) {
    send({ id: null, error: `bad command line: ${error.message}` });
    return;
  }
  pending.push(
    run(command).then(
      (result) => send({ id: command.id, result }),
      (error) => send({ id: command.id, error: String(error?.message ?? error) }),
    ),
  );
});
lines.on("close", async () => {
  await Promise.allSettled(pending);
  await close();
  process.exit(0);
});
