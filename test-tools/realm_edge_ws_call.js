// One JSON-RPC call to a realm edge over WebSocket; prints the reply on one line.
//   node realm_edge_ws_call.js <ws url> <request json>
const WebSocket = require('ws');

const [url, request] = process.argv.slice(2);
const ws = new WebSocket(url);
const guard = setTimeout(() => {
  process.stdout.write(JSON.stringify({ error: 'client deadline' }) + '\n');
  process.exit(2);
}, 60000);
ws.on('open', () => ws.send(request));
ws.on('message', (data) => {
  process.stdout.write(data.toString() + '\n');
  clearTimeout(guard);
  ws.close(1000);
});
ws.on('close', () => process.exit(0));
ws.on('error', (e) => {
  process.stdout.write(JSON.stringify({ error: String(e.message || e) }) + '\n');
  process.exit(1);
});
