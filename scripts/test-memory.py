#!/usr/bin/env python3
"""Measures the peak memory of each heavy test program and prints the lines of
cmake/TestMemory.cmake.

    python3 scripts/test-memory.py <build dir> [parallel cases (default 4)] [ctest -R pattern]

Runs every case labelled "heavy" (the local network's cases excepted: they ask for their own,
see vyn_rollup_cli/tests/network) as ctest would, a few side by side, and samples the summed
resident memory of the case and every process it starts every 0.25 s. A program asks for
its worst case's peak plus a fifth, rounded up to whole GiB (the pool's unit).
"""
import json
import math
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def tree_rss_kb(root):
    children = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open(f'/proc/{d}/stat') as f:
                s = f.read()
            children.setdefault(int(s[s.rindex(')') + 2:].split()[1]), []).append(int(d))
        except OSError:
            pass
    todo, total = [root], 0
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f'/proc/{p}/status') as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def run(case):
    name, command, cwd = case
    start = time.time()
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_rss_kb(proc.pid))
        time.sleep(0.25)
    return name, os.path.basename(command[0]), proc.returncode, peak / 1048576, time.time() - start


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    parallel = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    args = ['ctest', '--test-dir', build, '--show-only=json-v1', '-L', 'heavy']
    if len(sys.argv) > 3:
        args += ['-R', sys.argv[3]]
    listed = json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)
    cases = []
    for t in listed['tests']:
        if t['name'].startswith('LocalNetwork'):
            continue
        props = {p['name']: p['value'] for p in t.get('properties', [])}
        cases.append((t['name'], t['command'], props.get('WORKING_DIRECTORY')))
    worst, failed = {}, []
    with ThreadPoolExecutor(parallel) as pool:
        for name, program, rc, gib, secs in pool.map(run, cases):
            print(f'# {gib:5.2f} GiB {secs:5.0f} s  {name}', file=sys.stderr, flush=True)
            if rc != 0:
                failed.append(name)
            worst[program] = max(worst.get(program, 0.0), gib)
    for program in sorted(worst):
        print(f'set(VYN_TEST_MEMORY_GB_{program} {max(1, math.ceil(worst[program] * 1.2))})  # {worst[program]:.2f} GiB')
    if failed:
        sys.exit('failed while measured: ' + ' '.join(failed))


if __name__ == '__main__':
    main()
