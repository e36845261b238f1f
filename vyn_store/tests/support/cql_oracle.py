#!/usr/bin/python3
"""Runs the state store's statements through the standard Python CQL driver against a
node (the stand-in in tests): reads back what the C++ client wrote, then writes rows
of its own for the C++ client to read.

Usage: cql_oracle.py PORT KEYSPACE
"""
import struct
import sys

from cassandra.cluster import Cluster
from cassandra.policies import WhiteListRoundRobinPolicy
from cassandra.query import BatchStatement, BatchType

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


def be64(n):
    return struct.pack(">Q", n)


def main():
    port, ks = int(sys.argv[1]), sys.argv[2]
    cluster = Cluster(["127.0.0.1"], port=port, protocol_version=4, compression=False,
                      idle_heartbeat_interval=0, max_schema_agreement_wait=0,
                      load_balancing_policy=WhiteListRoundRobinPolicy(["127.0.0.1"]))
    session = cluster.connect()
    t, h = f"{ks}.checkpoint_trees", f"{ks}.checkpoint_hash_helpers"

    get = session.prepare(f"SELECT value FROM {t} WHERE partition_key = ? AND clustering_key = ?")
    leq = session.prepare(f"SELECT clustering_key, value FROM {t} WHERE partition_key = ? AND clustering_key <= ? LIMIT 1")
    part = session.prepare(f"SELECT clustering_key, value FROM {t} WHERE partition_key = ?")
    scan = session.prepare(f"SELECT partition_key, clustering_key, value FROM {t} ALLOW FILTERING")
    insert = session.prepare(f"INSERT INTO {t} (partition_key, clustering_key, value) VALUES (?, ?, ?)")
    k_get_many = session.prepare(f"SELECT key, value FROM {h} WHERE key IN ({','.join('?' * 15)})")
    k_range = session.prepare(f"SELECT key, value FROM {h} WHERE key >= ? AND key <= ? ALLOW FILTERING")
    k_insert = session.prepare(f"INSERT INTO {h} (key, value) VALUES (?, ?)")
    k_delete = session.prepare(f"DELETE FROM {h} WHERE key = ?")

    # What the C++ client wrote: partitions 00 01 'C' i, versions 1, 5, 9.
    for i in range(4):
        pk = bytes([0, 1, 0x43, i])
        for cp in (1, 5, 9):
            rows = list(session.execute(get, (pk, be64(cp))))
            check(f"exact c{i}@{cp}", [r.value for r in rows], [f"c{i}@{cp}".encode()])
        rows = list(session.execute(leq, (pk, be64(7))))
        check(f"leq c{i}@7", [(r.clustering_key, r.value) for r in rows], [(be64(5), f"c{i}@5".encode())])
        rows = list(session.execute(part, (pk,)))
        check(f"partition c{i}", [r.clustering_key for r in rows], [be64(9), be64(5), be64(1)])
    check("scan", len(list(session.execute(scan))), 12)

    keys = [bytes([0, 0x10, 0x48, i]) for i in range(15)]
    rows = sorted((r.key, r.value) for r in session.execute(k_get_many, keys))
    check("IN read", rows, [(k, f"h{k[3]}".encode()) for k in keys])
    rows = [(r.key, r.value) for r in session.execute(k_range, (bytes([0, 0x10, 0x48, 3]), bytes([0, 0x10, 0x48, 5])))]
    check("range", rows, [(bytes([0, 0x10, 0x48, i]), f"h{i}".encode()) for i in (3, 4, 5)])

    # Rows of our own: one logged batch of clustering rows, plain rows one by one.
    batch = BatchStatement(batch_type=BatchType.LOGGED)
    for i in range(3):
        for cp in (2, 4):
            batch.add(insert, (bytes([0, 1, 0x50, i]), be64(cp), f"p{i}@{cp}".encode()))
    session.execute(batch)
    for i in range(5):
        session.execute(k_insert, (bytes([0, 0x10, 0x51, i]), f"q{i}".encode()))
    session.execute(k_delete, (bytes([0, 0x10, 0x51, 4]),))

    # Text the node does not know is refused.
    try:
        session.execute(f"SELECT * FROM {t} WHERE token(partition_key) > 0")
        failures.append("token query accepted")
    except Exception as e:  # the driver raises SyntaxException
        if "SyntaxException" not in type(e).__name__ and "Syntax" not in str(e):
            failures.append(f"unexpected error for unknown text: {e!r}")

    cluster.shutdown()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
