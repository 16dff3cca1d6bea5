#!/usr/bin/env python3
"""ftp_busy_stop.py - open N busy sessions on an FTP server, then wait.

Usage: ftp_busy_stop.py HOST PORT USER PASS FILE [N [PIPELINED]]

Each session logs in, starts a passive RETR of FILE, reads 64 KiB of it and then
stops reading (the transfer stays busy on a full socket), and pipelines
PIPELINED more RETR lines behind it. Prints "ready" once all sessions are busy
and holds the sockets until stdin closes. The caller then stops the server and
measures how long that takes.
"""
import socket
import sys


def reply(f):
    line = f.readline()
    while len(line) >= 4 and line[3:4] == b"-":
        line = f.readline()
    return line


def busy_session(host, port, user, password, name, pipelined):
    c = socket.create_connection((host, port), timeout=30)
    f = c.makefile("rb")
    reply(f)
    for cmd in (b"USER " + user, b"PASS " + password, b"TYPE I"):
        c.sendall(cmd + b"\r\n")
        reply(f)
    c.sendall(b"PASV\r\n")
    line = reply(f).decode()
    nums = line[line.index("(") + 1:line.index(")")].split(",")
    d = socket.create_connection((host, int(nums[4]) * 256 + int(nums[5])), timeout=30)
    d.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    c.sendall(b"RETR " + name + b"\r\n")
    reply(f)  # 150
    got = 0
    while got < 65536:
        chunk = d.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    c.sendall(b"".join(b"RETR " + name + b"\r\n" for _ in range(pipelined)))
    return c, d, f


def main():
    host, port, user, password, name = sys.argv[1], int(sys.argv[2]), *[a.encode() for a in sys.argv[3:6]]
    n = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    pipelined = int(sys.argv[7]) if len(sys.argv) > 7 else 20
    held = [busy_session(host, port, user, password, name, pipelined) for _ in range(n)]
    print("ready", flush=True)
    sys.stdin.read()
    for c, d, f in held:
        d.close()
        c.close()


if __name__ == "__main__":
    main()
