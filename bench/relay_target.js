// The local target of bench/relay: a plain keep-alive `node:http` server on a
// free loopback port, as a user's own development server would be. It reads
// each request whole and answers 200 "ok", or, given "204" as its argument,
// 204 with no body. GET /__stats (on a connection of
// its own) gives the connections accepted and the requests answered so far,
// the stats requests themselves not counted. Prints its port, then runs until
// its standard input closes.
'use strict';
const http = require('node:http');

const noContent = process.argv[2] === '204';
let connections = 0;
let requests = 0;
let open = 0;
let peak = 0;

const server = http.createServer((req, res) => {
  if (req.url === '/__stats') {
    const body = JSON.stringify({ connections, requests, peak });
    peak = open - 1;
    res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    res.end(body);
    return;
  }
  requests += 1;
  req.on('data', () => {});
  req.on('end', () => {
    if (noContent) {
      res.writeHead(204);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '2' });
    res.end('ok');
  });
});
server.on('connection', (socket) => {
  connections += 1;
  open += 1;
  peak = Math.max(peak, open);
  socket.on('close', () => { open -= 1; });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('data', () => {});
process.stdin.resume();
