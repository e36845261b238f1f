#!/usr/bin/env node
// A stand-in for the API service's telemetry endpoint. It records every request and
// answers as told. Listens on a free loopback port and prints "LISTENING <port>".
//
//   POST /_control  {"status": 500, "body": "...", "delay_ms": 0, "fail_next": 0, "fail_status": 500}
//                   sets the answer (the default: 200 {"success":true,"processed_count":1});
//                   fail_next answers the next N requests with fail_status first.
//   GET  /_requests the recorded requests: [{method, url, headers, body, at_ms}]
//   GET  /_count    the number of recorded requests
//   POST /_reset    forgets the recorded requests
// Every other request is recorded and answered.

'use strict';
const http = require('http');

const requests = [];
let answer = { status: 200, body: '{"success":true,"processed_count":1}', delay_ms: 0, fail_next: 0, fail_status: 500 };

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function json(res, status, value) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const server = http.createServer(async (req, res) => {
  const body = await readBody(req);
  if (req.url === '/_control' && req.method === 'POST') {
    answer = Object.assign({}, answer, JSON.parse(body));
    return json(res, 200, answer);
  }
  if (req.url === '/_requests') return json(res, 200, requests);
  if (req.url === '/_count') return json(res, 200, { count: requests.length });
  if (req.url === '/_reset' && req.method === 'POST') {
    requests.length = 0;
    return json(res, 200, { ok: true });
  }
  requests.push({ method: req.method, url: req.url, headers: req.headers, body, at_ms: Date.now() });
  let status = answer.status;
  let text = answer.body;
  if (answer.fail_next > 0) {
    answer.fail_next -= 1;
    status = answer.fail_status;
    text = '';
  }
  const send = () => {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  };
  if (answer.delay_ms > 0) setTimeout(send, answer.delay_ms);
  else send();
});

server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('LISTENING ' + server.address().port + '\n');
});
// Ends with its parent: stdin closes when the test goes away.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
process.on('SIGTERM', () => process.exit(0));
