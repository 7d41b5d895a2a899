"""qzexplore's server under clients that hold connections: IDLE connections
that send nothing and TRICKLING ones that send a request's headers a line
every two seconds stay open while the page's requests (/scene.json and
tiles, each on a new connection) are timed; then BURST connections are made
one after the other as fast as they go (a connection the listen backlog
cannot take waits for the client's SYN retry, a second or more); then,
with every connection still open and tiles rendering, SIGTERM, timed to the
process's end.

    /usr/bin/python3 bench/explore_slow_clients.py build/release/bin/qzexplore SCENE [IDLE TRICKLING BURST]
"""

import re
import resource
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time


def main():
    explore, scene = sys.argv[1], sys.argv[2]
    idle, trickling, burst = (int(n) for n in (sys.argv[3:6] or (500, 500, 500)))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, idle + trickling + burst + 256), hard))
    server = subprocess.Popen([explore, scene, "--port", "0", "-t", "2"], stdout=subprocess.PIPE, text=True)
    port = int(re.search(r":(\d+)/", server.stdout.readline()).group(1))
    host = f"127.0.0.1:{port}"

    def connect():
        connection = socket.socket()
        connection.settimeout(120)
        connection.connect(("127.0.0.1", port))
        return connection

    held = [connect() for _ in range(idle)]
    slow = [connect() for _ in range(trickling)]
    stop = threading.Event()

    def trickle():
        line = 0
        while not stop.is_set():
            text = f"GET / HTTP/1.1\r\nHost: {host}\r\n" if line == 0 else f"X-Slow-{line}: 1\r\n"
            for connection in slow:
                try:
                    connection.send(text.encode())
                except OSError:
                    pass
            line += 1
            stop.wait(2)

    trickler = threading.Thread(target=trickle)
    trickler.start()
    time.sleep(3)

    def get(path):
        connection = connect()
        start = time.monotonic()
        connection.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
        connection.close()
        return time.monotonic() - start, answer.split(b"\r\n")[0]

    times = []
    for i in range(10):
        for path in ("/scene.json", f"/tile/9/-3/{-2 - i}.png"):
            seconds, status = get(path)
            times.append(seconds)
            if b" 200 " not in status:
                print(path, status.decode())
    print(f"{idle} idle and {trickling} trickling connections: the page's requests in "
          f"{statistics.median(times) * 1e3:.1f} ms (median of {len(times)}), {max(times) * 1e3:.1f} ms at most")

    slowest, start = 0.0, time.monotonic()
    for _ in range(burst):
        began = time.monotonic()
        held.append(connect())
        slowest = max(slowest, time.monotonic() - began)
    print(f"a burst of {burst} connections: {(time.monotonic() - start) * 1e3:.1f} ms in all, "
          f"the slowest {slowest * 1e3:.1f} ms")

    tiles = [threading.Thread(target=get, args=(f"/tile/12/{-40 + i}/-13.png?p=fractal.iterations%3D9999",))
             for i in range(8)]
    for tile in tiles:
        tile.start()
    time.sleep(0.3)
    start = time.monotonic()
    server.send_signal(signal.SIGTERM)
    code = server.wait()
    print(f"SIGTERM with {len(held) + len(slow)} connections open and tiles rendering: "
          f"exit code {code} after {(time.monotonic() - start) * 1e3:.1f} ms")
    stop.set()
    trickler.join()
    for tile in tiles:
        tile.join()


if __name__ == "__main__":
    main()
