// An independent WebSocket client for the API service's live feeds. Usage:
//   node api_ws_client.js <url> <count> [message...]
// Sends each message as a text frame (one that begins "binary:" as a binary frame of the
// rest) once open, prints {"open":true}, then prints each
// received message as {"message": text} until <count> have arrived, closes with 1000 and
// prints {"close": code}. Errors print {"error": text}; a 60 s deadline bounds a hang.
const WebSocket = require('ws');

const [url, countText, ...messages] = process.argv.slice(2);
const count = Number(countText);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

const ws = new WebSocket(url);
let received = 0;
ws.on('open', () => {
  for (const m of messages) {
    if (m.startsWith('binary:')) ws.send(Buffer.from(m.slice(7)), { binary: true });
    else ws.send(m);
  }
  out({ open: true });
  if (count === 0) ws.close(1000);
});
ws.on('message', (data) => {
  out({ message: data.toString() });
  if (++received === count) ws.close(1000);
});
// Exits once everything printed has gone out: a large message would otherwise be cut.
ws.on('close', (code) => {
  process.stdout.write(JSON.stringify({ close: code }) + '\n', () => process.exit(0));
});
ws.on('error', (e) => out({ error: String(e.message || e) }));
setTimeout(() => {
  out({ error: 'client deadline' });
  process.exit(2);
}, 60000).unref();
