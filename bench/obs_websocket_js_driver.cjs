// Drives obs-websocket-js for the side-by-side figures of obs_bench.cpp.
// One command per line on standard input; each is answered on standard
// output with "ready", "done" or "error <text>", after it finished:
//   connect {"url": "...", "password": "..."}
//   seq <n> <type>            n requests of that type, one after the other
//   conc <rounds> <n> <type>  rounds of n requests in flight at once
//   quit
'use strict';
const { OBSWebSocket, EventSubscription } = require('obs-websocket-js/json');
const readline = require('readline');

const obs = new OBSWebSocket();
const say = (text) => process.stdout.write(text + '\n');
const lines = readline.createInterface({ input: process.stdin });

lines.on('line', async (line) => {
  const space = line.indexOf(' ');
  const command = space < 0 ? line : line.slice(0, space);
  const rest = space < 0 ? '' : line.slice(space + 1);
  try {
    if (command === 'connect') {
      const { url, password } = JSON.parse(rest);
      await obs.connect(url, password || undefined, { eventSubscriptions: EventSubscription.None, rpcVersion: 1 });
      say('ready');
    } else if (command === 'seq') {
      const [n, type] = rest.split(' ');
      for (let i = 0; i < Number(n); ++i) await obs.call(type);
      say('done');
    } else if (command === 'conc') {
      const [rounds, width, type] = rest.split(' ');
      for (let r = 0; r < Number(rounds); ++r) {
        await Promise.all(Array.from({ length: Number(width) }, () => obs.call(type)));
      }
      say('done');
    } else if (command === 'quit') {
      await obs.disconnect();
      process.exit(0);
    } else {
      say('error unknown command ' + command);
    }
  } catch (e) {
    say('error ' + (e && e.message ? e.message : String(e)));
  }
});
lines.on('close', () => process.exit(0));
