// The Node `ws` side of the broadcast benchmark: a WebSocket server on the
// port given as the first argument; each stdin line "go <count> <size>"
// sends <count> text messages to every client, each carrying its index and
// the monotonic send time in nanoseconds; "quit" ends it.
'use strict';
const { WebSocketServer } = require('ws');
const readline = require('readline');

const server = new WebSocketServer({ host: '127.0.0.1', port: Number(process.argv[2]) });
server.on('listening', () => process.stdout.write('ready\n'));
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [word, count, size] = line.split(' ');
  if (word === 'quit') {
    server.close();
    process.exit(0);
  }
  if (word !== 'go') return;
  for (let i = 0; i < Number(count); ++i) {
    const head = i + ' ' + process.hrtime.bigint() + ' ';
    const text = head + 'x'.repeat(Math.max(0, Number(size) - head.length));
    for (const client of server.clients) client.send(text);
  }
  process.stdout.write('sent\n');
});
