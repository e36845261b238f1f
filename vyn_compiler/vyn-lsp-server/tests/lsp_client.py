#!/usr/bin/env python3
"""An independent client for vyn_lsp_server: its own framing, standard library only.

Runs initialize, didOpen, a save with an error, hover, formatting, shutdown and exit
against the real program and checks the answers.

usage: lsp_client.py SERVER STD_FILE
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

DEADLINE = 60.0

MAIN_OK = """mod util;

pub fn main(a: Felt) -> Felt {
    let x: Felt = util::double(a);
    x
}
"""
MAIN_BAD = MAIN_OK.replace("let x: Felt", "let x: bool")
UTIL = """pub fn double(v: Felt) -> Felt {
    v + v
}
"""


class Client:
    def __init__(self, server, env):
        self.proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.messages = queue.Queue()
        self.stdout_ok = True
        self.next_id = 1
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _drain_stderr(self):
        for _ in self.proc.stderr:
            pass

    def _read(self):
        out = self.proc.stdout
        while True:
            headers = {}
            while True:
                line = out.readline()
                if not line:
                    self.messages.put(None)
                    return
                if line == b"\r\n":
                    break
                if not line.endswith(b"\r\n") or b":" not in line:
                    self.stdout_ok = False
                    self.messages.put(None)
                    return
                name, value = line[:-2].split(b":", 1)
                headers[name.strip().lower()] = value.strip()
            if b"content-length" not in headers:
                self.stdout_ok = False
                self.messages.put(None)
                return
            body = out.read(int(headers[b"content-length"]))
            self.messages.put(json.loads(body.decode("utf-8")))

    def send(self, message):
        body = json.dumps(message).encode("utf-8")
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        return self.wait(lambda m: m.get("id") == rid and "method" not in m)

    def wait(self, match):
        end = time.monotonic() + DEADLINE
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("no answer in time")
            m = self.messages.get(timeout=left)
            if m is None:
                raise AssertionError("the server closed its output")
            if match(m):
                return m


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def main():
    server, std_file = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vyn_lsp_py_")
    client = None
    try:
        root = os.path.realpath(work)
        os.makedirs(os.path.join(root, "src"))
        with open(os.path.join(root, "Pelko.toml"), "w") as f:
            f.write('[package]\nname = "demo"\ntype = "bin"\n')
        main_path = os.path.join(root, "src", "main.vyn")
        with open(main_path, "w") as f:
            f.write(MAIN_OK)
        with open(os.path.join(root, "src", "util.vyn"), "w") as f:
            f.write(UTIL)
        env = dict(os.environ, PELKO_STD_PATH=std_file, HOME=root)
        client = Client(server, env)
        root_uri = "file://" + root
        main_uri = "file://" + main_path

        r = client.request("initialize", {"processId": None, "rootUri": root_uri, "capabilities": {}})
        caps = r["result"]["capabilities"]
        check(sorted(caps) == ["definitionProvider", "documentFormattingProvider", "hoverProvider",
                               "referencesProvider", "textDocumentSync"], "capabilities: %r" % caps)
        check(caps["textDocumentSync"] == {"openClose": True, "change": 2, "willSave": False,
                                           "willSaveWaitUntil": False, "save": True}, "sync options")
        check("serverInfo" not in r["result"], "no serverInfo")
        client.notify("initialized", {})
        client.notify("textDocument/didOpen", {"textDocument": {"uri": main_uri, "languageId": "vynlang",
                                                                "version": 1, "text": MAIN_OK}})

        with open(main_path, "w") as f:
            f.write(MAIN_BAD)
        client.notify("textDocument/didSave", {"textDocument": {"uri": main_uri}})
        d = client.wait(lambda m: m.get("method") == "textDocument/publishDiagnostics")
        check(d["params"]["uri"] == main_uri, "diagnostic uri %r" % d["params"]["uri"])
        diags = d["params"]["diagnostics"]
        check(len(diags) == 1, "one diagnostic")
        check(diags[0]["severity"] == 1 and diags[0]["source"] == "vyn-lsp", "severity and source")
        check(diags[0]["message"].startswith("Type mismatch. Expected "), "message %r" % diags[0]["message"])
        check(diags[0]["range"]["start"]["line"] == 3, "range %r" % diags[0]["range"])

        # The context of the last good check answers: `a` in `util::double(a)`.
        col = MAIN_OK.splitlines()[3].index("(a)") + 1
        h = client.request("textDocument/hover", {"textDocument": {"uri": main_uri},
                                                  "position": {"line": 3, "character": col}})
        contents = h["result"]["contents"]
        check(contents["kind"] == "markdown", "markdown")
        check(contents["value"].startswith("**Type**: `a : pub Felt (TypeId("), "hover %r" % contents["value"])
        check(contents["value"].endswith("`") and "range" not in h["result"], "hover shape")

        f = client.request("textDocument/formatting", {"textDocument": {"uri": main_uri},
                                                       "options": {"tabSize": 2, "insertSpaces": True}})
        edits = f["result"]
        check(len(edits) == 1, "one edit")
        check(edits[0]["range"] == {"start": {"line": 0, "character": 0},
                                    "end": {"line": 100000, "character": 1000}}, "edit range")
        check("pub fn main(a: Felt) -> Felt" in edits[0]["newText"], "formatted %r" % edits[0]["newText"])
        check(not edits[0]["newText"].endswith("\n"), "no final newline")

        s = client.request("shutdown", None)
        check(s["result"] is None and "error" not in s, "shutdown answers null")
        client.notify("exit", None)
        code = client.proc.wait(timeout=DEADLINE)
        check(code == 0, "exit status %r" % code)
        check(client.stdout_ok, "standard output carries frames only")
        print("ok")
        return 0
    finally:
        if client is not None and client.proc.poll() is None:
            client.proc.kill()
            client.proc.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except AssertionError as e:
        print("FAILED:", e)
        sys.exit(1)
