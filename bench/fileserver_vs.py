#!/usr/bin/env python3
"""Our update file server against vsftpd on loopback, back to back.

Run through bench/fileserver_vs.sh, which builds the harness and starts both
servers. Each figure is measured RUNS times per server (after one warm-up run
each), the two servers alternating run by run (ours first, then vsftpd first),
so that load from other work on the machine falls on both alike.

The clients log in first and stay logged in until the figure is taken, so the
server's CPU time is read from the scheduler (nanoseconds, every live thread and
process of the server) just before the transfer command and just after its
final reply: it is the CPU of the transfer alone, whatever else runs.

Figures:
  retr256  one client, RETR of a 256 MiB file; rate of the data phase (first
           byte to last), server CPU, server + client CPU.
  conc10   ten clients at once, RETR of a 32 MiB file each; aggregate rate from
           the first data byte of any client to the last byte of all, so a
           pause before the downloads stays outside the window; CPU as above.
  list1000 LIST of a folder with 1000 files in an open session (PASV, LIST,
           data, final reply), 20 in a row; LISTs per second and server CPU
           per LIST.
"""
import ftplib
import multiprocessing
import os
import statistics
import sys
import time

MB = 1e6
BIG, BIG_SIZE = "big256.bin", 256 * 1024 * 1024
MID, MID_SIZE = "mid32.bin", 32 * 1024 * 1024
LISTDIR, LIST_N, LISTS_PER_RUN = "list1000", 1000, 20


class Server:
    def __init__(self, name, pid, port, user, password):
        self.name, self.pid, self.port = name, pid, port
        self.user, self.password = user, password

    def tree(self):
        """The server's process and its descendants."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    text = f.read()
            except OSError:
                continue
            children.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(int(entry))
        found, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def cpu(self):
        """CPU seconds of every live thread of the server's processes."""
        total = 0
        for pid in self.tree():
            try:
                tasks = os.listdir("/proc/%d/task" % pid)
            except OSError:
                continue
            for task in tasks:
                try:
                    with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                        total += int(f.read().split()[0])
                except (OSError, ValueError, IndexError):
                    pass
        return total / 1e9

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=60)
        ftp.login(self.user, self.password)
        ftp.voidcmd("TYPE I")
        return ftp


def download(ftp, name):
    """RETR into memory; returns (bytes, first byte time, last byte time, client CPU)."""
    buffer = memoryview(bytearray(1 << 20))
    c0 = time.process_time()
    data = ftp.transfercmd("RETR " + name)
    first, size = None, 0
    while True:
        n = data.recv_into(buffer)
        if not n:
            break
        if first is None:
            first = time.perf_counter()
        size += n
    last = time.perf_counter()
    data.close()
    ftp.voidresp()
    return size, first or last, last, time.process_time() - c0


def client(server, name, ready, start, results, finish):
    ftp = server.login()
    ready.put(1)
    start.wait()
    results.put(download(ftp, name))
    finish.wait()  # the session stays open until the server's CPU has been read
    ftp.quit()


def retr256(server):
    ftp = server.login()
    s0 = server.cpu()
    size, first, last, client_cpu = download(ftp, BIG)
    s1 = server.cpu()
    ftp.quit()
    if size != BIG_SIZE:
        raise RuntimeError("short download: %d bytes" % size)
    return {"rate": size / (last - first) / MB, "cpu": (s1 - s0) * 1e3, "cpu_all": (s1 - s0 + client_cpu) * 1e3}


def conc10(server):
    ready, results = multiprocessing.Queue(), multiprocessing.Queue()
    start, finish = multiprocessing.Event(), multiprocessing.Event()
    clients = [multiprocessing.Process(target=client, args=(server, MID, ready, start, results, finish))
               for _ in range(10)]
    for process in clients:
        process.start()
    for _ in clients:
        ready.get(timeout=60)
    s0 = server.cpu()
    start.set()
    done = [results.get(timeout=300) for _ in clients]
    s1 = server.cpu()
    finish.set()
    for process in clients:
        process.join()
    if any(size != MID_SIZE for size, _, _, _ in done):
        raise RuntimeError("short download among ten")
    window = max(last for _, _, last, _ in done) - min(first for _, first, _, _ in done)
    return {"rate": 10 * MID_SIZE / window / MB, "cpu": (s1 - s0) * 1e3,
            "cpu_all": (s1 - s0 + sum(cpu for _, _, _, cpu in done)) * 1e3}


def list1000(server):
    ftp = server.login()
    ftp.cwd(LISTDIR)
    ftp.sendcmd("TYPE A")
    s0 = server.cpu()
    t0 = time.perf_counter()
    for _ in range(LISTS_PER_RUN):
        data = ftp.transfercmd("LIST")
        received = bytearray()
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
        data.close()
        ftp.voidresp()
        if received.count(b"\n") < LIST_N:
            raise RuntimeError("LIST gave %d lines" % received.count(b"\n"))
    t1 = time.perf_counter()
    s1 = server.cpu()
    ftp.quit()
    return {"rate": LISTS_PER_RUN / (t1 - t0), "cpu": (s1 - s0) / LISTS_PER_RUN * 1e3}


FIGURES = [
    ("retr256", retr256, [("rate", "RETR 256 MiB, data phase (MB/s)", True),
                          ("cpu", "  server CPU per RETR (ms)", False),
                          ("cpu_all", "  server + client CPU (ms)", False)]),
    ("conc10", conc10, [("rate", "10 clients x 32 MiB, aggregate (MB/s)", True),
                        ("cpu", "  server CPU per round (ms)", False),
                        ("cpu_all", "  server + clients CPU (ms)", False)]),
    ("list1000", list1000, [("rate", "LIST of 1000 files (LISTs/s)", True),
                            ("cpu", "  server CPU per LIST (ms)", False)]),
]


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ours = Server("ours", int(os.environ["OURS_PID"]), int(os.environ["OURS_PORT"]),
                  os.environ["OURS_USER"], os.environ["OURS_PASS"])
    theirs = Server("vsftpd", int(os.environ["VSFTPD_PID"]), int(os.environ["VSFTPD_PORT"]),
                    "anonymous", "bench@")
    runs = max(1, int(os.environ.get("RUNS", "5")))
    only = os.environ.get("FIGURES", "retr256 conc10 list1000").split()
    print("load average at start: %s" % load_average(), flush=True)
    results = {}
    for key, measure, _ in FIGURES:
        if key not in only:
            continue
        for run in range(runs + 1):
            order = (ours, theirs) if run % 2 == 0 else (theirs, ours)
            pair = {}
            for server in order:
                pair[server.name] = measure(server)
            line = "  ".join("%s %s" % (name, " ".join("%s=%.3f" % kv for kv in sorted(v.items())))
                             for name, v in sorted(pair.items()))
            print("%-8s run %d%s  %s  (load %s)" % (key, run, " warm-up" if run == 0 else "",
                                                   line, load_average()), file=sys.stderr, flush=True)
            if run:
                results.setdefault(key, []).append(pair)
    print("load average at end: %s" % load_average())
    print()
    print("%-40s %18s %18s %18s" % ("median [range] of %d runs" % runs, "ours", "vsftpd", "ours / vsftpd"))
    for key, _, rows in FIGURES:
        if key not in results:
            continue
        pairs = results[key]
        for metric, title, higher_better in rows:
            a = [p["ours"][metric] for p in pairs]
            b = [p["vsftpd"][metric] for p in pairs]
            ratios = [x / y for x, y in zip(a, b) if y > 0]

            def cell(values, fmt):
                return (fmt + " [" + fmt + "-" + fmt + "]") % (statistics.median(values), min(values), max(values))

            fmt = "%.2f" if key == "list1000" and metric == "cpu" else "%.0f"
            ratio_text = cell(ratios, "%.2f") if ratios else "-"
            print("%-40s %18s %18s %18s" % (title, cell(a, fmt), cell(b, fmt), ratio_text))
    print()
    print("rates: higher is better; CPU: lower is better. Per-run ratios pair the two servers"
          " measured back to back in the same round.")


if __name__ == "__main__":
    main()
