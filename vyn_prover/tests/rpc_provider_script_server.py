#!/usr/bin/env python3
"""An independent JSON-RPC server for the network client's tests.

It checks the bytes of every request it reads (POST to "/", a JSON content type, a
compact envelope with "jsonrpc", "method", "params", "id" in that order and the id 1)
and answers by method: a plain reply, a chunked one, a 500 status with a JSON-RPC body,
or no reply at all (the test kills the process mid-call). Prints its port on the first
line of standard output. Given "fd:N" it serves the listening socket N that its parent
holds, so a restarted server answers on the same port.
"""
import json
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HASH = "00000000000000090000000000000007000000000000000000000000000000" + "2a"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def check(self, raw):
        if self.command != "POST" or self.path != "/":
            return "not a POST to /"
        if not self.headers.get("Content-Type", "").startswith("application/json"):
            return "content type " + str(self.headers.get("Content-Type"))
        try:
            pairs = json.loads(raw, object_pairs_hook=lambda p: p)
        except ValueError as e:
            return "not JSON: " + str(e)
        keys = [k for k, _ in pairs]
        if keys != ["jsonrpc", "method", "params", "id"]:
            return "members " + ",".join(keys)
        values = dict(pairs)
        if values["jsonrpc"] != "2.0" or values["id"] != 1:
            return "envelope values"
        if json.dumps(json.loads(raw), separators=(",", ":")) != raw.decode():
            return "not compact"
        return None

    def send(self, status, body, chunked=False):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 7):
                part = data[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        self.wfile.flush()

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        problem = self.check(raw)
        if problem:
            self.send(200, json.dumps({"jsonrpc": "2.0", "id": 1, "error": {"code": -32600, "message": "bad request bytes: " + problem}}))
            return
        method = json.loads(raw)["method"]
        if method == "vyn_get_contract_tree_root":
            time.sleep(120)  # killed before it answers
        if method == "vyn_get_deposit_tree_root":
            self.send(500, json.dumps({"jsonrpc": "2.0", "id": 1, "result": HASH}))
        elif method == "vyn_get_user_tree_root":
            self.send(200, json.dumps({"jsonrpc": "2.0", "id": 1, "result": HASH}), chunked=True)
        elif method == "vyn_get_withdrawal_tree_root":
            self.send(500, json.dumps({"jsonrpc": "2.0", "id": 1, "error": {"code": -32000, "message": "down"}}))
        else:
            self.send(200, json.dumps({"jsonrpc": "2.0", "id": 1, "result": HASH}))


def main():
    arg = sys.argv[1] if len(sys.argv) > 1 else "0"
    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    if arg.startswith("fd:"):
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler, bind_and_activate=False)
        server.socket.close()
        server.socket = socket.socket(fileno=int(arg[3:]))
        server.server_address = server.socket.getsockname()
    else:
        server = ThreadingHTTPServer(("127.0.0.1", int(arg)), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
