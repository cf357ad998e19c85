// The agent-protocol SDK's own stdio server with no tools: the yardstick for
// our loop's ping round trip in the benchmarks.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";

const server = new McpServer({ name: "sdk-yardstick", version: "1.0.0" });
await server.connect(new StdioServerTransport());
