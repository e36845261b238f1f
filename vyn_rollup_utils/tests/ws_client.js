// An independent WebSocket client for the server tests. Usage:
//   node ws_client.js <url> <script.json>
// The script is a list of steps: {"send": text}, {"send_bytes": n} (a text message of n
// 'x'), {"expect": n} (wait for n more messages). Every message received and the close
// code are printed as JSON lines: {"message": text} / {"close": code} / {"error": text}.
const WebSocket = require('ws');
const fs = require('fs');

const [url, scriptPath] = process.argv.slice(2);
const steps = JSON.parse(fs.readFileSync(scriptPath, 'utf8'));
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');

const ws = new WebSocket(url, { maxPayload: 256 * 1024 * 1024 });
let received = 0;
let waitingFor = 0;
let resume = null;

ws.on('message', (data) => {
  out({ message: data.toString() });
  received++;
  if (resume && received >= waitingFor) {
    const r = resume;
    resume = null;
    r();
  }
});
ws.on('close', (code) => {
  out({ close: code });
  process.exit(0);
});
ws.on('error', (e) => out({ error: String(e.message || e) }));

const guard = setTimeout(() => {
  out({ error: 'client deadline' });
  process.exit(2);
}, 60000);

ws.on('open', async () => {
  for (const step of steps) {
    if (step.send !== undefined) ws.send(step.send);
    if (step.send_bytes !== undefined) ws.send('x'.repeat(step.send_bytes));
    if (step.expect !== undefined) {
      waitingFor = received + step.expect;
      if (received < waitingFor) await new Promise((r) => (resume = r));
    }
  }
  clearTimeout(guard);
  ws.close(1000);
  setTimeout(() => process.exit(3), 30000).unref();
});
