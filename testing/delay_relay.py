#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that delays each direction, as a distant network does.

    delay_relay.py --target PORT --rtt-ms 40 [--jitter-ms 4] --port-file FILE

It listens on a port of the host's choosing (written to FILE once it listens) and joins every
connection it accepts to 127.0.0.1:PORT. What one side sends reaches the other half the round
trip later, plus a random jitter of up to --jitter-ms in each direction; the order of the bytes is
kept (a chunk never overtakes the one before it). It runs until it is killed.
"""

import argparse
import collections
import os
import random
import socket
import threading
import time


class Direction:
    """One way of one connection: chunks are read as they come and sent once their time is due."""

    def __init__(self, source, sink, delay_s, jitter_s, rng):
        self.source, self.sink = source, sink
        self.delay_s, self.jitter_s, self.rng = delay_s, jitter_s, rng
        self.queue = collections.deque()
        self.ready = threading.Condition()
        self.ended = False
        self.last_due = 0.0

    def read(self):
        while True:
            try:
                chunk = self.source.recv(65536)
                # Acknowledged at once: the relay adds its delay and nothing of its own.
                if chunk and hasattr(socket, "TCP_QUICKACK"):
                    self.source.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            except OSError:
                chunk = b""
            now = time.monotonic()
            due = max(now + self.delay_s + self.rng.uniform(0, self.jitter_s), self.last_due)
            self.last_due = due
            with self.ready:
                self.queue.append((due, chunk))
                self.ready.notify()
            if not chunk:
                return

    def write(self):
        while True:
            with self.ready:
                while not self.queue:
                    self.ready.wait()
                due, chunk = self.queue.popleft()
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            try:
                if not chunk:
                    self.sink.shutdown(socket.SHUT_WR)
                    return
                self.sink.sendall(chunk)
            except OSError:
                return


def join(client, target_port, delay_s, jitter_s, rng):
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    for sock in (client, server):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ways = [Direction(client, server, delay_s, jitter_s, rng),
            Direction(server, client, delay_s, jitter_s, rng)]
    threads = []
    for way in ways:
        threads += [threading.Thread(target=way.read, daemon=True),
                    threading.Thread(target=way.write, daemon=True)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    client.close()
    server.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--target", type=int, required=True)
    parser.add_argument("--rtt-ms", type=float, required=True)
    parser.add_argument("--jitter-ms", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--port-file", required=True)
    arguments = parser.parse_args()
    rng = random.Random(arguments.seed)
    delay_s = arguments.rtt_ms / 2000.0
    jitter_s = arguments.jitter_ms / 1000.0

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    temporary = arguments.port_file + ".new"
    with open(temporary, "w", encoding="ascii") as out:
        out.write(f"{listener.getsockname()[1]}\n")
    os.replace(temporary, arguments.port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=join, args=(client, arguments.target, delay_s, jitter_s, rng),
                         daemon=True).start()


if __name__ == "__main__":
    main()
